# End-to-end tests of what the window draws at the default size, at the smallest size and with
# the assistant panel open, against the real Subsonic server (tests/e2e/layout_tests.py).
# Screenshots: build/artifacts/e2e/<case>/.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(layout_tests.py TIMEOUT 240 ON_PEER CASES
    layout_card_text_after_hover layout_columns_readable layout_headings_on_cells layout_small_departures
    layout_sign_in_outcome_in_view layout_space_on_controls)
endif()
