# zelk-desktop.exe for Windows: the window shell on Win32 + WebView2, start-up, the executable's
# resources, and beside it the WebView2 loader with its licence. Left out when the WebView2 SDK
# cannot be restored (see webview2.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/webview2.cmake)
if(NOT ZELK_WEBVIEW2_FOUND)
  return()
endif()
enable_language(RC)

file(GLOB ZELK_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/shell/windows/*.cpp)
add_library(zelk_shell STATIC ${ZELK_SHELL_SOURCES} ${CMAKE_SOURCE_DIR}/src/desktop/startup.cpp)
target_include_directories(zelk_shell SYSTEM PUBLIC ${ZELK_WEBVIEW2_INCLUDE_DIRS})
target_link_libraries(zelk_shell PUBLIC zelk_core user32 gdi32 shlwapi ole32 dwmapi advapi32)

# The version block takes its names from the configuration record and its numbers from the
# project version; the record's numeric file version must agree.
file(READ ${CMAKE_SOURCE_DIR}/app.config.json zelk_rc_record)
foreach(pair "PRODUCT;productName" "DESCRIPTION;fileDescription" "COMPANY;companyName" "FILE_VERSION;fileVersion")
  list(GET pair 0 var)
  list(GET pair 1 member)
  string(JSON ZELK_RC_${var} GET "${zelk_rc_record}" bundle windowsResources ${member})
endforeach()
if(NOT ZELK_RC_FILE_VERSION STREQUAL "${PROJECT_VERSION}.0")
  message(FATAL_ERROR "app.config.json fileVersion ${ZELK_RC_FILE_VERSION} differs from the project version ${PROJECT_VERSION}.0")
endif()
string(JSON ZELK_RC_PROGRAM GET "${zelk_rc_record}" package programName)
string(JSON ZELK_RC_IDENTIFIER GET "${zelk_rc_record}" identifier)
set(ZELK_RC_ICON ${CMAKE_SOURCE_DIR}/icons/icon.ico)
set(ZELK_RC_MANIFEST ${CMAKE_BINARY_DIR}/generated/zelk-desktop.manifest)
configure_file(${CMAKE_SOURCE_DIR}/src/windows/zelk-desktop.manifest.in ${ZELK_RC_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/windows/zelk-desktop.rc.in ${CMAKE_BINARY_DIR}/generated/zelk-desktop.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/zelk-desktop.rc PROPERTIES
                            OBJECT_DEPENDS "${ZELK_RC_ICON};${ZELK_RC_MANIFEST}")

add_executable(zelk-desktop WIN32 ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_BINARY_DIR}/generated/zelk-desktop.rc)
target_link_libraries(zelk-desktop PRIVATE zelk_shell)
# The shipped program carries no symbols.
target_link_options(zelk-desktop PRIVATE $<$<CONFIG:Release>:-s>)

# What ships beside the executable: the loader and its licence (scripts/package.sh takes them).
add_custom_command(TARGET zelk-desktop POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZELK_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:zelk-desktop>/WebView2Loader.dll
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZELK_WEBVIEW2_LICENSE} $<TARGET_FILE_DIR:zelk-desktop>/WebView2-LICENSE.txt)
