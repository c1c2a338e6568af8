# End-to-end tests of playback in the real window against the real Subsonic server
# (tests/e2e/player_tests.py). Screenshots and the poll's cost: build/artifacts/e2e/<case>/.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  foreach(case player_album player_poll_cost)
    add_test(NAME e2e.${case}
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/player_tests.py
              --binary $<TARGET_FILE:halvo> --artifacts ${CMAKE_BINARY_DIR}/artifacts --only ${case})
    set_tests_properties(e2e.${case} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 240
                         RESOURCE_LOCK subsonic_peer)
  endforeach()
endif()
