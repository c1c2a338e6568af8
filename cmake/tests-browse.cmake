# End-to-end tests of browsing the library in the real window against the real Subsonic server
# (tests/e2e/browse_tests.py). Screenshots of each view: build/artifacts/e2e/<case>/.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  foreach(case browse_albums_and_artists browse_stats)
    add_test(NAME e2e.${case}
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/browse_tests.py
              --binary $<TARGET_FILE:halvo> --artifacts ${CMAKE_BINARY_DIR}/artifacts --only ${case})
    set_tests_properties(e2e.${case} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 240
                         RESOURCE_LOCK subsonic_peer)
  endforeach()
endif()
