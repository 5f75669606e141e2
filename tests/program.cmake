# Program-level tests: the real executables, as a user or a script runs them.
if(NOT WIN32)
  add_test(NAME program.desktop_startup
           COMMAND xvfb-run -a ${CMAKE_CURRENT_SOURCE_DIR}/program/desktop_startup.sh
                   $<TARGET_FILE:zelk-desktop> ${CMAKE_BINARY_DIR}/test-tmp/desktop_startup)
  set_tests_properties(program.desktop_startup PROPERTIES RESOURCE_LOCK port17890 TIMEOUT 240)
endif()
