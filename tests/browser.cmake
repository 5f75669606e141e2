# The real-browser CORS test: Debian's Chromium driven by playwright-core (installed by
# scripts/test.sh with `npm ci` in tests/browser). Linux only: it runs the native `zelk` tool.
if(ZELK_PLATFORM STREQUAL "linux")
  add_test(NAME browser.cors
           COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/browser/cors_test.mjs $<TARGET_FILE:zelk>
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/browser)
  set_tests_properties(browser.cors PROPERTIES TIMEOUT 120)
endif()
