# Spooler tests against a real, private CUPS server: started once before the tests that need it
# (the fixture "cups") and stopped after them. The server listens only on a local socket;
# CUPS_SERVER points libcups at it, in the test programs and, under Wine, in winspool, which
# prints through the same libcups. The server's folder is under /tmp, named for this build
# folder, so that the socket's path stays within the 108 bytes a socket address holds.
string(SHA1 ZELK_BUILD_HASH ${CMAKE_BINARY_DIR})
string(SUBSTRING ${ZELK_BUILD_HASH} 0 12 ZELK_BUILD_HASH)
set(ZELK_CUPS_DIR /tmp/zelk-cups-${ZELK_BUILD_HASH})
set(ZELK_CUPS_ENV "CUPS_SERVER=set:${ZELK_CUPS_DIR}/cups.sock;ZELK_TEST_CUPS_DIR=set:${ZELK_CUPS_DIR}")
if(WIN32)
  # Wine keeps the printer list in its prefix and refreshes it from CUPS when a process starts
  # alone: these tests share a prefix of their own and take turns in it (see cups-fixture.sh).
  set(ZELK_CUPS_WINE_PREFIX ${CMAKE_BINARY_DIR}/test-tmp/cups-wineprefix)
  set(ZELK_CUPS_WINE --wine ${ZELK_CUPS_WINE_PREFIX})
  set(ZELK_CUPS_RUNNER wine)
  string(APPEND ZELK_CUPS_ENV ";WINEPREFIX=set:${ZELK_CUPS_WINE_PREFIX}")
  set(ZELK_CUPS_LOCK cups-wine-prefix)
else()
  # The fixture's queues send to fixed loopback ports (queues.txt), on which the tests play the
  # printer: two tests listening on one port at once would fail to bind or take each other's job.
  set(ZELK_CUPS_LOCK cups-queue-ports)
endif()

add_test(NAME cups.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/cups-fixture.sh start ${ZELK_CUPS_DIR} ${ZELK_CUPS_WINE})
add_test(NAME cups.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/cups-fixture.sh stop ${ZELK_CUPS_DIR} ${ZELK_CUPS_WINE})
set_tests_properties(cups.start PROPERTIES FIXTURES_SETUP cups TIMEOUT 180)
set_tests_properties(cups.stop PROPERTIES FIXTURES_CLEANUP cups TIMEOUT 120)

# `zelk printers` and `zelk print` as scripts run them.
add_test(NAME program.spooler_tool
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cups/spooler_tool.sh ${ZELK_CUPS_DIR}
                 ${CMAKE_BINARY_DIR}/test-tmp/spooler_tool ${ZELK_CUPS_RUNNER} $<TARGET_FILE:zelk>)
set_tests_properties(program.spooler_tool PROPERTIES FIXTURES_REQUIRED cups TIMEOUT 240
                     ENVIRONMENT_MODIFICATION "${ZELK_CUPS_ENV}" RESOURCE_LOCK "${ZELK_CUPS_LOCK}")

# The unit tests are discovered when CTest runs, so their properties are set then too: this file is
# read after the discovered tests are defined and gives every Spooler* test the fixture and the
# server's location.
set(ZELK_CUPS_TEST_PROPERTIES ${CMAKE_CURRENT_BINARY_DIR}/cups_test_properties.cmake)
file(WRITE ${ZELK_CUPS_TEST_PROPERTIES} "
foreach(test IN LISTS zelk_tests_TESTS)
  if(test MATCHES \"^Spooler\")
    set_tests_properties(\"\${test}\" PROPERTIES FIXTURES_REQUIRED cups
      ENVIRONMENT_MODIFICATION \"${ZELK_CUPS_ENV}\" RESOURCE_LOCK \"${ZELK_CUPS_LOCK}\")
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ZELK_CUPS_TEST_PROPERTIES})
