# Program-level tests: the real executables, as a user or a script runs them. The window tests run
# in a network namespace of their own (loopback only) on a virtual display; they use the fixed
# ports 17890 and 3000, so they are serialised with the other window tests.
if(NOT WIN32)
  set(ZELK_PRIVATE_NETWORK ${CMAKE_CURRENT_SOURCE_DIR}/program/in_private_network.sh)
  add_test(NAME program.desktop_startup
           COMMAND ${ZELK_PRIVATE_NETWORK} ${ZELK_ON_DISPLAY} ${CMAKE_CURRENT_SOURCE_DIR}/program/desktop_startup.sh
                   $<TARGET_FILE:zelk-desktop> ${CMAKE_BINARY_DIR}/test-tmp/desktop_startup)
  add_test(NAME program.desktop_commands
           COMMAND ${ZELK_PRIVATE_NETWORK} ${ZELK_ON_DISPLAY} python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/desktop_commands.py
                   $<TARGET_FILE:zelk-desktop> ${CMAKE_BINARY_DIR}/test-tmp/desktop_commands)
  add_test(NAME program.desktop_offline
           COMMAND ${ZELK_PRIVATE_NETWORK} ${ZELK_ON_DISPLAY} python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/desktop_offline.py
                   $<TARGET_FILE:zelk-desktop> ${CMAKE_BINARY_DIR}/test-tmp/desktop_offline)
  # The pop-up test clicks on the main page beside where pop-ups appear: a screen wider than the window.
  add_test(NAME program.desktop_popups
           COMMAND ${ZELK_PRIVATE_NETWORK} ${ZELK_ON_DISPLAY} --screen 1600x1000x24
                   python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/desktop_popups.py
                   $<TARGET_FILE:zelk-desktop> ${CMAKE_BINARY_DIR}/test-tmp/desktop_popups)
  # Documents printed silently through a private CUPS that the test starts in its network namespace.
  add_test(NAME program.desktop_print_document
           COMMAND ${ZELK_PRIVATE_NETWORK} ${ZELK_ON_DISPLAY} --screen 1600x1000x24
                   python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/desktop_print_document.py
                   $<TARGET_FILE:zelk-desktop> ${CMAKE_BINARY_DIR}/test-tmp/desktop_print_document)
  set_tests_properties(program.desktop_startup program.desktop_commands program.desktop_offline program.desktop_popups
                       program.desktop_print_document
                       PROPERTIES RESOURCE_LOCK "port17890;xvfb;port3000" TIMEOUT 240)
endif()

# The window's spooler commands print through the private CUPS server (cups.cmake); the printer
# listens outside the window's network namespace, where CUPS runs.
if(NOT WIN32)
  add_test(NAME program.desktop_spooler_commands
           COMMAND ${ZELK_ON_DISPLAY} python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/desktop_spooler_commands.py
                   $<TARGET_FILE:zelk-desktop> ${CMAKE_BINARY_DIR}/test-tmp/desktop_spooler_commands ${ZELK_CUPS_DIR})
  set_tests_properties(program.desktop_spooler_commands PROPERTIES FIXTURES_REQUIRED cups TIMEOUT 300
                       ENVIRONMENT_MODIFICATION "${ZELK_CUPS_ENV}" RESOURCE_LOCK "port17890;xvfb;port3000")
endif()
