# The core's C++ (src/, tests/ and bench/) keeps the layout of the repository's .clang-format as
# Debian 12's clang-format (14) writes it; the check names every line that differs. To lay a
# file out: `clang-format -i <file>`.
find_program(HALVO_CLANG_FORMAT NAMES clang-format-14 clang-format)
if(NOT HALVO_CLANG_FORMAT)
  set(HALVO_CLANG_FORMAT clang-format)  # missing: the test fails and says so
endif()
add_test(NAME format.core
  COMMAND /bin/sh -c "find src tests bench -name '*.cpp' -o -name '*.h' | sort | xargs \"$0\" --dry-run --Werror"
          ${HALVO_CLANG_FORMAT}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(format.core PROPERTIES LABELS style TIMEOUT 300)
