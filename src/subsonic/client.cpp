/*
 * Talks to a Subsonic server over HTTP. A call builds a URL signed with a fresh salt and an MD5
 * token, fetches the reply, turns it into UTF-8 text and parses the envelope into a payload. The
 * plain operations go through request, which rests on request_with_text and fetch_text; a failure
 * at any of these steps comes back as an error text. Streams and cover art skip that path: they
 * take the body chunk by chunk from http::transfer and judge the reply by its status and content
 * type first.
 */
#include "subsonic/client.h"

#include <fmt/core.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <mutex>

#include "subsonic/envelope.h"
#include "subsonic/http.h"
#include "util/log.h"
#include "util/text.h"

namespace halvo::subsonic {
namespace {

constexpr std::string_view kProtocolVersion = "1.16.1";
constexpr std::string_view kClientName = "halvo";
constexpr std::size_t kSaltLength = 12;
constexpr std::size_t kLoggedBodyBytes = 500;
constexpr std::size_t kQuotedBodyBytes = 200;
// A stream reply that may be the server's refusal rather than audio is read this far before it
// is taken for something else: error replies are a few hundred bytes.
constexpr std::size_t kRefusalBytes = 64 * 1024;

// Whichever thread signs first runs sodium_init; call_once makes the others wait until it has
// finished. It has to come before the first random draw.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no secure random source: nothing can be signed
  });
}

// The reply body as text: from the character set that the Content-Type names, UTF-8 when it
// names none or one not known here; bytes that do not decode are replaced.
std::string decode_body(std::string body, const std::optional<std::string>& content_type) {
  // Windows-1252 departs from Latin-1 only in bytes 0x80 to 0x9F, hence 32 entries. The five bytes
  // without a character there (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their own value.
  static constexpr char16_t kCp1252High[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  bool single_byte = false;
  if (content_type) {
    const std::string lower = util::ascii_lower(*content_type);
    std::size_t p = lower.find("charset=");
    if (p != std::string::npos) {
      // The label starts after the 8 characters of `charset=` and ends at a semicolon, space or
      // tab; without one, find_first_of answers npos and substr keeps the rest. Quotes come off
      // next, so `charset="latin1"; x=1` gives latin1.
      std::string_view label = std::string_view(lower).substr(p + 8);
      label = label.substr(0, label.find_first_of("; \t"));
      if (label.size() >= 2 && label.front() == '"' && label.back() == '"')
        label = label.substr(1, label.size() - 2);
      // ASCII and Latin-1 labels are read as Windows-1252 too: it agrees with ASCII below 0x80 and
      // has printable characters where Latin-1 has control codes.
      for (std::string_view known : {"iso-8859-1", "latin1", "l1", "us-ascii", "ascii",
                                     "windows-1252", "cp1252", "iso8859-1", "iso_8859-1"}) {
        if (label == known) single_byte = true;
      }
    }
  }
  if (!single_byte) {
    if (util::is_valid_utf8(body)) return body;
    return util::to_valid_utf8(body);
  }
  std::string out;
  out.reserve(body.size());
  for (unsigned char c : body) {
    // Byte 0x93 takes entry 0x13 and becomes 0x201C; byte 0xE9 lies outside the table and is its
    // own code point, written as two UTF-8 bytes.
    const char32_t cp = c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
    util::append_utf8(out, cp);
  }
  return out;
}

// The API's error code for requested data that does not exist.
constexpr int32_t kDataNotFound = 70;

// Both the errors made here and the prefix that says_not_found looks for come from this function,
// so a change of wording keeps them matched.
std::string subsonic_error(int32_t code, std::string_view message) {
  return fmt::format("Subsonic error {}: {}", code, message);
}

// Only the exact status "ok" passes. A failed envelope without an error object still fails, with a
// fixed text.
template <class P>
Status check_status(const SubsonicEnvelope<P>& env) {
  if (env.status == "ok") return {};
  if (env.error) return fail(subsonic_error(env.error->code, env.error->message));
  return fail("Unknown subsonic error");
}

// Whether a reply of this type is one of the API's own (JSON or XML) rather than audio.
bool is_api_reply_type(std::string_view content_type) {
  // Parameters are cut off first, then the white space around the type: `Application/JSON ;
  // charset=utf-8` is compared as application/json.
  const std::string type = util::ascii_lower(content_type.substr(0, content_type.find(';')));
  const std::string_view t = util::trim_white_space(type);
  return t == "application/json" || t == "text/json" || t == "application/xml" || t == "text/xml" ||
         t.ends_with("+json") || t.ends_with("+xml");
}

// The server's own error in a reply body, JSON or XML, in the client's usual texts; none when the
// body is no failed reply.
std::optional<std::string> refusal_in(const std::string& body, std::string_view content_type) {
  const std::string text = decode_body(body, std::string(content_type));
  // A body that parses as JSON settles the answer: with status "ok" it is no refusal, and XML is
  // not tried.
  if (auto env = parse_response<NoPayload>(text, {})) {
    if (auto ok = check_status(*env); !ok) return ok.error();
    return std::nullopt;
  }
  if (auto env = parse_xml_status(text)) {
    if (auto ok = check_status(*env); !ok) return ok.error();
  }
  return std::nullopt;
}

}  // namespace

