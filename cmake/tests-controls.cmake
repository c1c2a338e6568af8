# End-to-end tests of the controls in the real window against the real Subsonic server
# (tests/e2e/controls_tests.py): the bar at the end of the queue, drop-downs in every theme,
# focus, and the queue's pace while the window is hidden. Screenshots: build/artifacts/e2e/<case>/.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(controls_tests.py TIMEOUT 240 ON_PEER
    CASES queue_end_settles dropdowns_readable focus_ring_and_targets hidden_window_keeps_pace)
endif()
