# Figures of covers in the real window against a loopback server that pads every cover with tens
# of megabytes (tests/e2e/cover_tests.py): the peak memory of the program and of the web process,
# and what the covers folder holds. Figures: build/artifacts/e2e/fat_covers_memory/figures.json.
if(TARGET halvo AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/rig.py)
  halvo_e2e_tests(cover_tests.py TIMEOUT 400 CASES fat_covers_memory)
endif()
