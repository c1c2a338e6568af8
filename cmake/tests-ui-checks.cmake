# The page's build checks, run in ui/ with the packages scripts/install-deps.sh installs there:
# the type check of every file (tests included) and the lint (ESLint's and typescript-eslint's
# recommended rules and the React hooks rules; a warning fails it too). Where the page's files
# may import from is held by a test of the page's own suite (ui/floors.test.ts).
if(HALVO_BUILD_HOST AND EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  add_test(NAME ui.typecheck COMMAND npx --no-install tsc --noEmit WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  add_test(NAME ui.lint COMMAND npx --no-install eslint --max-warnings 0 . WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.typecheck ui.lint PROPERTIES LABELS style TIMEOUT 300)
endif()
