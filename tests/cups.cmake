# Spooler tests against a real, private CUPS server: started once before the tests that need it
# (the fixture "cups") and stopped after them. The server listens only on a local socket in the
# build folder; CUPS_SERVER points libcups at it, in the test programs and, under Wine, in
# winspool, which prints through the same libcups.
set(ZELK_CUPS_DIR ${CMAKE_BINARY_DIR}/test-tmp/cups)

add_test(NAME cups.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/cups-fixture.sh start ${ZELK_CUPS_DIR})
add_test(NAME cups.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/cups-fixture.sh stop ${ZELK_CUPS_DIR})
set_tests_properties(cups.start PROPERTIES FIXTURES_SETUP cups TIMEOUT 120)
set_tests_properties(cups.stop PROPERTIES FIXTURES_CLEANUP cups TIMEOUT 120)

# The unit tests are discovered when CTest runs, so their properties are set then too: this file is
# read after the discovered tests are defined and gives every Spooler* test the fixture and the
# server's location.
set(ZELK_CUPS_TEST_PROPERTIES ${CMAKE_CURRENT_BINARY_DIR}/cups_test_properties.cmake)
file(WRITE ${ZELK_CUPS_TEST_PROPERTIES} "
foreach(test IN LISTS zelk_tests_TESTS)
  if(test MATCHES \"^Spooler\")
    set_tests_properties(\"\${test}\" PROPERTIES FIXTURES_REQUIRED cups
      ENVIRONMENT_MODIFICATION \"CUPS_SERVER=set:${ZELK_CUPS_DIR}/cups.sock;ZELK_TEST_CUPS_DIR=set:${ZELK_CUPS_DIR}\")
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ZELK_CUPS_TEST_PROPERTIES})
