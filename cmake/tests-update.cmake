# End-to-end tests of the self-update in the real window (tests/e2e/update_tests.py): the
# program installed into a temporary prefix, a signed release served by the release_feed tool.
if(TARGET halvo AND TARGET release_feed AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(update_tests.py TIMEOUT 180
    CASES update_installs_and_restarts update_refused_keeps_program)
endif()
