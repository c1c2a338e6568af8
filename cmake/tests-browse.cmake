# End-to-end tests of browsing the library in the real window against the real Subsonic server
# (tests/e2e/browse_tests.py). Screenshots of each view: build/artifacts/e2e/<case>/.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(browse_tests.py TIMEOUT 240 ON_PEER CASES browse_albums_and_artists browse_stats)
endif()
