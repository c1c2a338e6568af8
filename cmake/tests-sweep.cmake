# A look at every view in the real window against the real Subsonic server, at both sizes, with
# and without the assistant panel, in three themes (tests/e2e/sweep_tests.py): screenshots for a
# person to look at in build/artifacts/e2e/<case>/, and checks for what is plainly broken.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(sweep_tests.py TIMEOUT 900 ON_PEER CASES sweep_views sweep_sign_in sweep_interactions)
endif()
# Preloaded into the program by the sweep, which pins the calendar date the program sees.
if(TARGET halvo)
  add_library(shifted_clock MODULE tests/e2e/shifted_clock.c)
  target_link_libraries(shifted_clock PRIVATE ${CMAKE_DL_LIBS})
endif()
