# `zelk --version` against the project's version (under Wine for the Windows build).
if(WIN32)
  set(ZELK_VERSION_RUNNER wine)
endif()
add_test(NAME program.version_tool
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/program/version_tool.sh ${PROJECT_VERSION} ${ZELK_VERSION_RUNNER} $<TARGET_FILE:zelk>)
set_tests_properties(program.version_tool PROPERTIES TIMEOUT 120)
