# Window tests: the real GTK/WebKitGTK shell on a virtual display. Each test runs in a process of
# its own on a virtual display of its own (a 24-bit screen large enough for the 1280 x 800 window).
# They serve their pages on loopback ports; one uses the fixed development port 3000, and the
# window tests share two cores badly, so they are serialised.
if(NOT WIN32)
  file(GLOB ZELK_GUI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gui/*.cpp)
  add_executable(zelk_gui_tests ${ZELK_GUI_TEST_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/test_support.cpp)
  # Xlib: the full-screen test looks for its window manager on the display.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  target_link_libraries(zelk_gui_tests PRIVATE zelk_shell GTest::gtest GTest::gmock PkgConfig::X11)
  target_include_directories(zelk_gui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(zelk_gui_tests PROPERTIES
    CROSSCOMPILING_EMULATOR "${ZELK_ON_DISPLAY};--screen;1600x1000x24")
  gtest_discover_tests(zelk_gui_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "gui."
                       PROPERTIES ENVIRONMENT "ZELK_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
                                  RESOURCE_LOCK "xvfb;port3000" TIMEOUT 180)
endif()
