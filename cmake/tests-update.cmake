# End-to-end tests of the self-update in the real window (tests/e2e/update_tests.py): the
# program installed into a temporary prefix, a signed release served by the release_feed tool.
if(TARGET halvo AND TARGET release_feed AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  foreach(case update_installs_and_restarts update_refused_keeps_program)
    add_test(NAME e2e.${case}
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/update_tests.py
              --binary $<TARGET_FILE:halvo> --artifacts ${CMAKE_BINARY_DIR}/artifacts --only ${case})
    set_tests_properties(e2e.${case} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 180)
  endforeach()
endif()
