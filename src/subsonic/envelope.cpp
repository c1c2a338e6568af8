#include "subsonic/envelope.h"

#include "subsonic/album_reply.h"
#include "subsonic/record_io.h"
#include "subsonic/records.h"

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

template <class P>
SubsonicEnvelope<P> read_envelope(Reader& r, std::string_view payload_key) {
  if (r.peek() != Kind::Object) type_error(r, "struct SubsonicEnvelope");
  SubsonicEnvelope<P> env;
  bool seen_status = false, seen_version = false, seen_error = false, seen_payload = false;
  auto once = [&](bool& seen, std::string_view name) {
    if (seen) r.fail(fmt::format("duplicate field `{}`", name));
    seen = true;
  };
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
      r.skip_value();
    }
  }
  if (!seen_status) r.fail("missing field `status`");
  if (!seen_version) r.fail("missing field `version`");
  return env;
}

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
    reader.expect_end();
    return env;
  } catch (const json::ReadError& e) {
    return fail(e.message);
  }
}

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
