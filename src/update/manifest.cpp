/*
 * Turns the feed's JSON text into a Release, or into an empty optional when the feed offers
 * nothing newer. The version is read and compared first, and the other fields are looked at only
 * for a newer one. A wrong type anywhere on that path ends in an error text, not an exception,
 * because each value's type is tested before it is extracted.
 */
#include "update/manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "update/minisign.h"
#include "util/json_parse.h"
#include "util/json_writer.h"

namespace halvo::update {
namespace {

using nlohmann::ordered_json;

std::unexpected<std::string> unreadable(std::string_view why) {
  return fail(fmt::format("Could not read the release feed: {}", why));
}

// A missing key and an explicit null both succeed with an empty optional; a value of another type
// fails the whole manifest.
Result<std::optional<std::string>> optional_text(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return unreadable(fmt::format("\"{}\" is not text", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<std::optional<Release>> newer_release(std::string_view manifest_text, const Version& current,
                                             std::string_view platform) {
  const auto parsed = util::parse_json(manifest_text);
  // Only the nesting error keeps the parser's own message; other syntax errors share the text of
  // the next line.
  if (!parsed && parsed.error().too_deep) return unreadable(parsed.error().message);
  if (!parsed || !parsed->is_object()) return unreadable("not a JSON object");
  const ordered_json& manifest = *parsed;

  const auto version_it = manifest.find("version");
  if (version_it == manifest.end() || !version_it->is_string()) {
    return unreadable("no \"version\"");
  }
  const auto version_text = version_it->get<std::string>();
  const auto version = parse_version(version_text);
  if (!version) return unreadable(version.error());
  // Build metadata does not count here: with 0.5.0 running, "v0.5.0" and "0.5.0+2" both end as no
  // update.
  if (*version <= current) return std::optional<Release>{};

  Release release;
  release.version = version_text;
  auto notes = optional_text(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = *notes;
  auto date = optional_text(manifest, "pub_date");
  if (!date) return std::unexpected(date.error());
  release.pub_date = *date;

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return unreadable("no \"platforms\"");
  }
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    // The feed itself is readable in this case, so the message does not blame its format.
    return fail(fmt::format("The release {} has no package for {}", version_text, platform));
  }
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() ||
      !signature->is_string()) {
    return unreadable(fmt::format("the {} entry needs a \"url\" and a \"signature\"", platform));
  }
  release.url = url->get<std::string>();
  // This removes only the outer base64 layer; the four lines inside are checked later by
  // minisign::parse_signature.
  auto signature_text = minisign::decode_base64(signature->get<std::string>());
  if (!signature_text) return unreadable(fmt::format("the {} signature is not base64", platform));
  release.signature = std::move(*signature_text);
  release.manifest_json = util::dump_json(manifest);
  return std::optional<Release>(std::move(release));
}

}  // namespace halvo::update
