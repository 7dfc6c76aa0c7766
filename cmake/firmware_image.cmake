# Images for the chip: the flashable firmware (thermometer.elf with .bin, .hex and .map, its
# memory use per region, a stack report and a size report by module) and the linking rules that
# the target test images share with it. Included by Core/CMakeLists.txt in the target build.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# thermo_link_image(<target>): links the executable <target> as <target>.elf with the firmware's
# memory layout and C library (newlib-nano with float formatting) and writes <target>.map beside
# it. Our start-up is the only one: no C run-time start files.
# (The toolchain file already links every program with --specs=nano.specs and --gc-sections.)
function(thermo_link_image target)
  set(script ${PROJECT_SOURCE_DIR}/STM32F405VGTX_FLASH.ld)
  set_target_properties(${target} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE
      -T${script} -nostartfiles -u _printf_float
      LINKER:-Map=$<TARGET_FILE_DIR:${target}>/${target}.map)
endfunction()

# The firmware's own code and the platform drivers report the stack use of every function
# (<object>.su) and their call graph with it (<object>.ci), the input of the stack report. They
# carry debug information for gdb too, which stays in the .elf and never reaches the flash.
target_compile_options(firmware PRIVATE -g -fstack-usage -fcallgraph-info=su)
target_compile_options(platform PRIVATE -g -fstack-usage -fcallgraph-info=su)
set(thermo_platform_objects $<TARGET_OBJECTS:platform>)

# At the top of the build tree: build/target/thermometer.elf and its companions.
set(image_dir ${CMAKE_BINARY_DIR})
add_executable(thermometer $<TARGET_OBJECTS:firmware>)
target_link_libraries(thermometer PRIVATE platform thermo_flags)
set_target_properties(thermometer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${image_dir})
thermo_link_image(thermometer)
target_link_options(thermometer PRIVATE LINKER:--print-memory-usage)

add_custom_command(TARGET thermometer POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:thermometer> ${image_dir}/thermometer.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:thermometer> ${image_dir}/thermometer.hex
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/size_report.py
            --map ${image_dir}/thermometer.map --output ${image_dir}/thermometer.size.txt
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/stack_report.py
            --output ${image_dir}/thermometer.stack.txt
            "$<TARGET_OBJECTS:firmware>" "${thermo_platform_objects}"
    BYPRODUCTS ${image_dir}/thermometer.bin ${image_dir}/thermometer.hex
               ${image_dir}/thermometer.size.txt ${image_dir}/thermometer.stack.txt
    COMMAND_EXPAND_LISTS
    VERBATIM)
