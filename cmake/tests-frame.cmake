# End-to-end tests of the page's frame in the real window (tests/e2e/frame_tests.py), on the
# rig of tests/e2e/rig.py. Screenshots: build/artifacts/e2e/<case>/.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(frame_tests.py TIMEOUT 240
    CASES frame_sign_in frame_go_mode frame_theme_kept frame_moves_old_secrets frame_log_out
    frame_damaged_library_notice)
  set_tests_properties(e2e.frame_sign_in e2e.frame_log_out PROPERTIES RESOURCE_LOCK subsonic_peer)
endif()
