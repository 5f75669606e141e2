# The real agent against bodies that ask for too much work: job-size refusals, the preview's
# drawing budget, and the agent's memory while it answers them (read from /proc, so Linux only).
if(NOT WIN32)
  add_test(NAME program.agent_job_limits
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/agent_job_limits.py $<TARGET_FILE:zelk>
                   ${CMAKE_BINARY_DIR}/test-tmp/agent_job_limits)
  set_tests_properties(program.agent_job_limits PROPERTIES TIMEOUT 300)
endif()
