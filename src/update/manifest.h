#pragma once

// The release feed's manifest, "latest.json":
//   {"version": "0.5.0", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the
//    signature file>"}, ...}}
// "notes" and "pub_date" may be missing; only this build's platform entry is read.

#include <optional>
#include <string>
#include <string_view>

#include "update/semver.h"
#include "util/result.h"

namespace halvo::update {

// This build's entry in the manifest's "platforms".
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Release {
  std::string version;  // as the manifest writes it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;            // the package for this platform
  std::string signature;      // the signature file's text (decoded from base64)
  std::string manifest_json;  // the whole manifest, as compact JSON
};

// The release that the manifest offers when it is newer than `current`, or nullopt when it is
// not. An unreadable manifest, or a newer release without a usable entry for `platform`, fails.
Result<std::optional<Release>> newer_release(std::string_view manifest_text, const Version& current,
                                             std::string_view platform = kPlatformKey);

}  // namespace halvo::update
