# End-to-end tests of the assistant in the real window (tests/e2e/assistant_tests.py), with the
# fake Messages API program and the real Subsonic server. Screenshots: build/artifacts/e2e/<case>/.
if(TARGET halvo AND TARGET fake_messages_api AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(assistant_tests.py TIMEOUT 240 ON_PEER
    CASES assistant_turn assistant_error_and_limit assistant_reply_formatting_and_tags
          assistant_deeply_nested_reply)
endif()
