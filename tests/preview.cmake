# The label preview's outside references on Linux: libzint (Code 128 modules) for the unit tests;
# the zbar reader is run by them as the program `zbarimg`. Both come from scripts/setup.sh test.
if(NOT WIN32)
  find_library(ZELK_ZINT_LIBRARY zint REQUIRED)
  find_path(ZELK_ZINT_INCLUDE zint.h REQUIRED)
  target_include_directories(zelk_tests SYSTEM PRIVATE ${ZELK_ZINT_INCLUDE})
  target_link_libraries(zelk_tests PRIVATE ${ZELK_ZINT_LIBRARY})
endif()

# `zelk preview` as scripts run it (under Wine for the Windows build, whose pictures must hold the
# same pixels as the Linux build's: scripts/test.sh builds linux-debug first).
if(WIN32)
  set(ZELK_PREVIEW_RUNNER wine)
  set(ZELK_PREVIEW_LINUX_TOOL ${CMAKE_SOURCE_DIR}/build/linux-debug/zelk)
else()
  set(ZELK_PREVIEW_LINUX_TOOL "")
endif()
add_test(NAME program.preview_tool
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/program/preview_tool.sh ${CMAKE_BINARY_DIR}/test-tmp/preview_tool
                 "${ZELK_PREVIEW_LINUX_TOOL}" ${ZELK_PREVIEW_RUNNER} $<TARGET_FILE:zelk>)
set_tests_properties(program.preview_tool PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
