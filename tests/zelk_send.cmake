# Tests of the `zelk` subcommands run the real tool, found through its build path.
add_dependencies(zelk_tests zelk)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/zelk_tool_run.cpp
             APPEND PROPERTY COMPILE_DEFINITIONS "ZELK_TOOL_PATH=\"$<TARGET_FILE:zelk>\"")
