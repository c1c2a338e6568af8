/*
 * Turns the text of a server reply into a SubsonicEnvelope. For JSON, parse_response runs one
 * Reader over the text: read_response unwraps the outer object or array, read_envelope takes the
 * fields inside, and the payload goes to the reader of its own record type. A failure at any depth
 * travels up as a thrown ReadError and becomes a failed Result in parse_response. The XML path
 * shares none of this: parse_xml_status searches the text for two start tags and reads their
 * attributes.
 */
#include "subsonic/envelope.h"

#include <charconv>
#include <map>

#include "subsonic/album_reply.h"
#include "subsonic/record_io.h"
#include "subsonic/records.h"
#include "util/text.h"

namespace halvo::subsonic {
namespace io {
namespace {

constexpr RecordLayout<SubsonicError, 2> kSubsonicError{
    "struct SubsonicError",
    {field<&SubsonicError::code>("code"), field<&SubsonicError::message>("message")}};

}  // namespace

template <>
SubsonicError read_record<SubsonicError>(Reader& r) {
  return read_with(r, kSubsonicError);
}

namespace {

// Fields may come in any order, so presence is tracked in flags and judged after the loop. The
// flags are needed beside the values: `"error": null` leaves env.error empty, yet a second `error`
// must still fail as a duplicate. The code counts on r.fail and type_error not returning.
template <class P>
SubsonicEnvelope<P> read_envelope(Reader& r, std::string_view payload_key) {
  if (r.peek() != Kind::Object) type_error(r, "struct SubsonicEnvelope");
  SubsonicEnvelope<P> env;
  bool seen_status = false, seen_version = false, seen_error = false, seen_payload = false;
  auto once = [&](bool& seen, std::string_view name) {
    if (seen) r.fail(fmt::format("duplicate field `{}`", name));
    seen = true;
  };
  // With NoPayload the key comparison is switched off, so a key equal to `payload_key` is skipped
  // like an unknown one, and no reader for NoPayload has to exist.
  constexpr bool kHasPayload = !std::is_same_v<P, NoPayload>;
  r.begin_object();
  std::string_view key;
  while (r.next_key(key)) {
    if (key == "status") {
      once(seen_status, "status");
      env.status = Io<std::string>::read(r);
    } else if (key == "version") {
      once(seen_version, "version");
      env.version = Io<std::string>::read(r);
    } else if (key == "error") {
      once(seen_error, "error");
      env.error = Io<std::optional<SubsonicError>>::read(r);
    } else if (kHasPayload && key == payload_key) {
      once(seen_payload, payload_key);
      if constexpr (kHasPayload) env.payload = Io<std::optional<P>>::read(r);
    } else {
      // The value has to be consumed even though it is not wanted, or the next next_key would not
      // stand at a key.
      r.skip_value();
    }
  }
  // Only presence is required here; whether the status reports success is left to the caller. A
  // missing error or payload is no failure.
  if (!seen_status) r.fail("missing field `status`");
  if (!seen_version) r.fail("missing field `version`");
  return env;
}

// Accepts {"subsonic-response": {...}} or [{...}], where the array's one element is the envelope
// itself, without the key.
template <class P>
SubsonicEnvelope<P> read_response(Reader& r, std::string_view payload_key) {
  constexpr std::string_view kName = "struct SubsonicResponse";
  Kind kind = r.peek();
  if (kind == Kind::Object) {
    std::optional<SubsonicEnvelope<P>> env;
    r.begin_object();
    std::string_view key;
    while (r.next_key(key)) {
      if (key != "subsonic-response") {
        r.skip_value();
        continue;
      }
      // Tested before the second envelope is read, so a repeated key fails the reply instead of
      // replacing the first one.
      if (env) r.fail("duplicate field `subsonic-response`");
      env = read_envelope<P>(r, payload_key);
    }
    if (!env) r.fail("missing field `subsonic-response`");
    return std::move(*env);
  }
  if (kind == Kind::Array) {
    r.begin_array();
    if (!r.next_element())
      r.fail(fmt::format("invalid length 0, expected {}", length_text(kName, 1)));
    SubsonicEnvelope<P> env = read_envelope<P>(r, payload_key);
    // Surplus elements are counted to the end so that the message gives the real length: for an
    // envelope followed by two more values, count goes 1, 2, 3 and the text says "invalid length
    // 3".
    if (r.next_element()) {
      std::size_t count = 1;
      do {
        r.skip_value();
        ++count;
      } while (r.next_element());
      r.fail(fmt::format("invalid length {}, expected {}", count, length_text(kName, 1)));
    }
    return env;
  }
  type_error(r, kName);
}

}  // namespace
}  // namespace io

template <class P>
Result<SubsonicEnvelope<P>> parse_response(std::string_view text, std::string_view payload_key) {
  try {
    json::Reader reader(text);
    SubsonicEnvelope<P> env = io::read_response<P>(reader, payload_key);
    // Text left over after a well-formed reply fails it too, so the envelope is returned only when
    // the whole input was used.
    reader.expect_end();
    return env;
  } catch (const json::ReadError& e) {
    return fail(e.message);
  }
}

namespace {

// The character entities of XML, named and numeric; an unknown one stays as written.
std::string xml_unescape(std::string_view text) {
  static const std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In "AT&amp;T" the '&' is at 2 and the ';' at 6, so the name is "amp"; '&' is written and i
    // moves to 6, from where the loop steps on to the last T.
    const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out += text[i];
      continue;
    }
    const std::string_view name = text.substr(i + 1, end - i - 1);
    bool known = false;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      const auto [ptr, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // The digits must be used up and give a valid code point: "#x41" is 65 and becomes "A",
      // while "#12a", zero, a surrogate, an overflow or a value above 0x10FFFF leaves the entity
      // as written.
      if (ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty() && cp > 0 &&
          cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        util::append_utf8(out, static_cast<char32_t>(cp));
        known = true;
      }
    } else {
      for (const auto& [entity, c] : kNamed) {
        if (name == entity) {
          out += c;
          known = true;
        }
      }
    }
    // Only the '&' is copied and the scan goes on right behind it, since the ';' found may belong
    // to a later entity: in "a & b &lt;" the first '&' stays and "&lt;" is still decoded.
    if (!known) {
      out += text[i];
      continue;
    }
    i = end;
  }
  return out;
}

