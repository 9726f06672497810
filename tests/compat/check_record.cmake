cmake_minimum_required(VERSION 3.21)
# Fails unless PROGRAM, stripped as a release strips it, still carries the
# line RECORD (its name, version and commit) as text `strings` shows. A copy
# is stripped; the tested file keeps its symbols.
# Parameters: STRIP, PROGRAM, COPY, RECORD.
file(COPY_FILE ${PROGRAM} ${COPY})
execute_process(COMMAND ${STRIP} ${COPY} RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${STRIP} failed on ${COPY}: ${result}")
endif()
file(STRINGS ${COPY} records REGEX ", built from ")
if(NOT RECORD IN_LIST records)
  message(FATAL_ERROR "${PROGRAM}, stripped, does not carry \"${RECORD}\"; "
                      "it carries: ${records}")
endif()
message(STATUS "${PROGRAM}, stripped, carries \"${RECORD}\"")
