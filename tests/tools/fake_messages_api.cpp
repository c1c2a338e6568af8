// The fake Messages API as a program, for the end-to-end tests in the real window:
//
//   fake_messages_api --script replies.json --log requests.json [--key KEY] [--port N]
//
// Prints its base address on the first line of standard output, answers the scripted replies in
// order (strict: refusing what the real service would refuse), rewrites the log with every
// request body received so far after each request, and ends when standard input closes.
//
// A script entry is a model message ({"content": [...], "stop_reason": ..., "usage": {...}}) or
// a raw reply ({"status": N, "body": "text"}).

#include "fake_messages_api.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

void write_log(const std::string& path,
               const std::vector<halvo::testing::MessagesRequest>& requests) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& r : requests) {
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    all.push_back(body.is_discarded() ? nlohmann::json(r.body) : body);
  }
  std::ofstream out(path + ".tmp", std::ios::trunc);
  out << all.dump();
  out.close();
  std::rename((path + ".tmp").c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string script_path = arg(argc, argv, "--script", "");
  const std::string log_path = arg(argc, argv, "--log", "");
  if (script_path.empty() || log_path.empty()) {
    std::cerr << "usage: fake_messages_api --script FILE --log FILE [--key KEY] [--port N]\n";
    return 2;
  }
  std::ifstream in(script_path);
  nlohmann::json script = nlohmann::json::parse(in, nullptr, false);
  if (!script.is_array()) {
    std::cerr << "the script is not a JSON list\n";
    return 2;
  }
  halvo::testing::FakeMessagesApi api(arg(argc, argv, "--key", "sk-ant-test"),
                                      std::stoi(arg(argc, argv, "--port", "0")));
  for (const auto& entry : script) {
    if (entry.contains("status")) {
      api.push({entry["status"].get<int>(), entry.value("body", std::string())});
    } else {
      const auto& usage = entry.value("usage", nlohmann::json::object());
      api.push_message(entry["content"], entry.value("stop_reason", "end_turn"),
                       usage.value("input_tokens", 10), usage.value("output_tokens", 5));
    }
  }
  std::cout << api.base_url() << std::endl;

  std::size_t logged = 0;
  write_log(log_path, {});
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char c;
      if (read(STDIN_FILENO, &c, 1) <= 0) break;
    }
    auto requests = api.requests();
    if (requests.size() != logged) {
      write_log(log_path, requests);
      logged = requests.size();
    }
  }
  return 0;
}