// Compares only the start, "Subsonic error 70: ", so the server's own message does not matter and
// the colon keeps a code such as 700 out. It works only while nothing is put in front of the error
// text on its way here.
bool says_not_found(std::string_view error) {
  return error.starts_with(subsonic_error(kDataNotFound, ""));
}

std::string draw_salt() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  sodium_ready();
  std::string salt;
  salt.reserve(kSaltLength);
  // A rejected draw adds nothing, so the loop runs until all 12 letters are there, about 12.4
  // draws on average (12 × 64 / 62).
  while (salt.size() < kSaltLength) {
    // The top six bits of a 32-bit draw; 62 and 63 are drawn again so each letter is uniform.
    uint32_t v = randombytes_random() >> 26;
    if (v < kAlphabet.size()) salt.push_back(kAlphabet[v]);
  }
  return salt;
}

// The token is the MD5 of the password followed directly by the salt, in lower-case hex: 16 digest
// bytes give 32 characters. The server repeats the same sum, so the order of the two parts must
// stay.
std::string make_token(std::string_view password, std::string_view salt) {
  std::string input;
  // With the full length reserved, the appends do not reallocate; a reallocation would leave a
  // copy of the password in freed memory that the wipe below does not reach.
  input.reserve(password.size() + salt.size());
  input.append(password);
  input.append(salt);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0xA7 becomes "a7".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  // A plain memset just before the string dies could be optimised away; OPENSSL_cleanse is made
  // not to be.
  OPENSSL_cleanse(input.data(), input.size());
  return hex;
}

