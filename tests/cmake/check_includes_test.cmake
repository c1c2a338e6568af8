# The include check (cmake/check_includes.cmake) on small folders built here, one case each:
# the exact lines it prints, or that it passes and leaves its stamp.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P check_includes_test.cmake

cmake_minimum_required(VERSION 3.25)

set(layers "util:1,subsonic:2,cache:3,commands:6")
set(failures 0)

# Runs the check of `folder` (under WORK_DIR) with the rest of the arguments as -D settings and
# compares its printed findings, one per line, with `expected` ("" for a pass).
function(check_case name folder expected)
  set(stamp ${WORK_DIR}/${name}.stamp)
  file(REMOVE ${stamp})
  set(defines "")
  foreach(arg ${ARGN})
    list(APPEND defines "-D${arg}")
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDIR=${WORK_DIR}/${name}/${folder} -DROOT=${WORK_DIR}/${name}
            -DNAME=${folder} -DSTAMP=${stamp} ${defines}
            -P ${SOURCE_DIR}/cmake/check_includes.cmake
    RESULT_VARIABLE rc ERROR_VARIABLE printed OUTPUT_QUIET)
  # The findings are the lines before CMake's own error report.
  string(REGEX REPLACE "CMake Error at .*$" "" findings "${printed}")
  string(STRIP "${findings}" findings)
  set(ok TRUE)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0 OR NOT EXISTS ${stamp})
      set(ok FALSE)
    endif()
  elseif(rc EQUAL 0 OR EXISTS ${stamp} OR NOT findings STREQUAL expected)
    set(ok FALSE)
  endif()
  if(NOT ok)
    message(NOTICE "FAIL ${name}: exit ${rc}\n--- expected\n${expected}\n--- printed\n${printed}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

# One file of the folder of case `name` (a text with ";" cannot travel in a list of pairs).
function(fixture name path text)
  file(WRITE ${WORK_DIR}/${name}/${path} "${text}")
endfunction()


file(REMOVE_RECURSE ${WORK_DIR})
fixture(layer_ok src/cache/a.cpp
  "#include \"cache/a.h\"\n#include \"subsonic/records.h\"\n#include <vector>\n")
fixture(layer_ok src/cache/b.h
  "#include \"a.h\"\n#include \"../cache/a.h\"\n// #include \"../commands/reply.h\"\n")
fixture(layer_ok src/cache/c.cpp "  #  include \"util/log.h\"\nint x[2]; // [\n#include <sqlite3.h>\n")
check_case(layer_ok src/cache "" LAYERS=${layers} REACH=cache,subsonic,util)

# Line numbers count empty lines and lines with the characters CMake's lists treat apart.
fixture(layer_bad src/cache/a.cpp
  "#include \"cache/a.h\"\n\nint v[] = {1;2}; // \\ [\n#include \"../commands/reply.h\"\n")
fixture(layer_bad src/cache/b.cpp "#include <commands/table.h>\n#include \"commands/reply.h\"\n\
#include \"/usr/include/x.h\"\n#include HEADER\n")
check_case(layer_bad src/cache
  "src/cache/a.cpp:4: #include \"../commands/reply.h\" leaves src/cache by a relative path (a header of another folder is named from its include root, \"folder/header.h\")
src/cache/b.cpp:1: #include <commands/table.h>: src/cache (layer 3) may include util (layer 1), subsonic (layer 2), cache (layer 3), not commands (layer 6)
src/cache/b.cpp:2: #include \"commands/reply.h\": src/cache (layer 3) may include util (layer 1), subsonic (layer 2), cache (layer 3), not commands (layer 6)
src/cache/b.cpp:3: #include \"/usr/include/x.h\" names an absolute path
src/cache/b.cpp:4: #include HEADER: an include by macro cannot be checked"
  LAYERS=${layers} REACH=cache,subsonic,util)

# Tests may climb inside their own tree, never out of it.
fixture(tree tests/unit/library/fixture.h
  "#include \"../cache/cache_fixture.h\"\n#include \"commands/reply.h\"\n")
fixture(tree tests/unit/x_test.cpp "#include \"../../src/cache/upserts.cpp\"\n")
check_case(tree tests
  "tests/unit/x_test.cpp:1: #include \"../../src/cache/upserts.cpp\" leaves tests by a relative path (a header of another folder is named from its include root, \"folder/header.h\")")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
