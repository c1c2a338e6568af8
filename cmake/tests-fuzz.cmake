# The seeded mutation run over the reply readers. The sanitizer build makes only the unit-test
# target, so that target pulls the program in; label `unit` runs it in both builds.
if(TARGET fuzz_subsonic_replies)
  if(TARGET halvo_unit_tests)
    add_dependencies(halvo_unit_tests fuzz_subsonic_replies)
  endif()
  add_test(NAME fuzz.subsonic_replies COMMAND fuzz_subsonic_replies 1000 20261216)
  set_tests_properties(fuzz.subsonic_replies PROPERTIES LABELS unit TIMEOUT 300)
endif()
