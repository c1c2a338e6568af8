/*
 * Runs an update in two steps linked by a handle. check fetches the feed, stores a newer release
 * in pending_ and returns its handle in JSON; download_and_install looks the handle up, downloads
 * the package, verifies it and replaces the program file. pending_mutex_ guards the table and the
 * handle counter, while install_mutex_ lets one installation run at a time. The program file is
 * touched only after every check has passed.
 */
#include "update/updater.h"

#include <fmt/format.h>

#include <cstdlib>

#include "update/fetch.h"
#include "update/minisign.h"
#include "update/package.h"
#include "util/json_writer.h"
#include "util/log.h"

namespace halvo::update {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto l = log::get("halvo_lib::update");
  return l;
}

// An unset and an empty variable both leave the present value, so a setting cannot be cleared this
// way.
void take_from_environment(std::string& value, const char* name) {
  const char* set = std::getenv(name);
  if (set != nullptr && *set != '\0') value = set;
}

}  // namespace

Settings settings_from_environment() {
  Settings settings;
  take_from_environment(settings.feed_url, "HALVO_UPDATE_FEED");
  take_from_environment(settings.public_key, "HALVO_UPDATE_PUBKEY");
  take_from_environment(settings.extra_ca_file, "HALVO_UPDATE_CA");
  return settings;
}

Updater::Updater(Settings settings, std::filesystem::path program, Version current,
                 std::filesystem::path package_lists)
    : settings_(std::move(settings)),
      program_(std::move(program)),
      current_(std::move(current)),
      package_lists_(std::move(package_lists)) {}

Result<std::string> Updater::check() {
  FetchOptions options;
  options.extra_ca_file = settings_.extra_ca_file;
  options.max_bytes = kMaxManifestBytes;
  auto manifest = fetch_https(settings_.feed_url, options, "the release feed");
  if (!manifest) return std::unexpected(manifest.error());
  auto release = newer_release(*manifest, current_);
  if (!release) return std::unexpected(release.error());
  // Two layers: the outer result says whether the feed could be read, the inner optional whether
  // it offers something. "null" is the JSON text for no update.
  if (!*release) {
    logger()->info("no release newer than {} in the feed", version_text(current_));
    return std::string("null");
  }
  const auto& offer = **release;
  std::int64_t rid;
  {
    // Taken after the network work and held only for the table, so a slow feed does not block
    // other callers.
    std::lock_guard lock(pending_mutex_);
    rid = next_rid_++;
    pending_.emplace(rid, offer);
  }
  logger()->info("release {} is available", offer.version);
  std::string out;
  util::JsonObject(out)
      .field("rid", rid)
      .field("currentVersion", version_text(current_))
      .field("version", offer.version)
      .field("date", offer.pub_date)
      .field("body", offer.notes)
      .raw("rawJson", offer.manifest_json)  // already compact JSON
      .end();
  return out;
}

Status Updater::download_and_install(std::int64_t rid) {
  Release release;
  {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) {
      return fail(
          fmt::format("No update with the handle {} is pending; check for updates again", rid));
    }
    // Copied so that the lock can be released before the long download. The entry stays in the
    // table, so the same handle can be tried again after a failure.
    release = it->second;
  }
  // Held until the function returns; a second call waits here and then goes through all the steps
  // itself.
  std::lock_guard installing(install_mutex_);

  // Everything that can be judged without the package comes first.
  if (auto ok = check_replaceable(program_, package_lists_); !ok) return ok;
  // The setting is the whole key file in base64, and its key line is base64 again, which
  // parse_public_key decodes.
  auto key_file = minisign::decode_base64(settings_.public_key);
  if (!key_file) return fail("The update public key is not valid: not base64");
  auto key = minisign::parse_public_key(*key_file);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::parse_signature(release.signature);
  if (!signature) return std::unexpected(signature.error());

  FetchOptions options;
  options.extra_ca_file = settings_.extra_ca_file;
  options.max_bytes = kMaxPackageBytes;
  auto package = fetch_https(release.url, options, fmt::format("the release {}", release.version));
  if (!package) return std::unexpected(package.error());
  // Signed is not enough: the package must also be the offered release and a program this
  // computer runs, or the program would not start again.
  Status accepted = minisign::verify(*key, *signature, *package);
  // check_package believes the trusted comment, so it may run only once the signatures have been
  // verified.
  if (accepted) {
    accepted = check_package(*package, release.version, signature->trusted_comment, current_,
                             kPlatformKey);
  }
  if (!accepted) {
    logger()->error("release {} refused: {}", release.version, accepted.error());
    return accepted;
  }
  // The running process goes on with the old code, and current_ stays the same, so check can offer
  // this release again until the program restarts.
  if (auto replaced = replace_program(program_, *package); !replaced) return replaced;
  logger()->info("release {} installed as {}", release.version, program_.string());
  return {};
}

}  // namespace halvo::update
