# The end-to-end suite: the real program under Xvfb with a private D-Bus session and keyring,
# driven through WebKitWebDriver (tests/e2e). One CTest test per case; each starts its own
# display, bus and driver, so they run in parallel. Screenshots and logs: build/artifacts/e2e/.
if(TARGET halvo)
  set(HALVO_E2E_CASES
    window_and_bridge window_size_limits command_errors plugin_permissions secrets navigation_stays_on_page events
    links_open_in_desktop_handler server_images_load page_security_policy bridge_needs_the_token
    cover_address_leaves_no_token_behind
    restart_keeps_local_storage second_start_on_one_data_folder data_folder_is_private connect
    sync_status_reaches_the_page)
  halvo_e2e_tests(window_tests.py TIMEOUT 180 CASES ${HALVO_E2E_CASES})
  # These talk to the real Subsonic server.
  set_tests_properties(e2e.connect e2e.sync_status_reaches_the_page
    PROPERTIES RESOURCE_LOCK subsonic_peer)
endif()

# The credential store against a real Secret Service, in a private bus with a throwaway keyring.
if(TARGET halvo_unit_tests)
  add_test(NAME secrets.private_keyring
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-private-keyring.sh
            $<TARGET_FILE:halvo_unit_tests> --gtest_filter=SecretStoreKeyring.*)
  set_tests_properties(secrets.private_keyring PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# Tags through the command palette and the Playlists view against the real Subsonic server
# (tests/e2e/tags_tests.py). Screenshots of the palette and the view: build/artifacts/e2e/<case>/.
if(TARGET halvo)
  halvo_e2e_tests(tags_tests.py TIMEOUT 240 ON_PEER CASES palette_tags_and_playlists_view)
endif()
