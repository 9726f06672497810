cmake_minimum_required(VERSION 3.21)
# Fails unless PROGRAM, stripped as a release strips it, stays below LIMIT
# bytes. A copy is stripped; the tested file keeps its symbols.
# Parameters: STRIP, PROGRAM, COPY, LIMIT.
file(COPY_FILE ${PROGRAM} ${COPY})
execute_process(COMMAND ${STRIP} ${COPY} RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${STRIP} failed on ${COPY}: ${result}")
endif()
file(SIZE ${COPY} size)
if(NOT size LESS LIMIT)
  message(FATAL_ERROR "${PROGRAM} is ${size} bytes stripped, not below ${LIMIT}")
endif()
message(STATUS "${PROGRAM}: ${size} bytes stripped, below ${LIMIT}")
