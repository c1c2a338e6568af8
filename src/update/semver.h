#pragma once

// Release versions in semantic-versioning form (MAJOR.MINOR.PATCH, an optional pre-release after
// "-", optional build metadata after "+") and their order of precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace halvo::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
  std::string build;                     // after "+"; takes no part in the order

  // Precedence: the three numbers, then a release above any of its pre-releases, then the
  // pre-release identifiers one by one (numbers numerically and below words, words by their
  // bytes, a shorter list below a longer one that it begins).
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// "0.5.0", "0.5.0-beta.1+linux"
std::string version_text(const Version& v);

// A release feed may write the version with a leading "v" ("v0.5.0").
Result<Version> parse_version(std::string_view text);

}  // namespace halvo::update
