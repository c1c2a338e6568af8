// A release feed over HTTPS on the loopback interface for the end-to-end tests of the update:
//
//   release_feed --package FILE --version VERSION [--signed-by-another-key]
//
// Prints one JSON line with the settings that point the program at it ({"feed", "pubkey",
// "ca"}), then serves "latest.json" and the package until its standard input closes.

#include "release_feed.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  std::string package_file, version;
  bool other_key = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--package") == 0 && i + 1 < argc) {
      package_file = argv[++i];
    } else if (std::strcmp(argv[i], "--version") == 0 && i + 1 < argc) {
      version = argv[++i];
    } else if (std::strcmp(argv[i], "--signed-by-another-key") == 0) {
      other_key = true;
    } else {
      std::cerr
          << "usage: release_feed --package FILE --version VERSION [--signed-by-another-key]\n";
      return 2;
    }
  }
  std::ifstream in(package_file, std::ios::binary);
  if (!in || version.empty()) {
    std::cerr << "release_feed: cannot read " << package_file << "\n";
    return 2;
  }
  const std::string package{std::istreambuf_iterator<char>(in), {}};

  halvo::testing::ReleaseFeed feed;
  halvo::testing::ReleaseKey trusted, other;
  const auto& signer = other_key ? other : trusted;
  feed.put("/download/halvo", package);
  feed.put("/latest.json", halvo::testing::release_manifest(version, feed.url("/download/halvo"),
                                                            signer.sign(package)));
  std::cout << nlohmann::json{{"feed", feed.url("/latest.json")},
                              {"pubkey", trusted.public_key_setting()},
                              {"ca", feed.ca_file().string()}}
                   .dump()
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
