# The `zelk compose` tool as scripts run it (under Wine for the Windows build).
if(WIN32)
  set(ZELK_COMPOSE_RUNNER wine)
endif()
add_test(NAME program.compose_tool
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/program/compose_tool.sh ${CMAKE_BINARY_DIR}/test-tmp/compose_tool
                 ${ZELK_COMPOSE_RUNNER} $<TARGET_FILE:zelk>)
set_tests_properties(program.compose_tool PROPERTIES TIMEOUT 120)
