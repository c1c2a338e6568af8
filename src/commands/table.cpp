/*
 * Finds a command by name through an index of pointers into rows_, answering null for an unknown
 * name.
 */
#include "commands/table.h"

namespace halvo::commands {

CommandTable::CommandTable(std::vector<Command> rows) : rows_(std::move(rows)) {
  for (const auto& row : rows_) by_name_.emplace(row.name, &row);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

}  // namespace halvo::commands
