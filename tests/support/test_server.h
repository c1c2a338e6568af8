#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halvo::testing {

// The real Subsonic server of the suites that need one.
struct TestServer {
  std::string url;
  std::string user;
  std::string password;
  // The folder of the server's library, when the suites know it: downloads are compared with
  // its files.
  std::optional<std::filesystem::path> music;
};

// The server that HALVO_TEST_SERVER_URL, _USER and _PASSWORD name (and HALVO_TEST_SERVER_MUSIC,
// its library's folder). Without one the calling test is skipped, saying why; under `make
// test`, which starts the project's own server (HALVO_TEST_SERVER_REQUIRED=1), it fails instead.
// Either way the answer is empty and the caller returns.
std::optional<TestServer> test_server();

}  // namespace halvo::testing
