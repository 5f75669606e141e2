# The real window on the hosted POS address, served over https in a private mount and network
# namespace, with its labels printed through the private CUPS server (cups.cmake). It uses the
# fixed ports 17890, 3000 and 443 (in its own namespace) and a virtual display, so it takes turns with the
# other window tests.
if(NOT WIN32)
  add_test(NAME program.desktop_hosted_pos
           COMMAND ${ZELK_ON_DISPLAY} python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/desktop_hosted_pos.py
                   $<TARGET_FILE:zelk-desktop> $<TARGET_FILE:zelk> ${CMAKE_BINARY_DIR}/test-tmp/desktop_hosted_pos
                   ${ZELK_CUPS_DIR} ${ZELK_POS_HOST})
  set_tests_properties(program.desktop_hosted_pos PROPERTIES FIXTURES_REQUIRED cups TIMEOUT 300
                       ENVIRONMENT_MODIFICATION "${ZELK_CUPS_ENV}" RESOURCE_LOCK "port17890;xvfb;port3000")
endif()

# The relay's limits, proxy and origin gate, against a stand-in agent and a stand-in proxy in a
# network namespace of its own.
if(NOT WIN32)
  add_test(NAME program.desktop_relay_limits
           COMMAND ${ZELK_ON_DISPLAY} python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/desktop_relay_limits.py
                   $<TARGET_FILE:zelk-desktop> ${CMAKE_BINARY_DIR}/test-tmp/desktop_relay_limits ${ZELK_POS_HOST})
  set_tests_properties(program.desktop_relay_limits PROPERTIES TIMEOUT 300 RESOURCE_LOCK "xvfb")
endif()
