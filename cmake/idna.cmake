# UTS #46 processing of non-ASCII host names for the URL parser: ICU's uidna on Linux.
if(NOT WIN32)
  pkg_check_modules(ZELK_ICU REQUIRED IMPORTED_TARGET icu-uc)
  target_link_libraries(zelk_desktop PUBLIC PkgConfig::ZELK_ICU)
endif()
