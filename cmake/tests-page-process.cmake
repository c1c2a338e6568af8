# The window when the web process behind its page dies: the page comes back signed in and
# working while the core plays on (tests/e2e/page_process_tests.py), against the real Subsonic
# server. Screenshots before and after: build/artifacts/e2e/<case>/.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(page_process_tests.py TIMEOUT 240 ON_PEER CASES page_comes_back_after_its_process_dies)
endif()
