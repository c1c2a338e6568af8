#pragma once

// Self-update from the signed release feed: `check` reads the feed's manifest and offers a newer
// release under a handle; `download_and_install` downloads that release's package, verifies its
// signature against the configured key before anything is written, and puts it in place of the
// program file. Both block (network and disk): call them off the window's thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "update/install.h"
#include "update/manifest.h"
#include "update/semver.h"
#include "util/result.h"

namespace halvo::update {

inline constexpr const char* kDefaultFeed =
    "https://halvo.invalid/releases/latest/download/latest.json";
// The base64 text of the release key's minisign public key file.
inline constexpr const char* kDefaultPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTREQUEyNjNERkI3ODQwRgpSV1FQaExmZlk2TGFWTE"
    "1K"
    "N3JlMDBOb2pwQUpZbWlRK0FFWmxKWHNuTmR4WnVWUlhCR2V0N3lpYQo=";

inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

struct Settings {
  std::string feed_url = kDefaultFeed;
  std::string public_key = kDefaultPublicKey;
  std::string extra_ca_file;  // trusted besides the system's authorities
};

// The defaults, each replaced by its environment variable when that is set and not empty:
// HALVO_UPDATE_FEED, HALVO_UPDATE_PUBKEY, HALVO_UPDATE_CA.
Settings settings_from_environment();

class Updater {
 public:
  // `program`: the program file on disk; `current`: the running version.
  Updater(Settings settings, std::filesystem::path program, Version current,
          std::filesystem::path package_lists = kPackageListFolder);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // JSON for the page: null when the feed offers nothing newer, else
  // {"rid", "currentVersion", "version", "date", "body", "rawJson"}, where "rid" is the handle
  // that `download_and_install` takes.
  Result<std::string> check();

  // One installation at a time; a second call waits for the first.
  Status download_and_install(std::int64_t rid);

 private:
  const Settings settings_;
  const std::filesystem::path program_;
  const Version current_;
  const std::filesystem::path package_lists_;

  std::mutex pending_mutex_;
  std::map<std::int64_t, Release> pending_;
  std::int64_t next_rid_ = 1;

  std::mutex install_mutex_;
};

}  // namespace halvo::update
