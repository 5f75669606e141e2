# The WebView2 SDK (NuGet package Microsoft.Web.WebView2) for the Windows window shell: its
# headers, and the x64 loader DLL that ships beside zelk-desktop.exe with the package's licence.
# CMake restores it with `dotnet restore` into the build tree the first time it configures; nothing
# of the package is committed. Without dotnet the Windows build leaves zelk-desktop.exe out.
#
# Sets ZELK_WEBVIEW2_FOUND, and when found:
#   ZELK_WEBVIEW2_INCLUDE_DIRS  the SDK headers and a compatibility folder for mingw-w64
#   ZELK_WEBVIEW2_LOADER        WebView2Loader.dll (x64)
#   ZELK_WEBVIEW2_LICENSE       the package's licence text

set(ZELK_WEBVIEW2_VERSION 1.0.4314.35)
set(ZELK_WEBVIEW2_FOUND FALSE)

set(zelk_wv2_cache ${CMAKE_BINARY_DIR}/webview2-sdk)
set(zelk_wv2_package ${zelk_wv2_cache}/packages/microsoft.web.webview2/${ZELK_WEBVIEW2_VERSION})

if(NOT EXISTS ${zelk_wv2_package}/build/native/include/WebView2.h)
  find_program(ZELK_DOTNET dotnet)
  if(NOT ZELK_DOTNET)
    message(NOTICE "zelk-desktop.exe is left out: dotnet, which restores the WebView2 SDK, is not installed")
    return()
  endif()
  # A project that only downloads the package; it targets the installed SDK's own framework, so the
  # restore needs nothing but the package itself.
  execute_process(COMMAND ${ZELK_DOTNET} --version OUTPUT_VARIABLE zelk_dotnet_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE zelk_dotnet_result)
  string(REGEX MATCH "^[0-9]+" zelk_dotnet_major "${zelk_dotnet_version}")
  if(NOT zelk_dotnet_result EQUAL 0 OR zelk_dotnet_major STREQUAL "")
    message(FATAL_ERROR "dotnet --version gave no version: ${zelk_dotnet_version}")
  endif()
  file(WRITE ${zelk_wv2_cache}/restore/restore.csproj
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup>
    <TargetFramework>net${zelk_dotnet_major}.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[${ZELK_WEBVIEW2_VERSION}]\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${ZELK_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${ZELK_DOTNET} restore ${zelk_wv2_cache}/restore/restore.csproj --packages ${zelk_wv2_cache}/packages
    RESULT_VARIABLE zelk_restore_result OUTPUT_VARIABLE zelk_restore_output ERROR_VARIABLE zelk_restore_output)
  if(NOT zelk_restore_result EQUAL 0 OR NOT EXISTS ${zelk_wv2_package}/build/native/include/WebView2.h)
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${ZELK_WEBVIEW2_VERSION} failed:\n${zelk_restore_output}")
  endif()
endif()

# WebView2.h includes "EventToken.h"; mingw-w64 ships the same header as eventtoken.h.
set(zelk_wv2_compat ${zelk_wv2_cache}/compat)
file(CONFIGURE OUTPUT ${zelk_wv2_compat}/EventToken.h CONTENT "#include <eventtoken.h>\n")

set(ZELK_WEBVIEW2_FOUND TRUE)
set(ZELK_WEBVIEW2_INCLUDE_DIRS ${zelk_wv2_package}/build/native/include ${zelk_wv2_compat})
set(ZELK_WEBVIEW2_LOADER ${zelk_wv2_package}/build/native/x64/WebView2Loader.dll)
set(ZELK_WEBVIEW2_LICENSE ${zelk_wv2_package}/LICENSE.txt)
