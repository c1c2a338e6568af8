# The page's command client is held against the core's command table
# (ui/base/commandTable.test.ts): every build writes the table to build/command_table.json.
if(TARGET dump_command_table)
  set(HALVO_COMMAND_TABLE_JSON ${CMAKE_BINARY_DIR}/command_table.json)
  add_custom_command(
    OUTPUT ${HALVO_COMMAND_TABLE_JSON}
    COMMAND dump_command_table ${HALVO_COMMAND_TABLE_JSON}
    DEPENDS dump_command_table
    COMMENT "Writing the command table for the page's tests"
    VERBATIM)
  add_custom_target(command_table_json ALL DEPENDS ${HALVO_COMMAND_TABLE_JSON})
endif()
