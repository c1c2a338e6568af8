# End-to-end tests of playback in the real window against the real Subsonic server
# (tests/e2e/player_tests.py). Screenshots and the poll's cost: build/artifacts/e2e/<case>/.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(player_tests.py TIMEOUT 240 ON_PEER
    CASES player_album player_poll_cost player_queue_order player_server_gone player_log_out_stops)
endif()
