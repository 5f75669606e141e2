# The real-browser CORS test: Debian's Chromium driven by playwright-core (installed by
# scripts/test.sh with `npm ci` in tests/browser). Linux only: it runs the native `zelk` tool.
if(ZELK_PLATFORM STREQUAL "linux")
  add_test(NAME browser.cors
           COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/browser/cors_test.mjs $<TARGET_FILE:zelk>
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/browser)
  set_tests_properties(browser.cors PROPERTIES TIMEOUT 120)
  # The Windows window's relay, page side, in Chromium with its local-network rule: in a network
  # namespace of its own, where the https stand-in takes 127.0.0.2:443.
  add_test(NAME browser.agent_relay_webview2
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/program/in_private_network.sh
                   node ${CMAKE_CURRENT_SOURCE_DIR}/browser/agent_relay_webview2_test.mjs $<TARGET_FILE:zelk> ${ZELK_POS_HOST}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/browser)
  set_tests_properties(browser.agent_relay_webview2 PROPERTIES TIMEOUT 120)
endif()
