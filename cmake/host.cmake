# The desktop window `halvo`: GTK + WebKitGTK, with the page's files compiled in.
#
# When ui/package.json exists, Vite builds ui/ into ui/dist (its packages come from
# scripts/install-deps.sh); otherwise a small stand-in page from src/host/placeholder is served.
# embed_assets compresses every file of that folder with Brotli into a table in the program.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

add_executable(embed_assets src/host/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(HALVO_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  set(HALVO_PAGE_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
  # Every source of the page: the files beside package.json and everything in its folders,
  # leaving out the installed packages and the build output.
  file(GLOB HALVO_UI_TOP CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
  set(HALVO_UI_INPUTS "")
  foreach(entry ${HALVO_UI_TOP})
    get_filename_component(entry_name ${entry} NAME)
    if(entry_name STREQUAL "node_modules" OR entry_name STREQUAL "dist")
      continue()
    endif()
    if(IS_DIRECTORY ${entry})
      file(GLOB_RECURSE entry_files CONFIGURE_DEPENDS ${entry}/*)
      list(APPEND HALVO_UI_INPUTS ${entry_files})
    else()
      list(APPEND HALVO_UI_INPUTS ${entry})
    endif()
  endforeach()
  set(HALVO_PAGE_STAMP ${CMAKE_BINARY_DIR}/generated/ui-dist.stamp)
  add_custom_command(
    OUTPUT ${HALVO_PAGE_STAMP}
    COMMAND npx --no-install vite build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${HALVO_PAGE_STAMP}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
    DEPENDS ${HALVO_UI_INPUTS}
    COMMENT "Building the page with Vite"
    VERBATIM)
  set(HALVO_PAGE_DEPENDS ${HALVO_PAGE_STAMP})
else()
  set(HALVO_PAGE_DIR ${CMAKE_SOURCE_DIR}/src/host/placeholder)
  file(GLOB_RECURSE HALVO_PAGE_DEPENDS CONFIGURE_DEPENDS ${HALVO_PAGE_DIR}/*)
endif()

add_custom_command(
  OUTPUT ${HALVO_EMBEDDED_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_assets ${HALVO_EMBEDDED_CPP} ${HALVO_PAGE_DIR}
  DEPENDS embed_assets ${HALVO_PAGE_DEPENDS}
  COMMENT "Compressing the page's files into the program"
  VERBATIM)

halvo_layer(host SOURCES host.cpp plugins.cpp instance.cpp LINKS halvo_app halvo_update PkgConfig::WEBKIT)
add_executable(halvo src/host/main.cpp ${HALVO_EMBEDDED_CPP})
target_link_libraries(halvo PRIVATE halvo_host PkgConfig::SODIUM)
