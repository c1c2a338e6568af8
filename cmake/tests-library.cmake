# End-to-end tests of the library's track lists in the real window against the real Subsonic
# server (tests/e2e/library_tests.py). Screenshots: build/artifacts/e2e/<case>/. The million-track
# timing skips unless HALVO_E2E_MILLION_DIR names a generated library.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  foreach(case library_track_views tracks_view_million)
    add_test(NAME e2e.${case}
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/library_tests.py
              --binary $<TARGET_FILE:halvo> --artifacts ${CMAKE_BINARY_DIR}/artifacts --only ${case})
    set_tests_properties(e2e.${case} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300
                         RESOURCE_LOCK subsonic_peer)
  endforeach()
  set_tests_properties(e2e.tracks_view_million PROPERTIES TIMEOUT 900)
endif()
