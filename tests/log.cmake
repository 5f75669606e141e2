# The log file of the real `zelk agent` (Linux, through the private CUPS server so that a print
# fails with the spooler's own text).
if(NOT WIN32)
  add_test(NAME program.agent_log
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/agent_log.py $<TARGET_FILE:zelk>
                   ${CMAKE_BINARY_DIR}/test-tmp/agent_log)
  set_tests_properties(program.agent_log PROPERTIES FIXTURES_REQUIRED cups TIMEOUT 120
                       ENVIRONMENT_MODIFICATION "${ZELK_CUPS_ENV}")
endif()
