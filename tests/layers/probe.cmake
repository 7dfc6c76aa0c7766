# One layering probe (see CMakeLists.txt): PROBE includes HEADER; compiled with the include roots in
# FROM it must fail because HEADER is not found, with those in OWNER it must compile.
function(include_flags file out)
  file(STRINGS ${file} dirs)
  set(flags "")
  foreach(dir IN LISTS dirs)
    if(NOT dir STREQUAL "")
      list(APPEND flags -I${dir})
    endif()
  endforeach()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

include_flags(${FROM} from_flags)
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${from_flags} ${PROBE}
                RESULT_VARIABLE from_status ERROR_VARIABLE from_error OUTPUT_QUIET)
if(from_status EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled from a layer that must not see it")
endif()
# GCC says "NAME: No such file or directory", clang "'NAME' file not found".
string(FIND "${from_error}" "${HEADER}: No such file or directory" gcc_missing)
string(FIND "${from_error}" "'${HEADER}' file not found" clang_missing)
if(gcc_missing EQUAL -1 AND clang_missing EQUAL -1)
  message(FATAL_ERROR "${HEADER} failed to compile from the lower layer, but not for want of the header:\n${from_error}")
endif()

include_flags(${OWNER} owner_flags)
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${owner_flags} ${PROBE}
                RESULT_VARIABLE owner_status ERROR_VARIABLE owner_error OUTPUT_QUIET)
if(NOT owner_status EQUAL 0)
  message(FATAL_ERROR "${HEADER} does not compile with its own layer's include roots:\n${owner_error}")
endif()
message(STATUS "${HEADER}: not found from below, compiles in its own layer")