// The attributes of the element `name` at its first start tag in `text`, from `from` on; none
// when there is no such tag or it is cut off.
std::optional<std::map<std::string, std::string, std::less<>>> xml_attributes(
    std::string_view text, std::string_view name, std::size_t from = 0) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = text.find(open, from); at != std::string_view::npos;
       at = text.find(open, at + 1)) {
    std::size_t i = at + open.size();
    if (i >= text.size() || !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                              text[i] == '\r' || text[i] == '/' || text[i] == '>')) {
      continue;  // another element whose name begins the same way
    }
    std::map<std::string, std::string, std::less<>> attributes;
    for (;;) {
      i = text.find_first_not_of(" \t\r\n", i);
      if (i == std::string_view::npos) return std::nullopt;
      if (text[i] == '/' || text[i] == '>') return attributes;
      const std::size_t eq = text.find('=', i);
      if (eq == std::string_view::npos) return std::nullopt;
      std::string_view key = text.substr(i, eq - i);
      // Cuts blanks between the name and '=', so `code = "70"` gives the key "code".
      key = key.substr(0, key.find_first_of(" \t\r\n"));
      const std::size_t quote = text.find_first_not_of(" \t\r\n", eq + 1);
      if (quote == std::string_view::npos || (text[quote] != '"' && text[quote] != '\'')) {
        return std::nullopt;
      }
      // The value ends at the same kind of quote that opened it, so the other kind may occur
      // inside. The search runs on the raw text, before unescaping, so an escaped quote cannot end
      // the value.
      const std::size_t close = text.find(text[quote], quote + 1);
      if (close == std::string_view::npos) return std::nullopt;
      // emplace keeps the first value when an attribute is repeated.
      attributes.emplace(std::string(key), xml_unescape(text.substr(quote + 1, close - quote - 1)));
      i = close + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SubsonicEnvelope<NoPayload>> parse_xml_status(std::string_view text) {
  const auto root = xml_attributes(text, "subsonic-response");
  if (!root) return std::nullopt;
  const auto status = root->find("status");
  if (status == root->end()) return std::nullopt;
  SubsonicEnvelope<NoPayload> env;
  env.status = status->second;
  // The search starts at the root element, so an `<error` in front of it is not taken for the
  // reply's. The error is read whatever the status says.
  if (const auto error = xml_attributes(text, "error", text.find("<subsonic-response"))) {
    SubsonicError e;
    if (const auto code = error->find("code"); code != error->end()) {
      // The result is ignored on purpose: from_chars leaves the code at 0 when the text is no
      // number or does not fit.
      const std::string& digits = code->second;
      (void)std::from_chars(digits.data(), digits.data() + digits.size(), e.code);
    }
    if (const auto message = error->find("message"); message != error->end()) {
      e.message = message->second;
    }
    env.error = std::move(e);
  }
  return env;
}

// The template is defined in this source file, so other files can link only against the payload
// types instantiated here. A new payload record needs its own line.
template Result<SubsonicEnvelope<NoPayload>> parse_response<NoPayload>(std::string_view,
                                                                       std::string_view);
template Result<SubsonicEnvelope<ArtistsContainer>> parse_response<ArtistsContainer>(
    std::string_view, std::string_view);
template Result<SubsonicEnvelope<ArtistDetail>> parse_response<ArtistDetail>(std::string_view,
                                                                             std::string_view);
template Result<SubsonicEnvelope<AlbumListContainer>> parse_response<AlbumListContainer>(
    std::string_view, std::string_view);
template Result<SubsonicEnvelope<AlbumDetail>> parse_response<AlbumDetail>(std::string_view,
                                                                           std::string_view);
template Result<SubsonicEnvelope<AlbumOutline>> parse_response<AlbumOutline>(std::string_view,
                                                                             std::string_view);
template Result<SubsonicEnvelope<GenresContainer>> parse_response<GenresContainer>(
    std::string_view, std::string_view);
template Result<SubsonicEnvelope<SongsByGenreContainer>> parse_response<SongsByGenreContainer>(
    std::string_view, std::string_view);
template Result<SubsonicEnvelope<SearchResult>> parse_response<SearchResult>(std::string_view,
                                                                             std::string_view);
template Result<SubsonicEnvelope<PlaylistsListContainer>> parse_response<PlaylistsListContainer>(
    std::string_view, std::string_view);
template Result<SubsonicEnvelope<PlaylistDetail>> parse_response<PlaylistDetail>(std::string_view,
                                                                                 std::string_view);
template Result<SubsonicEnvelope<PlaylistSummary>> parse_response<PlaylistSummary>(
    std::string_view, std::string_view);

}  // namespace halvo::subsonic
