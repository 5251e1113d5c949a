# Runs one fuzzer for SECONDS from the seed corpus SEEDS. New inputs go to the scratch folder
# WORK, never into the seeds kept in the repository. Fails when the fuzzer finds a fault.
if(NOT EXISTS ${FUZZER})
  message(FATAL_ERROR "fuzzer ${FUZZER} was not built (build the fuzz_targets target)")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=5 -rss_limit_mb=2048 -max_len=4096
    -artifact_prefix=${WORK}/ ${WORK} ${SEEDS}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a fault (status ${status}):\n${output}")
endif()
string(REGEX MATCH "Done [0-9]+ runs" runs "${output}")
message(STATUS "${FUZZER}: ${runs}")
