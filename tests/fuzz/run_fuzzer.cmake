# Runs one fuzz target for a bounded time on a fresh working corpus, seeded from a folder:
#   cmake -DFUZZER=PROGRAM -DSEEDS=DIR -DDICT=FILE -DWORK=DIR -DSECONDS=N -P run_fuzzer.cmake
# WORK gets the corpus the run grows (WORK/corpus) and any input that failed (WORK/failures).
# Fails when libFuzzer reports a crash, a hang, a leak or a sanitizer finding.
foreach(var FUZZER SEEDS DICT WORK SECONDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake: -D${var}=... is missing")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/failures)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=8192
          -print_final_stats=1 -dict=${DICT} -artifact_prefix=${WORK}/failures/
          ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE status)
file(GLOB corpus ${WORK}/corpus/*)
list(LENGTH corpus size)
message(STATUS "${FUZZER}: ${size} inputs in the grown corpus")
if(NOT status EQUAL 0)
  file(GLOB failures ${WORK}/failures/*)
  message(FATAL_ERROR "${FUZZER} found a failure (exit status ${status}); the input: ${failures}")
endif()
