# The start-up benchmark (bench/startup.py): the real program against a bare WebKitGTK window,
# watched from outside through Xvfb's screen file. Its tiny run is part of the suites.
if(TARGET halvo AND HALVO_BUILD_BENCH)
  pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET x11 xdamage)
  add_executable(startup_paint_probe bench/startup/paint_probe.cpp)
  target_link_libraries(startup_paint_probe PRIVATE PkgConfig::XDAMAGE)
  add_executable(startup_bare_view bench/startup/bare_view.cpp)
  target_link_libraries(startup_bare_view PRIVATE PkgConfig::WEBKIT)
  set_target_properties(startup_paint_probe startup_bare_view PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_test(NAME bench_smoke.startup
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/bench/startup.py --build ${CMAKE_BINARY_DIR})
  set_tests_properties(bench_smoke.startup PROPERTIES
    LABELS bench ENVIRONMENT "HALVO_BENCH_SMOKE=1" SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
