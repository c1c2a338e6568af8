#include <gtest/gtest.h>

#include <map>
#include <string>

#include "util/log.h"

extern char** environ;

namespace {

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    vars[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
  }
  return vars;
}

// The whole unit suite runs in one process, in random order: a test that leaves the
// environment changed fails here, before it changes what the tests after it see.
class EnvironmentKept : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { before_ = environment(); }
  void OnTestEnd(const testing::TestInfo& test) override {
    const auto after = environment();
    if (after == before_) return;
    std::string changed;
    for (const auto& [name, value] : after) {
      auto it = before_.find(name);
      if (it == before_.end() || it->second != value) changed += " " + name;
    }
    for (const auto& [name, value] : before_) {
      if (!after.contains(name)) changed += " " + name;
    }
    ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                  << " left environment variables changed:" << changed;
  }

  std::map<std::string, std::string> before_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The program's own log filter (HALVO_LOG, errors only when unset), as every test finds it.
  halvo::log::init();
  testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentKept);
  return RUN_ALL_TESTS();
}
