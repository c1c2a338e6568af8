# The media-control tests need a session bus. They run in a private one started for the suite,
# never on the desktop's own bus; the discovered copies of these tests skip themselves.
find_program(HALVO_DBUS_RUN_SESSION dbus-run-session)
if(HALVO_DBUS_RUN_SESSION AND TARGET halvo_unit_tests)
  add_test(NAME mpris.session_bus
           COMMAND ${HALVO_DBUS_RUN_SESSION} -- env HALVO_TEST_SESSION_BUS=1
                   $<TARGET_FILE:halvo_unit_tests> --gtest_filter=*MediaControls*:*MediaKeys*)
  set_tests_properties(mpris.session_bus PROPERTIES LABELS unit TIMEOUT 300
                       ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endif()
