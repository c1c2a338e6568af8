#pragma once

// The program's command table: every command the page may call, one row each (commands/table.h
// says how a row is built).

#include "commands/table.h"

namespace halvo::app {

const commands::CommandTable& command_table();

}  // namespace halvo::app
