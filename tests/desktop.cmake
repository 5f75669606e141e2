# Windows desktop tests under Wine: the real Windows shell driven through a test double of
# WebView2Loader.dll (built here from the SDK header, never shipped), the real zelk-desktop.exe
# with the real loader and no runtime, and a check of the executable's resources. The double sits
# beside the test program, which the shell's loader lookup takes for its own folder.
if(WIN32 AND TARGET zelk-desktop)
  set(ZELK_DESKTOP_TEST_DIR ${CMAKE_BINARY_DIR}/tests/desktop)
  add_library(webview2_double SHARED ${CMAKE_CURRENT_SOURCE_DIR}/desktop/webview2_double/webview2_double.cpp)
  set_target_properties(webview2_double PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
                        RUNTIME_OUTPUT_DIRECTORY ${ZELK_DESKTOP_TEST_DIR})
  target_include_directories(webview2_double PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(webview2_double SYSTEM PRIVATE ${ZELK_WEBVIEW2_INCLUDE_DIRS})
  target_link_libraries(webview2_double PRIVATE ole32 user32)

  file(GLOB ZELK_DESKTOP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/desktop/*.cpp)
  add_executable(zelk_desktop_tests ${ZELK_DESKTOP_TEST_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/test_support.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/loopback_listener.cpp)
  set_target_properties(zelk_desktop_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZELK_DESKTOP_TEST_DIR}
                        CROSSCOMPILING_EMULATOR ${ZELK_WINE_GTEST})
  target_include_directories(zelk_desktop_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(zelk_desktop_tests PRIVATE zelk_shell GTest::gtest_main GTest::gmock version)
  target_compile_definitions(zelk_desktop_tests PRIVATE ZELK_DESKTOP_EXE="$<TARGET_FILE:zelk-desktop>"
                             ZELK_WEBVIEW2_DOUBLE="$<TARGET_FILE:webview2_double>")
  add_dependencies(zelk_desktop_tests webview2_double zelk-desktop)
  # Wine draws windows on the X display the Windows test run brings (scripts/test.sh).
  # The program tests start zelk-desktop.exe, whose label agent takes the fixed port.
  gtest_discover_tests(zelk_desktop_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "desktop."
                       PROPERTIES ENVIRONMENT "ZELK_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
                                  RESOURCE_LOCK "port17890" TIMEOUT 180)
  # The agent relay's tests print through the private CUPS server (cups.cmake) in its Wine prefix;
  # their properties are set once the tests are discovered, as cups.cmake does for its own.
  set(ZELK_RELAY_TEST_PROPERTIES ${CMAKE_CURRENT_BINARY_DIR}/agent_relay_test_properties.cmake)
  file(WRITE ${ZELK_RELAY_TEST_PROPERTIES} "
foreach(test IN LISTS zelk_desktop_tests_TESTS)
  if(test MATCHES \"^desktop[.]AgentRelayDouble[.]\")
    set_tests_properties(\"\${test}\" PROPERTIES FIXTURES_REQUIRED cups
      ENVIRONMENT_MODIFICATION \"${ZELK_CUPS_ENV}\" RESOURCE_LOCK \"port17890;${ZELK_CUPS_LOCK}\")
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ZELK_RELAY_TEST_PROPERTIES})
endif()
