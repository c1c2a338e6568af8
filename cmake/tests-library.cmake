# End-to-end tests of the library's track lists in the real window against the real Subsonic
# server (tests/e2e/library_tests.py). Screenshots: build/artifacts/e2e/<case>/. The million-track
# timing skips unless HALVO_E2E_MILLION_DIR names a generated library.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(library_tests.py TIMEOUT 300 ON_PEER
    CASES library_track_views views_follow_the_first_sync tracks_view_million)
  set_tests_properties(e2e.tracks_view_million PROPERTIES TIMEOUT 900)
endif()