// Encodes byte by byte in the HTML form style: a space becomes `+` rather than `%20`, and a
// two-byte UTF-8 letter becomes two escapes, as in `%C3%A9`. The loop variable must be unsigned,
// since a negative char would index outside kHex.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Keeps the order and the repeats of the pairs: id = "a b" and v = "1" give `id=a+b&v=1`. No pairs
// give an empty string.
std::string encode_query(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(name);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

// Trailing slashes are dropped because every URL is built by adding `/rest/...`; a base ending in
// `music//` is kept as ending in `music`.
SubsonicClient::SubsonicClient(std::string base_url, std::string username, std::string password,
                               ClientLimits limits)
    : base_url_(std::move(base_url)),
      username_(std::move(username)),
      password_(std::move(password)),
      limits_(limits),
      pool_(std::make_shared<http::Pool>()) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

// Each call draws a new salt, so two URLs for the same item differ and a URL cannot serve as a
// cache key. The password itself is not among the pairs, only the token made from it.
QueryPairs SubsonicClient::auth_params() const {
  std::string salt = draw_salt();
  // The token needs the salt, so it is made before the salt is moved into the list.
  std::string token = make_token(password_, salt);
  return {{"u", username_},
          {"t", std::move(token)},
          {"s", std::move(salt)},
          {"v", std::string(kProtocolVersion)},
          {"c", std::string(kClientName)},
          {"f", "json"}};
}

// The URL carries its own sign-in in the query, so a player can open it without adding headers.
std::string SubsonicClient::stream_url(const std::string& id) const {
  return fmt::format("{}/rest/stream?id={}&{}", base_url_, form_encode(id),
                     encode_query(auth_params()));
}

// Without a size the parameter is left out altogether, not sent empty.
std::string SubsonicClient::cover_art_url(const std::string& id,
                                          std::optional<int32_t> size) const {
  std::string size_part = size ? fmt::format("&size={}", *size) : std::string();
  return fmt::format("{}/rest/getCoverArt?id={}&{}{}", base_url_, form_encode(id),
                     encode_query(auth_params()), size_part);
}

// Limits for replies that are collected whole: both timeouts, the speed floor and the size cap
// that the caller picks. stream() builds its own instead, with another stall timeout, and leaves
// the speed floor at the default of http::Limits.
http::Limits reply_limits(const ClientLimits& client, uint64_t max_body_bytes) {
  http::Limits limits{client.connect_timeout, client.stall_timeout};
  limits.slow_grace = client.slow_grace;
  limits.min_bytes_per_second = client.min_bytes_per_second;
  limits.max_body_bytes = max_body_bytes;
  return limits;
}

std::string SubsonicClient::url_for(std::string_view endpoint, const QueryPairs& pairs) const {
  QueryPairs query = auth_params();
  // An operation's parameter replaces an authentication one of the same name; its own
  // parameters may repeat a name (one removal index each, say) and are all sent.
  const auto auth_end = static_cast<std::ptrdiff_t>(query.size());
  for (const auto& pair : pairs) {
    // The search ends at auth_end, so a pair appended by this loop is not matched by a later one.
    // The end is kept as an offset and not as an iterator, because push_back may move the storage.
    auto same = std::find_if(query.begin(), query.begin() + auth_end,
                             [&](const auto& p) { return p.first == pair.first; });
    if (same != query.begin() + auth_end) {
      same->second = pair.second;
    } else {
      query.push_back(pair);
    }
  }
  return fmt::format("{}/rest/{}?{}", base_url_, endpoint, encode_query(query));
}

// The request holds a bare pointer to the pool, so the pool's owner must live until the transfer
// ends. The callers here use the request up within one call.
http::Request SubsonicClient::get(std::string url) const {
  http::Request request;
  request.url = std::move(url);
  request.follow_redirects = true;
  request.pool = pool_.get();
  return request;
}

Result<std::string> SubsonicClient::fetch_text(std::string_view endpoint,
                                               const QueryPairs& pairs) const {
  // The body of a failed status is not read.
  http::Reply reply =
      http::fetch(get(url_for(endpoint, pairs)), reply_limits(limits_, limits_.max_reply_bytes),
                  [](const http::Head& h) { return http::is_success(h.status); });
  const std::optional<http::Head>& head = reply.head;
  // Tested before the outcome: the head callback itself turns down the body of a failed status,
  // and the status tells the user more than a transfer cut short.
  if (head && !http::is_success(head->status))
    return fail(fmt::format("HTTP {}", http::status_text(head->status)));
  if (auto failed = http::failure_text(reply.outcome, "HTTP error", "Response read error"))
    return fail(std::move(*failed));
  std::string text = decode_body(std::move(reply.body), head ? head->content_type : std::nullopt);
  static const auto logger = log::get("halvo_lib::subsonic::client");
  // The level is tested first so that the excerpt is not cut for nothing. The cut falls on a
  // character boundary, which keeps the logged text valid UTF-8.
  if (logger->should_log(spdlog::level::debug)) {
    logger->debug("Subsonic {} response: {}", endpoint,
                  util::cut_at_char_boundary(text, kLoggedBodyBytes));
  }
  return text;
}

// Hands back the text beside the payload, because an AlbumOutline holds a position in it. That
// position counts in the decoded text, not in the bytes that came over the wire.
template <class P>
Result<std::pair<std::string, std::optional<P>>> SubsonicClient::request_with_text(
    std::string_view endpoint, const QueryPairs& pairs, std::string_view payload_key) const {
  auto text = fetch_text(endpoint, pairs);
  if (!text) return fail(std::move(text.error()));
  auto env = parse_response<P>(*text, payload_key);
  if (!env) {
    return fail(fmt::format("JSON parse error: {} (body: {})", env.error(),
                            util::cut_at_char_boundary(*text, kQuotedBodyBytes)));
  }
  // Once this has passed, an empty payload can only belong to a reply with status "ok".
  if (auto ok = check_status(*env); !ok) return fail(std::move(ok.error()));
  return std::pair(std::move(*text), std::move(env->payload));
}

// There are three answers: an error, a payload, or an empty optional for an accepted reply without
// one. What the empty one means is left to the operation: "not found" for a single item, an empty
// list for a listing.
template <class P>
Result<std::optional<P>> SubsonicClient::request(std::string_view endpoint, const QueryPairs& pairs,
                                                 std::string_view payload_key) const {
  auto reply = request_with_text<P>(endpoint, pairs, payload_key);
  if (!reply) return fail(std::move(reply.error()));
  return std::move(reply->second);
}

// For operations where only the status counts.
Status SubsonicClient::request(std::string_view endpoint, const QueryPairs& pairs) const {
  auto payload = request<NoPayload>(endpoint, pairs, {});
  if (!payload) return fail(std::move(payload.error()));
  return {};
}

// The template's body stands in this file, so code elsewhere can link only to the payload types
// listed from here on; a new type used outside needs its own entry. NoPayload is used right above
// and is instantiated by that use.
template Result<std::optional<ArtistsContainer>> SubsonicClient::request<ArtistsContainer>(
    std::string_view, const QueryPairs&, std::string_view) const;
template Result<std::optional<ArtistDetail>> SubsonicClient::request<ArtistDetail>(
    std::string_view, const QueryPairs&, std::string_view) const;
template Result<std::optional<AlbumListContainer>> SubsonicClient::request<AlbumListContainer>(
    std::string_view, const QueryPairs&, std::string_view) const;
template Result<std::optional<AlbumDetail>> SubsonicClient::request<AlbumDetail>(
    std::string_view, const QueryPairs&, std::string_view) const;
template Result<std::optional<GenresContainer>> SubsonicClient::request<GenresContainer>(
    std::string_view, const QueryPairs&, std::string_view) const;
template Result<std::optional<SongsByGenreContainer>>
SubsonicClient::request<SongsByGenreContainer>(std::string_view, const QueryPairs&,
                                               std::string_view) const;
template Result<std::optional<SearchResult>> SubsonicClient::request<SearchResult>(
    std::string_view, const QueryPairs&, std::string_view) const;
template Result<std::optional<PlaylistsListContainer>>
SubsonicClient::request<PlaylistsListContainer>(std::string_view, const QueryPairs&,
                                                std::string_view) const;
template Result<std::optional<PlaylistDetail>> SubsonicClient::request<PlaylistDetail>(
    std::string_view, const QueryPairs&, std::string_view) const;
template Result<std::optional<PlaylistSummary>> SubsonicClient::request<PlaylistSummary>(
    std::string_view, const QueryPairs&, std::string_view) const;

// Success takes a 2xx status, a readable envelope and status "ok", so this tests the server
// address and the credentials in one step.
Status SubsonicClient::ping() const { return request("ping", {}); }

Status SubsonicClient::set_rating(const std::string& id, int32_t rating) const {
  return request("setRating", {{"id", id}, {"rating", std::to_string(rating)}});
}

Status SubsonicClient::scrobble(const std::string& id,
                                std::optional<std::chrono::system_clock::time_point> at) const {
  QueryPairs pairs{{"id", id}};
  if (at) {
    // The API takes milliseconds since the Unix epoch: a play 10 seconds after it is sent as
    // 10000. Without `at` no time is sent.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch());
    pairs.emplace_back("time", std::to_string(ms.count()));
  }
  // Marks a finished play, as opposed to a "now playing" notice.
  pairs.emplace_back("submission", "true");
  return request("scrobble", pairs);
}

// Joins the index groups into one list in the server's order. Groups without artists are skipped,
// and a reply without an index gives an empty list, not an error.
Result<std::vector<Artist>> SubsonicClient::get_artists() const {
  auto payload = request<ArtistsContainer>("getArtists", {}, "artists");
  if (!payload) return fail(std::move(payload.error()));
  std::vector<Artist> artists;
  if (!*payload || !(*payload)->index) return artists;
  for (auto& group : *(*payload)->index) {
    if (!group.artist) continue;
    for (auto& artist : *group.artist) artists.push_back(std::move(artist));
  }
  return artists;
}

Result<ArtistDetail> SubsonicClient::get_artist(const std::string& id) const {
  auto payload = request<ArtistDetail>("getArtist", {{"id", id}}, "artist");
  if (!payload) return fail(std::move(payload.error()));
  // This text has no error code, so says_not_found does not recognise it; it answers true only for
  // the server's own code 70.
  if (!*payload) return fail("Artist not found");
  return std::move(**payload);
}

// Asks for one page: size 100 with offset 200 means the albums 201 to 300. An accepted reply
// without a list gives an empty vector.
Result<std::vector<Album>> SubsonicClient::get_album_list(const std::string& type, int32_t size,
                                                          int32_t offset) const {
  auto payload = request<AlbumListContainer>(
      "getAlbumList2",
      {{"type", type}, {"size", std::to_string(size)}, {"offset", std::to_string(offset)}},
      "albumList2");
  if (!payload) return fail(std::move(payload.error()));
  if (!*payload || !(*payload)->album) return std::vector<Album>{};
  return std::move(*(*payload)->album);
}

Result<AlbumDetail> SubsonicClient::get_album(const std::string& id) const {
  auto payload = request<AlbumDetail>("getAlbum", {{"id", id}}, "album");
  if (!payload) return fail(std::move(payload.error()));
  if (!*payload) return fail("Album not found");
  return std::move(**payload);
}

// The same request as get_album, but the songs stay in the text and are decoded later in batches,
// which keeps a very long album cheap in memory.
Result<AlbumReply> SubsonicClient::get_album_reply(const std::string& id) const {
  auto reply = request_with_text<AlbumOutline>("getAlbum", {{"id", id}}, "album");
  if (!reply) return fail(std::move(reply.error()));
  if (!reply->second) return fail("Album not found");
  // Text and outline must stay a pair: songs_at is a place in exactly this text.
  return AlbumReply(std::move(reply->first), std::move(*reply->second));
}

Result<std::vector<Genre>> SubsonicClient::get_genres() const {
  auto payload = request<GenresContainer>("getGenres", {}, "genres");
  if (!payload) return fail(std::move(payload.error()));
  if (!*payload || !(*payload)->genre) return std::vector<Genre>{};
  return std::move(*(*payload)->genre);
}

// Pages as get_album_list does, with `count` as the page size.
Result<std::vector<Song>> SubsonicClient::get_songs_by_genre(const std::string& genre,
                                                             int32_t count, int32_t offset) const {
  auto payload = request<SongsByGenreContainer>(
      "getSongsByGenre",
      {{"genre", genre}, {"count", std::to_string(count)}, {"offset", std::to_string(offset)}},
      "songsByGenre");
  if (!payload) return fail(std::move(payload.error()));
  if (!*payload || !(*payload)->song) return std::vector<Song>{};
  return std::move(*(*payload)->song);
}

// Sends only the query, so the server's own result counts apply.
Result<SearchResult> SubsonicClient::search(const std::string& query) const {
  auto payload = request<SearchResult>("search3", {{"query", query}}, "searchResult3");
  if (!payload) return fail(std::move(payload.error()));
  if (!*payload)
    return SearchResult{std::vector<Artist>{}, std::vector<Album>{}, std::vector<Song>{}};
  return std::move(**payload);
}

Result<std::vector<PlaylistSummary>> SubsonicClient::get_playlists() const {
  auto payload = request<PlaylistsListContainer>("getPlaylists", {}, "playlists");
  if (!payload) return fail(std::move(payload.error()));
  if (!*payload) return std::vector<PlaylistSummary>{};
  return std::move((*payload)->playlist);
}

Result<PlaylistDetail> SubsonicClient::get_playlist(const std::string& id) const {
  auto payload = request<PlaylistDetail>("getPlaylist", {{"id", id}}, "playlist");
  if (!payload) return fail(std::move(payload.error()));
  if (!*payload) return fail("Playlist not found");
  return std::move(**payload);
}

Result<PlaylistSummary> SubsonicClient::create_playlist(const std::string& name) const {
  auto payload = request<PlaylistSummary>("createPlaylist", {{"name", name}}, "playlist");
  if (!payload) return fail(std::move(payload.error()));
  if (*payload) return std::move(**payload);
  // Some servers answer a bare "ok"; the new playlist is then found by its name.
  auto listed = get_playlists();
  // An error from here on does not mean that nothing was created: the server had already accepted
  // the request.
  if (!listed) return fail(std::move(listed.error()));
  for (auto& playlist : *listed) {
    // Compares without regard to ASCII case and takes the first match in the server's order.
    if (util::ascii_iequal(playlist.name, name)) return std::move(playlist);
  }
  return fail("createPlaylist did not return playlist id");
}

Status SubsonicClient::add_to_playlist(const std::string& playlist_id,
                                       const std::string& song_id) const {
  return request("updatePlaylist", {{"playlistId", playlist_id}, {"songIdToAdd", song_id}});
}

// All positions go in one request, {2, 5} as two songIndexToRemove parameters. Sent one by one,
// the first removal would shift the songs behind it and the later positions would be off.
Status SubsonicClient::remove_from_playlist(const std::string& playlist_id,
                                            const std::vector<int32_t>& indexes) const {
  QueryPairs pairs{{"playlistId", playlist_id}};
  for (const int32_t index : indexes)
    pairs.emplace_back("songIndexToRemove", std::to_string(index));
  return request("updatePlaylist", pairs);
}

Status SubsonicClient::rename_playlist(const std::string& playlist_id,
                                       const std::string& name) const {
  return request("updatePlaylist", {{"playlistId", playlist_id}, {"name", name}});
}

Status SubsonicClient::delete_playlist(const std::string& playlist_id) const {
  return request("deletePlaylist", {{"id", playlist_id}});
}

// While held_head is set, the reply is still undecided and neither callback has seen any of it. It
// is decided either by growing past kRefusalBytes or after the transfer, when the whole held body
// can be read.
Status SubsonicClient::stream(const std::string& id,
                              const std::function<bool(const StreamHead&)>& on_head,
                              const std::function<bool(std::string_view chunk)>& on_chunk,
                              http::Abort* abort) const {
  http::Limits limits{limits_.connect_timeout, limits_.stream_stall_timeout};
  limits.max_body_bytes = limits_.max_stream_bytes;
  // A reply with an error status, or in the API's own JSON or XML, is held here rather than
  // handed on: when it is the server's refusal the stream fails with the server's text, and no
  // decoder ever sees it. One that turns out to be no refusal goes on as any other reply.
  std::optional<StreamHead> held_head;
  std::string held;
  // Emptying held_head first sends later chunks straight to on_chunk, and the exchange leaves
  // `held` empty, so nothing is delivered twice. The head goes out before any bytes; an empty body
  // gives the head alone.
  const auto hand_on = [&]() -> bool {
    const StreamHead head = std::move(*held_head);
    held_head.reset();
    if (!on_head(head)) return false;
    return held.empty() || on_chunk(std::exchange(held, {}));
  };
  http::Outcome outcome = http::transfer(
      get(url_for("stream", {{"id", id}})), limits,
      [&](const http::Head& h) {
        // A missing content type becomes an empty string, which is no API type, so such a reply
        // with a good status goes straight on.
        StreamHead head{h.status, h.content_length, h.content_type.value_or("")};
        if (http::is_success(h.status) && !is_api_reply_type(head.content_type)) {
          return on_head(head);
        }
        held_head = std::move(head);
        return true;
      },
      [&](std::string_view chunk) {
        if (!held_head) return on_chunk(chunk);
        // With 65,000 bytes held, a chunk of 1,000 makes 66,000, over the 65,536 allowed, and the
        // reply counts as too long.
        if (held.size() + chunk.size() <= kRefusalBytes) {
          held.append(chunk);
          return true;
        }
        // Too long for a refusal. A failed status is enough said; anything else is handed on.
        if (!http::is_success(held_head->status)) return false;
        // The new chunk joins the held bytes before they are handed on, so the receiver gets them
        // in order and as one piece.
        held.append(chunk);
        return hand_on();
      },
      abort);
  // Runs before the outcome is read, so the server's own words win over a transfer error, also
  // where the chunk callback broke off a failed reply. After an abort the held part may be
  // incomplete and is not judged.
  if (held_head && !(abort && abort->triggered())) {
    if (auto refused = refusal_in(held, held_head->content_type)) return fail(std::move(*refused));
    if (!http::is_success(held_head->status)) {
      return fail(fmt::format("HTTP {}", http::status_text(held_head->status)));
    }
    // A receiver that wants no more ends the stream here without an error.
    if (!hand_on()) return {};
  }
  if (auto failed = http::failure_text(outcome, "Stream error", "Stream error"))
    return fail(std::move(*failed));
  return {};
}

Result<CoverArt> SubsonicClient::get_cover_art(const std::string& id,
                                               std::optional<int32_t> size) const {
  QueryPairs pairs{{"id", id}};
  if (size) pairs.emplace_back("size", std::to_string(*size));
  // Set when the head callback turns the reply down, and read before the outcome so that the
  // precise reason is the one reported.
  std::optional<std::string> refused;
  CoverArt art;
  http::Outcome outcome = http::transfer(
      get(url_for("getCoverArt", pairs)), reply_limits(limits_, limits_.max_cover_bytes),
      [&](const http::Head& h) {
        if (!http::is_success(h.status)) {
          refused = fmt::format("Cover art HTTP {}", http::status_text(h.status));
          return false;
        }
        // Stands when the server names no type, or one with bytes outside printable ASCII and tab;
        // such a reply then passes the image test below.
        art.content_type = "image/jpeg";
        if (h.content_type) {
          bool printable = true;
          // Unsigned, so that bytes from 0x80 up count as above 126 and not as negative numbers.
          for (unsigned char c : *h.content_type) printable &= c == '\t' || (c >= 32 && c <= 126);
          if (printable) art.content_type = *h.content_type;
        }
        // A server may send its error as JSON with status 200; its type stops it here, before the
        // body could be kept as a picture.
        if (!art.content_type.starts_with("image/")) {
          refused = fmt::format("Cover art returned non-image content-type: {}", art.content_type);
          return false;
        }
        return true;
      },
      [&](std::string_view chunk) {
        // Nothing is counted here: max_cover_bytes in the transfer's limits bounds the growth.
        art.bytes.append(chunk);
        return true;
      });
  if (refused) return fail(std::move(*refused));
  if (auto failed = http::failure_text(outcome, "Cover art error", "Cover art read error"))
    return fail(std::move(*failed));
  return art;
}

}  // namespace halvo::subsonic
