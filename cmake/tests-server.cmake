# The test server's own test (tests/server/front_test.py): its front before a stand-in server,
# and before the real test server when the suites have one.
add_test(NAME server.front
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/server/front_test.py)
set_tests_properties(server.front PROPERTIES LABELS peer RESOURCE_LOCK subsonic_peer TIMEOUT 120)
