#include "test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace halvo::testing {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<TestServer> test_server() {
  auto url = env("HALVO_TEST_SERVER_URL");
  auto user = env("HALVO_TEST_SERVER_USER");
  auto password = env("HALVO_TEST_SERVER_PASSWORD");
  if (url && user && password) {
    std::optional<std::filesystem::path> music;
    if (auto dir = env("HALVO_TEST_SERVER_MUSIC")) music = *dir;
    return TestServer{*url, *user, *password, music};
  }
  std::string unset;
  for (const char* name :
       {"HALVO_TEST_SERVER_URL", "HALVO_TEST_SERVER_USER", "HALVO_TEST_SERVER_PASSWORD"}) {
    if (!env(name)) unset += (unset.empty() ? "" : ", ") + std::string(name);
  }
  // The fatal failure or the skip stops the test: gtest runs no body after either in SetUp.
  if (env("HALVO_TEST_SERVER_REQUIRED") == "1") {
    [&] { FAIL() << "no Subsonic test server (" << unset << " not set): it did not start"; }();
  } else {
    [&] {
      GTEST_SKIP() << "no Subsonic test server: " << unset
                   << " not set (scripts/test-server.sh start, then eval \"$(scripts/test-server.sh"
                      " env)\")";
    }();
  }
  return std::nullopt;
}

}  // namespace halvo::testing
