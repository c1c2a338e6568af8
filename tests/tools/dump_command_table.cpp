// Writes the program's command table as JSON, [{"name": ..., "args": [key, ...]}, ...] with the
// argument keys in the order the command takes them, for the page's test that holds its command
// client against it.
//
//   dump_command_table <output file>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/command_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dump_command_table <output file>\n", stderr);
    return 2;
  }
  auto rows = nlohmann::ordered_json::array();
  for (const auto& command : halvo::app::command_table().rows()) {
    rows.push_back({{"name", command.name}, {"args", command.keys}});
  }
  std::ofstream out(argv[1]);
  out << rows.dump(2) << '\n';
  return out ? 0 : 1;
}
