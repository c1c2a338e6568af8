#pragma once

// A release feed for tests of the self-update: a minisign key pair made on the spot, a test
// certificate authority with a certificate for 127.0.0.1, and an HTTPS server on the loopback
// interface that serves whatever files the test puts at its paths.

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "temp_dir.h"

namespace httplib {
class SSLServer;
}

namespace halvo::testing {

class ReleaseKey {
 public:
  // A fresh Ed25519 key pair with a random key id.
  ReleaseKey();

  // The form the program's setting takes: the base64 text of the public key file.
  std::string public_key_setting() const;

  // The text of a signature file for `data`: "ED" (BLAKE2b-512 hash signed) or, when not
  // `prehashed`, the older "Ed" (the data signed).
  std::string sign(std::string_view data,
                   std::string_view trusted_comment = "timestamp:0\tfile:halvo",
                   bool prehashed = true) const;

  std::array<unsigned char, 8> key_id{};

 private:
  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, 64> secret_key_{};
};

// "latest.json" offering `version` with one platform entry; `signature_file` is base64-encoded
// into it as the feed does.
std::string release_manifest(std::string_view version, std::string_view package_url,
                             std::string_view signature_file,
                             std::string_view platform = "linux-x86_64");

class ReleaseFeed {
 public:
  ReleaseFeed();
  ~ReleaseFeed();
  ReleaseFeed(const ReleaseFeed&) = delete;
  ReleaseFeed& operator=(const ReleaseFeed&) = delete;

  // "https://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  // The PEM file of the authority that signed the server's certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Serves `body` at `path` (404 for paths never put).
  void put(const std::string& path, std::string body);
  void remove(const std::string& path);
  int hits(const std::string& path) const;

 private:
  TempDir dir_{"halvo-feed"};
  std::filesystem::path ca_file_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> hits_;
};

}  // namespace halvo::testing
