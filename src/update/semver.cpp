/*
 * Parses, orders and prints semantic versions. parse_version peels the text from the right, first
 * build metadata, then the pre-release, and requires exactly three numbers in what is left. The
 * comparison relies on the parser's rule against leading zeros, so a Version filled in by hand
 * must keep to it as well.
 */
#include "update/semver.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace halvo::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero (a lone "0" is fine), within 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  // Overflow is reported through `ec`: 18446744073709551615 is accepted, one more is refused.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Gives at least one part and keeps empty ones: "1..2" yields "1", "" and "2". That is how the
// callers notice a doubled or trailing separator.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Numbers are compared as text, so their length has no limit: "9" is below "10" because it is
// shorter.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // Equal-length digit strings order as numbers; no leading zeros, so longer is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // At least one side is a plain release here. Equal sizes then mean that both are; otherwise the
  // plain one ranks higher, as 0.5.0 does over 0.5.0-beta.
  if (pre_release.empty() || other.pre_release.empty()) {
    return other.pre_release.size() == pre_release.size()
               ? std::strong_ordering::equal
               : (pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less);
  }
  const auto n = std::min(pre_release.size(), other.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifiers(pre_release[i], other.pre_release[i]); c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list wins: "beta.1" is above "beta".
  return pre_release.size() <=> other.pre_release.size();
}

Result<Version> parse_version(std::string_view text) {
  const auto invalid = [&](std::string_view why) {
    return fail(fmt::format("Invalid version \"{}\": {}", text, why));
  };
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);

  Version v;
  // Build metadata must go first because it may contain a dash: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    for (auto part : split(build, '.')) {
      if (!identifier_chars(part)) return invalid("bad build metadata");
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifier, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part.front() == '0')) {
        return invalid("bad pre-release");
      }
      v.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  // The count is tested first, which makes the three index accesses valid.
  if (numbers.size() != 3 || !parse_number(numbers[0], v.major) ||
      !parse_number(numbers[1], v.minor) || !parse_number(numbers[2], v.patch)) {
    return invalid("expected MAJOR.MINOR.PATCH");
  }
  return v;
}

// A leading "v" in the parsed text is not stored and so does not come back.
std::string version_text(const Version& v) {
  auto text = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  for (std::size_t i = 0; i < v.pre_release.size(); ++i) {
    text += (i == 0 ? "-" : ".") + v.pre_release[i];
  }
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

}  // namespace halvo::update
