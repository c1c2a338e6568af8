# End-to-end tests of the assistant in the real window (tests/e2e/assistant_tests.py), with the
# fake Messages API program and the real Subsonic server. Screenshots: build/artifacts/e2e/<case>/.
if(TARGET halvo AND TARGET fake_messages_api AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  foreach(case assistant_turn assistant_error_and_limit)
    add_test(NAME e2e.${case}
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/assistant_tests.py
              --binary $<TARGET_FILE:halvo> --artifacts ${CMAKE_BINARY_DIR}/artifacts --only ${case})
    set_tests_properties(e2e.${case} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 240
                         RESOURCE_LOCK subsonic_peer)
  endforeach()
endif()
