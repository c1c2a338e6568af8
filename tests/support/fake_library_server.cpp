/*
 * Plays a Subsonic server over HTTP on the local machine, answering from a FakeLibrary that tests
 * can edit while it runs. A request passes through answer(), which calls the test's hook, logs the
 * request, and then lets a custom route, an injected fault or a refusal reply before the library
 * itself does. Playlist writes change the library, so later reads show them. The server's thread
 * and the test share the library, the hook and the logs under one mutex.
 */
#include "fake_library_server.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

namespace halvo::testing::library {
namespace {

using nlohmann::json;

// Subsonic reports failures inside the body, so the HTTP status stays 200; code 70 is its "not
// found" error.
FakeReply not_found(const std::string& what) {
  json body = {{"subsonic-response",
                {{"status", "failed"},
                 {"version", "1.16.1"},
                 {"error", {{"code", 70}, {"message", what + " not found"}}}}}};
  return {200, body.dump()};
}

// A missing parameter and an empty one both read as an empty string; use params.count where the
// difference matters.
std::string param(const httplib::Params& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// For parameters that may be repeated, such as songIdToAdd; equal keys keep the order in which
// they were added.
std::vector<std::string> params_of(const httplib::Params& params, const std::string& key) {
  std::vector<std::string> values;
  for (auto [it, end] = params.equal_range(key); it != end; ++it) values.push_back(it->second);
  return values;
}

// Skips the kAuth parameters, which every call may carry. The rest come sorted by key, so the text
// does not depend on the order sent: "updatePlaylist playlistId=p1 songIdToAdd=s2".
std::string describe_call(const std::string& endpoint, const httplib::Params& params) {
  static const std::set<std::string> kAuth = {"u", "t", "s", "p", "v", "c", "f"};
  std::string out = endpoint;
  for (const auto& [key, value] : params) {
    if (!kAuth.contains(key)) out += " " + key + "=" + value;
  }
  return out;
}

FakeReply refusal_reply(const Refusal& refusal) {
  json body = {{"subsonic-response",
                {{"status", "failed"},
                 {"version", "1.16.1"},
                 {"error", {{"code", refusal.code}, {"message", refusal.message}}}}}};
  return {200, body.dump()};
}

json playlist_summary_json(const FakePlaylist& p) {
  // songCount follows song_ids, even for a playlist whose entry list is left out of getPlaylist.
  return {{"id", p.id},
          {"name", p.name},
          {"songCount", static_cast<int>(p.song_ids.size())},
          {"owner", "alice"},
          {"public", false}};
}

// The playlist writes of a real server; see FakeLibrary.
FakeReply write_playlist(FakeLibrary& lib, const std::string& endpoint,
                         const httplib::Params& params) {
  auto find = [&](const std::string& id) {
    return std::find_if(lib.playlists.begin(), lib.playlists.end(),
                        [&](const FakePlaylist& p) { return p.id == id; });
  };
  if (endpoint == "createPlaylist") {
    // The counter only grows, so after "new1" is deleted the next playlist is still "new2". It
    // starts without songs.
    FakePlaylist p{"new" + std::to_string(++lib.created_playlists), param(params, "name"), {}};
    lib.playlists.push_back(p);
    // Either way the playlist now exists; with the flag off, the client has to find its id by
    // other means, such as getPlaylists.
    return lib.create_answers_playlist ? ok_reply("playlist", playlist_summary_json(p))
                                       : ok_reply("", nullptr);
  }
  if (endpoint == "deletePlaylist") {
    auto it = find(param(params, "id"));
    if (it == lib.playlists.end()) return not_found("Playlist");
    lib.playlists.erase(it);
    return ok_reply("", nullptr);
  }
  // updatePlaylist
  auto it = find(param(params, "playlistId"));
  if (it == lib.playlists.end()) return not_found("Playlist");
  // Changes are gathered in a copy, so an unknown song id refuses the whole update and leaves the
  // playlist as it was.
  std::vector<std::string> songs = it->song_ids;
  for (const auto& id : params_of(params, "songIdToAdd")) {
    if (!lib.find_song(id)) return not_found("Track");
    songs.push_back(id);
  }
  std::set<long> removed;
  for (const auto& index : params_of(params, "songIndexToRemove")) removed.insert(std::stol(index));
  std::vector<std::string> kept;
  // Indexes count in the list after the additions and before any removal: [a, b] with c added and
  // index 1 removed gives [a, c], and removing 0 and 1 from [a, b, c] leaves [c]. Indexes outside
  // the list have no effect.
  for (size_t i = 0; i < songs.size(); ++i) {
    if (!removed.contains(static_cast<long>(i))) kept.push_back(songs[i]);
  }
  it->song_ids = std::move(kept);
  // Tests for presence, so a name that is sent empty still replaces the old one.
  if (params.count("name")) it->name = param(params, "name");
  return ok_reply("", nullptr);
}

}  // namespace

// Songs in albums win over loose songs with the same id. The pointer leads into the library
// itself, so it must not be kept across an edit.
const FakeSong* FakeLibrary::find_song(const std::string& id) const {
  for (const auto& [_, album] : albums) {
    for (const auto& song : album.songs) {
      if (song.id == id) return &song;
    }
  }
  auto it = loose_songs.find(id);
  return it == loose_songs.end() ? nullptr : &it->second;
}

json song_json(const FakeSong& song, const std::string& album_name,
               const std::string& artist_name) {
  json j = {{"id", song.id},
            {"title", song.title},
            {"isDir", false},
            {"track", song.track},
            {"duration", 180},
            {"suffix", "mp3"},
            {"contentType", "audio/mpeg"}};
  // Empty ids and names are left out and not sent as "", so a client meets the fields as missing.
  if (!song.album_id.empty()) j["albumId"] = song.album_id;
  if (!album_name.empty()) j["album"] = album_name;
  if (!song.artist_id.empty()) j["artistId"] = song.artist_id;
  if (!artist_name.empty()) j["artist"] = artist_name;
  if (song.user_rating) j["userRating"] = *song.user_rating;
  return j;
}

json album_json(const FakeAlbum& album, const std::string& artist_name) {
  json j = {{"id", album.id},
            {"name", album.name},
            {"songCount", static_cast<int>(album.songs.size())},
            {"duration", 180 * static_cast<int>(album.songs.size())}};
  if (!album.artist_id.empty()) j["artistId"] = album.artist_id;
  if (!artist_name.empty()) j["artist"] = artist_name;
  if (album.user_rating) j["userRating"] = *album.user_rating;
  return j;
}

FakeReply ok_reply(const std::string& key, json payload) {
  json envelope = {{"status", "ok"}, {"version", "1.16.1"}};
  // With an empty key the payload is ignored and the reply is a bare "ok", as for ping.
  if (!key.empty()) envelope[key] = std::move(payload);
  return {200, json{{"subsonic-response", std::move(envelope)}}.dump()};
}

// Covers a failure told in the body, one told by the HTTP status, a success that is not JSON, and
// a valid "ok" that lacks the expected payload.
FakeReply fault_reply(Fault fault) {
  switch (fault) {
    case Fault::SubsonicError:
      return {200, R"({"subsonic-response":{"status":"failed","version":"1.16.1",)"
                   R"("error":{"code":0,"message":"Injected failure"}}})"};
    case Fault::HttpError:
      return {500, "Internal Server Error", "text/plain"};
    case Fault::Malformed:
      return {200, "<html><body>not a reply</body></html>", "text/html"};
    case Fault::NoPayload:
      return ok_reply("", nullptr);
  }
  return {500, "", "text/plain"};
}

FakeLibraryServer::FakeLibraryServer(FakeLibrary library, FakeRoute route)
    : library_(std::move(library)), route_(std::move(route)) {
  // Accepts both /rest/ping and /rest/ping.view; the first group hands the bare endpoint name to
  // answer().
  server_.Get(R"(/rest/([A-Za-z0-9]+)(\.view)?)",
              [this](const httplib::Request& req, httplib::Response& res) {
                FakeReply reply = answer(req.matches[1], req.params);
                res.status = reply.status;
                res.set_content(reply.body, reply.content_type);
              });
  // Without this every reply written in two pieces waits for the client's delayed ACK (~40 ms).
  server_.set_tcp_nodelay(true);
  // The system picks a free port, so several servers can run side by side. The route is registered
  // before this, and the thread starts only once the port is known.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake library server: cannot bind");
  // The socket listens from here on; requests wait in its backlog until the thread accepts them.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FakeLibraryServer::~FakeLibraryServer() {
  // stop() makes the listening call return, without which the join would wait forever; a thread
  // still joinable when destroyed would end the process.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeLibraryServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// The change runs with the mutex held, so a request is answered from the library before it or
// after it, not from a half-made state.
void FakeLibraryServer::edit(const std::function<void(FakeLibrary&)>& change) {
  std::lock_guard lock(mutex_);
  change(library_);
}

void FakeLibraryServer::on_request(
    std::function<void(const std::string& endpoint, const std::string& id)> hook) {
  std::lock_guard lock(mutex_);
  // Replaces the earlier hook; an empty function turns it off.
  hook_ = std::move(hook);
}

std::vector<std::string> FakeLibraryServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, since the server may append while the caller reads.
  return requests_;
}

std::vector<std::string> FakeLibraryServer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeLibraryServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  calls_.clear();
}

FakeReply FakeLibraryServer::answer(const std::string& endpoint, const httplib::Params& params) {
  const std::string id = param(params, "id");
  std::function<void(const std::string&, const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it can be called after the lock is released, even if on_request replaces it
    // meanwhile.
    hook = hook_;
  }
  // The hook runs unlocked, so it may edit the library or stop the client's side.
  if (hook) hook(endpoint, id);

  std::lock_guard lock(mutex_);
  // Logged before anything can refuse the request, so failed calls are recorded too. requests_
  // holds only endpoint and id, calls_ the parameters as well.
  requests_.push_back(id.empty() ? endpoint : endpoint + " " + id);
  calls_.push_back(describe_call(endpoint, params));
  // A custom route replaces everything below, faults and refusals included, and runs with the
  // mutex held.
  if (route_) return route_(endpoint, params);

  // A fault for this endpoint and id comes before one for the whole endpoint, stored under an
  // empty id.
  for (const auto& key : {std::pair{endpoint, id}, std::pair{endpoint, std::string()}}) {
    if (auto it = library_.faults.find(key); it != library_.faults.end()) {
      return fault_reply(it->second);
    }
  }
  // Checked before the playlist writes, so a refused write changes nothing.
  if (auto it = library_.refusals.find(endpoint); it != library_.refusals.end()) {
    return refusal_reply(it->second);
  }
  if (endpoint == "createPlaylist" || endpoint == "updatePlaylist" ||
      endpoint == "deletePlaylist") {
    return write_playlist(library_, endpoint, params);
  }

  const FakeLibrary& lib = library_;
  // An unknown artist gives an empty name, which album_json and song_json then leave out.
  auto artist_name = [&](const std::string& artist_id) -> std::string {
    for (const auto& a : lib.artists) {
      if (a.id == artist_id) return a.name;
    }
    return {};
  };
  auto album_name = [&](const std::string& album_id) -> std::string {
    auto it = lib.albums.find(album_id);
    return it == lib.albums.end() ? std::string() : it->second.name;
  };
  auto album_entry = [&](const std::string& album_id) -> json {
    auto it = lib.albums.find(album_id);
    // An id that is listed but has no album still gets an entry, named after its id; asking
    // getAlbum for it answers "not found".
    if (it == lib.albums.end()) return json{{"id", album_id}, {"name", album_id}};
    return album_json(it->second, artist_name(it->second.artist_id));
  };

  // setRating is only acknowledged: the library's ratings stay as they are, and a test sees the
  // call in calls().
  if (endpoint == "ping" || endpoint == "setRating") return ok_reply("", nullptr);
  if (endpoint == "getArtists") {
    json list = json::array();
    for (const auto& a : lib.artists) {
      list.push_back(
          {{"id", a.id}, {"name", a.name}, {"albumCount", static_cast<int>(a.album_ids.size())}});
    }
    // All artists go under the single index "#", whatever their first letter.
    return ok_reply("artists", {{"ignoredArticles", "The"},
                                {"index", json::array({{{"name", "#"}, {"artist", list}}})}});
  }
  if (endpoint == "getArtist") {
    for (const auto& a : lib.artists) {
      if (a.id != id) continue;
      json detail = {{"id", a.id},
                     {"name", a.name},
                     {"albumCount", static_cast<int>(a.album_ids.size())},
                     {"coverArt", "ar-" + a.id}};
      // A missing "album" key differs from an empty array, so a client can be tested with both;
      // albumCount still gives the number of ids.
      if (!a.albums_absent) {
        json albums = json::array();
        for (const auto& album_id : a.album_ids) albums.push_back(album_entry(album_id));
        detail["album"] = albums;
      }
      return ok_reply("artist", detail);
    }
    return not_found("Artist");
  }
  if (endpoint == "getAlbum") {
    auto it = lib.albums.find(id);
    if (it == lib.albums.end()) return not_found("Album");
    const FakeAlbum& album = it->second;
    const std::string artist = artist_name(album.artist_id);
    json detail = album_json(album, artist);
    if (!album.songs_absent) {
      json songs = json::array();
      for (const auto& s : album.songs) songs.push_back(song_json(s, album.name, artist));
      detail["song"] = songs;
    }
    return ok_reply("album", detail);
  }
  if (endpoint == "getAlbumList2") {
    json albums = json::array();
    // Other list types get an empty list. Paging parameters are not read, so each request for
    // "newest" gets the full list.
    if (param(params, "type") == "newest") {
      for (const auto& album_id : lib.newest) albums.push_back(album_entry(album_id));
    }
    return ok_reply("albumList2", {{"album", albums}});
  }
  if (endpoint == "getPlaylists") {
    json list = json::array();
    for (const auto& p : lib.playlists) list.push_back(playlist_summary_json(p));
    return ok_reply("playlists", {{"playlist", list}});
  }
  if (endpoint == "getPlaylist") {
    for (const auto& p : lib.playlists) {
      if (p.id != id) continue;
      json detail = playlist_summary_json(p);
      if (!p.entry_absent) {
        json entries = json::array();
        for (const auto& song_id : p.song_ids) {
          if (const FakeSong* s = lib.find_song(song_id)) {
            entries.push_back(song_json(*s, album_name(s->album_id), artist_name(s->artist_id)));
          } else {
            // A song the library does not know still takes its place in the list, so entry
            // positions match the indexes updatePlaylist removes by.
            entries.push_back({{"id", song_id}, {"title", song_id}, {"isDir", false}});
          }
        }
        detail["entry"] = entries;
      }
      return ok_reply("playlist", detail);
    }
    return not_found("Playlist");
  }
  // Endpoints not handled above get a plain HTTP 404, unlike the 200 with an error body for an
  // unknown id.
  return {404, "not found", "text/plain"};
}

}  // namespace halvo::testing::library
