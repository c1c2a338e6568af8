#pragma once

// A loopback Subsonic server that serves a small library held in memory: artists, their albums,
// the albums' songs, the newest-albums list and playlists, in the server's own JSON shape
// (camelCase keys, payload under "subsonic-response"). Tests change the library between runs,
// make single items fail, and watch the requests as they arrive. Authentication is not checked.

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace halvo::testing::library {

struct FakeSong {
  std::string id;
  std::string title;
  std::string album_id;
  std::string artist_id;
  int32_t track = 1;
  std::optional<int32_t> user_rating;  // none: the reply carries no "userRating"
};

struct FakeAlbum {
  std::string id;
  std::string name;
  std::string artist_id;  // empty: the album names no artist id
  std::vector<FakeSong> songs;
  bool songs_absent = false;  // the album reply carries no "song" list at all
  std::optional<int32_t> user_rating;
};

struct FakeArtist {
  std::string id;
  std::string name;
  std::vector<std::string> album_ids;  // the artist's album list, in order
  bool albums_absent = false;          // the artist reply carries no "album" list at all
};

struct FakePlaylist {
  std::string id;
  std::string name;
  std::vector<std::string> song_ids;  // entries in order, repeats allowed
  bool entry_absent = false;          // the playlist reply carries no "entry" list at all
};

// A Subsonic error answer: the reply's error code and message.
struct Refusal {
  int code = 0;
  std::string message;
};

// How a request that the test marks as failing is answered.
// NoPayload is an "ok" reply that lacks the endpoint's payload.
enum class Fault { SubsonicError, HttpError, Malformed, NoPayload };

struct FakeLibrary {
  std::vector<FakeArtist> artists;
  std::map<std::string, FakeAlbum> albums;      // by id
  std::vector<std::string> newest;              // getAlbumList2 type=newest, in order
  std::vector<FakePlaylist> playlists;          // getPlaylists, in order
  std::map<std::string, FakeSong> loose_songs;  // songs only playlists refer to

  // Requests that fail: by endpoint ("getArtist") and id; an empty id fails every call.
  std::map<std::pair<std::string, std::string>, Fault> faults;
  // Endpoints whose every call is refused with this error.
  std::map<std::string, Refusal> refusals;

  // Playlist writes are answered as a real server does: createPlaylist ("name") appends a
  // playlist with the next id "new1", "new2", ...; updatePlaylist ("playlistId", then "name",
  // any number of "songIdToAdd" and "songIndexToRemove") applies the additions before the
  // removals, keeps repeated tracks and ignores indexes out of range; deletePlaylist ("id").
  // An unknown playlist or song is refused with error 70 and changes nothing.
  bool create_answers_playlist = true;  // false: a bare "ok", as some servers answer
  int created_playlists = 0;

  const FakeSong* find_song(const std::string& id) const;
};

// Answers one request: the endpoint without ".view" and the query parameters.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};
using FakeRoute = std::function<FakeReply(const std::string& endpoint, const httplib::Params&)>;

// The server's JSON for the library's records, shared with routes that build replies themselves.
nlohmann::json song_json(const FakeSong& song, const std::string& album_name,
                         const std::string& artist_name);
nlohmann::json album_json(const FakeAlbum& album, const std::string& artist_name);
FakeReply ok_reply(const std::string& key, nlohmann::json payload);
FakeReply fault_reply(Fault fault);

class FakeLibraryServer {
 public:
  // Serves `library`; `route` (optional) answers instead of it, e.g. for a generated library.
  explicit FakeLibraryServer(FakeLibrary library = {}, FakeRoute route = {});
  ~FakeLibraryServer();
  FakeLibraryServer(const FakeLibraryServer&) = delete;
  FakeLibraryServer& operator=(const FakeLibraryServer&) = delete;

  std::string base_url() const;

  // Changes the library under the server's lock.
  void edit(const std::function<void(FakeLibrary&)>& change);

  // Called on the server's thread before each request is answered, with the endpoint and "id".
  void on_request(std::function<void(const std::string& endpoint, const std::string& id)> hook);

  // The requests answered so far, as "endpoint id" (or "endpoint" without an id).
  std::vector<std::string> requests() const;
  // The same requests with every parameter but the authentication ones, as
  // "endpoint key=value key=value" in key order (a repeated key's values in sent order).
  std::vector<std::string> calls() const;
  void clear_requests();

 private:
  FakeReply answer(const std::string& endpoint, const httplib::Params& params);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  FakeLibrary library_;
  FakeRoute route_;
  std::function<void(const std::string&, const std::string&)> hook_;
  std::vector<std::string> requests_;
  std::vector<std::string> calls_;
};

}  // namespace halvo::testing::library
