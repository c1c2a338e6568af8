# The include check that keeps each layer to the folders below it, run on small folders that the
# test builds.
add_test(NAME layers.include_check
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DWORK_DIR=${CMAKE_BINARY_DIR}/include-check-test
          -P ${CMAKE_SOURCE_DIR}/tests/cmake/check_includes_test.cmake)
set_tests_properties(layers.include_check PROPERTIES LABELS unit TIMEOUT 60)
