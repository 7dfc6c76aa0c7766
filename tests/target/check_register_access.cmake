# Checks the disassembly of register_access_probe.cpp: the number of register loads and stores
# of each probe function (loads of literal-pool constants, pc-relative, do not count), and that
# they address TIM1 (0x40010000) at the register's offset.
# Usage: cmake -DOBJDUMP=<objdump> -DOBJECT=<object file> -P check_register_access.cmake
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${OBJECT}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot disassemble ${OBJECT}")
endif()

# probe name, register loads, register stores, the access's addressing (SR 0x10, CR1 0, CNT 0x24)
foreach(probe IN ITEMS "probe_write;0;1;str\tr[0-9]+, \\[r[0-9]+, #16\\]"
                       "probe_read_modify_write;1;1;str\tr[0-9]+, \\[r[0-9]+(, #0)?\\]"
                       "probe_read_twice;2;0;ldr\tr[0-9]+, \\[r[0-9]+, #36\\]")
  list(GET probe 0 name)
  list(GET probe 1 want_loads)
  list(GET probe 2 want_stores)
  list(GET probe 3 want_access)
  string(REGEX MATCH "<${name}>:\n([^\n]+\n)+" body "${listing}")
  if(body STREQUAL "")
    message(SEND_ERROR "${name}: not found in the object")
    continue()
  endif()
  string(REGEX MATCHALL "\n[^\n]*\t(ldr|ldrb|ldrh)(\\.w)?\t[^\n]*" loads "${body}")
  set(register_loads 0)
  foreach(line IN LISTS loads)
    if(NOT line MATCHES "\\[pc")
      math(EXPR register_loads "${register_loads} + 1")
    endif()
  endforeach()
  string(REGEX MATCHALL "\n[^\n]*\t(str|strb|strh|strd|stm|push)[^\n]*" stores "${body}")
  list(LENGTH stores register_stores)
  if(NOT body MATCHES "${want_access}" OR NOT body MATCHES "\\.word\t0x40010000")
    message(SEND_ERROR "${name}: not an access of TIM1 at the register's offset:\n${body}")
  elseif(NOT register_loads EQUAL want_loads OR NOT register_stores EQUAL want_stores)
    message(SEND_ERROR "${name}: ${register_loads} loads and ${register_stores} stores, "
                       "expected ${want_loads} and ${want_stores}:\n${body}")
  else()
    message(STATUS "${name}: ${register_loads} loads, ${register_stores} stores")
  endif()
endforeach()
