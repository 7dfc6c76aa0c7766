# Checks the disassembly of the image's SystemInit: the store that grants the floating-point unit
# (CPACR, 0xE000ED88) is followed at once by a DSB and then an ISB, inline or as the first two
# instructions of the function it calls next, so that no later instruction runs before the
# enable has taken effect.
# Usage: cmake -DOBJDUMP=<objdump> -DIMAGE=<elf> -P check_fpu_barrier.cmake
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${IMAGE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot disassemble ${IMAGE}")
endif()

# The instruction lines of a function, in order.
function(instructions_of name out)
  string(REGEX MATCH "<${name}>:\n([^\n]+\n)+" body "${listing}")
  if(body STREQUAL "")
    message(FATAL_ERROR "${name}: not found in ${IMAGE}")
  endif()
  string(REGEX MATCHALL "\n +[0-9a-f]+:\t[^\n]+" lines "${body}")
  set(${out} "${lines}" PARENT_SCOPE)
  set(${out}_body "${body}" PARENT_SCOPE)
endfunction()

instructions_of(SystemInit init)
set(store_index -1)
set(index 0)
foreach(line IN LISTS init)
  if(line MATCHES "\t(str|str\\.w)\t" AND store_index EQUAL -1)
    set(store_index ${index})
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(store_index EQUAL -1)
  message(FATAL_ERROR "SystemInit stores nothing:\n${init_body}")
endif()
list(GET init ${store_index} store)
if(NOT ((store MATCHES "#136\\]" AND init_body MATCHES "\\.word\t0xe000ed00") OR
        (store MATCHES "\\[r[0-9]+\\]" AND init_body MATCHES "\\.word\t0xe000ed88")))
  message(FATAL_ERROR "the first store of SystemInit is not the CPACR write:\n${init_body}")
endif()

math(EXPR next "${store_index} + 1")
list(GET init ${next} after)
if(after MATCHES "\tdsb")
  math(EXPR next "${next} + 1")
  list(GET init ${next} barrier_end)
  set(where "SystemInit")
elseif(after MATCHES "\tbl\t[0-9a-f]+ <([^>]+)>")
  set(where "${CMAKE_MATCH_1}")
  instructions_of("${where}" callee)
  list(GET callee 0 after)
  list(GET callee 1 barrier_end)
else()
  message(FATAL_ERROR "no barrier after the CPACR write:\n${init_body}")
endif()
if(NOT after MATCHES "\tdsb" OR NOT barrier_end MATCHES "\tisb")
  message(FATAL_ERROR "the CPACR write is not followed by DSB and ISB (in ${where}):\n${init_body}")
endif()
message(STATUS "SystemInit: the CPACR write, then DSB and ISB (in ${where})")
