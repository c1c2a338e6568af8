#pragma once

// The one road to the user's Subsonic server. Every request carries a fresh salted token (the
// password itself is never sent), is sent once, and ends in the endpoint's payload or in one
// short error text that callers pass on unchanged. All calls are synchronous and run on the
// calling thread; copies of a client share one connection pool and may be used from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "subsonic/album_reply.h"
#include "subsonic/http.h"
#include "subsonic/records.h"
#include "util/result.h"

namespace halvo::subsonic {

// (name, value) pairs of a query, in the order they are handed over.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// How long the client waits and how much it holds. A dead, stalled or trickling server ends a
// request with an error instead of holding its caller for ever, and an endless body ends at a
// cap instead of filling the memory. A slow but steady reply is not cut off.
struct ClientLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::seconds stall_timeout{30};         // API replies and cover images
  std::chrono::seconds stream_stall_timeout{60};  // audio streams
  // API replies and cover images: from `slow_grace` after their first byte on, they must have
  // averaged at least `min_bytes_per_second` (8 kbit/s; a trickle of a few bytes a second fails
  // within a minute). Audio streams have no floor: the player ends a stalled one itself.
  std::chrono::milliseconds slow_grace{20'000};
  uint64_t min_bytes_per_second = 1024;
  uint64_t max_reply_bytes = 256ull << 20;  // an API reply
  uint64_t max_cover_bytes = 10ull << 20;   // a cover image (a real one is rarely over 10 MB)
  uint64_t max_stream_bytes = 2ull << 30;   // an audio stream, held whole in memory
};

// The transfer limits of an API reply or a cover image: the time-outs and the speed floor of
// `client`, and a cap of `max_body_bytes`.
http::Limits reply_limits(const ClientLimits& client, uint64_t max_body_bytes);

struct StreamHead {
  int status = 0;
  std::optional<uint64_t> content_length;
  std::string content_type;  // empty when the reply names none
};

struct CoverArt {
  std::string bytes;
  std::string content_type;  // always begins with "image/"
};

class SubsonicClient {
 public:
  // Trailing slashes of `base_url` are dropped; nothing is validated or sent.
  SubsonicClient(std::string base_url, std::string username, std::string password,
                 ClientLimits limits = {});

  const std::string& base_url() const { return base_url_; }
  const std::string& username() const { return username_; }

  // A fresh authentication set: u, t (token), s (salt), v, c, f.
  QueryPairs auth_params() const;

  // Authenticated addresses, built without sending anything. Every value is form-encoded as in a
  // request's query, so an id cannot add or cut a parameter.
  std::string stream_url(const std::string& id) const;
  std::string cover_art_url(const std::string& id, std::optional<int32_t> size) const;

  // The generic request for replies without a payload (ping and the status-only endpoints).
  Status request(std::string_view endpoint, const QueryPairs& pairs) const;
  // The generic request for replies with a payload under `payload_key`; none when it is absent
  // or null. Defined for the payload records of records.h.
  template <class P>
  Result<std::optional<P>> request(std::string_view endpoint, const QueryPairs& pairs,
                                   std::string_view payload_key) const;

  Status ping() const;
  Status set_rating(const std::string& id, int32_t rating) const;
  // A play reported as made at `at` (sent as `time`, ms since the epoch); without it the server
  // takes the time of the report.
  Status scrobble(const std::string& id,
                  std::optional<std::chrono::system_clock::time_point> at = std::nullopt) const;

  Result<std::vector<Artist>> get_artists() const;
  Result<ArtistDetail> get_artist(const std::string& id) const;
  Result<std::vector<Album>> get_album_list(const std::string& type, int32_t size,
                                            int32_t offset) const;
  Result<AlbumDetail> get_album(const std::string& id) const;
  // The same request for the library walks: the reply checked whole, its songs read when the
  // walk writes them (see AlbumReply). Fails exactly where get_album fails.
  Result<AlbumReply> get_album_reply(const std::string& id) const;
  Result<std::vector<Genre>> get_genres() const;
  Result<std::vector<Song>> get_songs_by_genre(const std::string& genre, int32_t count,
                                               int32_t offset) const;
  Result<SearchResult> search(const std::string& query) const;
  Result<std::vector<PlaylistSummary>> get_playlists() const;
  Result<PlaylistDetail> get_playlist(const std::string& id) const;

  // When the server's reply does not describe the new playlist, it is looked up by name (ASCII
  // letters compared without case) in the server's playlist list.
  Result<PlaylistSummary> create_playlist(const std::string& name) const;
  Status add_to_playlist(const std::string& playlist_id, const std::string& song_id) const;
  // One request that removes every entry at `indexes` (each an index into the list as it was
  // before this request).
  Status remove_from_playlist(const std::string& playlist_id,
                              const std::vector<int32_t>& indexes) const;
  Status rename_playlist(const std::string& playlist_id, const std::string& name) const;
  Status delete_playlist(const std::string& playlist_id) const;

  // Downloads a track's audio on the calling thread. `on_head` is called once when the reply
  // head arrives; `on_chunk` with each piece of the body as it arrives. Either returning false,
  // or `abort` (from any thread), cancels, and the call then succeeds. Fails "Stream error: {}"
  // when the request cannot be sent or no head arrives, or when the body breaks off or passes
  // `max_stream_bytes`. The server's refusal reaches neither callback: a reply in the API's JSON
  // or XML that holds an error fails with the server's text ("Subsonic error {}: {}", "Unknown
  // subsonic error"), and any other reply with a failed status with "HTTP {}".
  Status stream(const std::string& id, const std::function<bool(const StreamHead&)>& on_head,
                const std::function<bool(std::string_view chunk)>& on_chunk,
                http::Abort* abort = nullptr) const;

  Result<CoverArt> get_cover_art(const std::string& id, std::optional<int32_t> size) const;

 private:
  // The payload as request<P> reads it, with the reply's text.
  template <class P>
  Result<std::pair<std::string, std::optional<P>>> request_with_text(
      std::string_view endpoint, const QueryPairs& pairs, std::string_view payload_key) const;
  Result<std::string> fetch_text(std::string_view endpoint, const QueryPairs& pairs) const;
  std::string url_for(std::string_view endpoint, const QueryPairs& pairs) const;
  // A GET of `url` through the client's pool, redirects followed.
  http::Request get(std::string url) const;

  std::string base_url_;
  std::string username_;
  std::string password_;
  ClientLimits limits_;
  std::shared_ptr<http::Pool> pool_;
};

// Whether a request's error text is the server's answer that what it asked about does not exist
// (the Subsonic error code 70, "data not found").
bool says_not_found(std::string_view error);

// Authentication pieces, exposed for tests.
// 12 characters, each uniform over A-Z, a-z, 0-9, from the system's secure random source.
std::string draw_salt();
// Lower-case hex MD5 of the password's bytes followed by the salt's.
std::string make_token(std::string_view password, std::string_view salt);
// application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _ as they are, blank as "+", every other
// byte as %XX (upper-case hex).
std::string form_encode(std::string_view text);
// name=value pairs, each side form-encoded, joined with "&".
std::string encode_query(const QueryPairs& pairs);

}  // namespace halvo::subsonic
