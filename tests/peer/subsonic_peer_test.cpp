// The client against a real Subsonic server (see test_server.h). The library's ids change with
// every fresh database, so everything is looked up by name. Where the library's folder is known,
// downloads are compared with its files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "subsonic/client.h"
#include "test_server.h"

namespace halvo::subsonic {
namespace {

// The whole file as raw bytes. A file that cannot be opened gives none, while an empty one gives
// an empty string, so the two stay distinct.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Fixture with a client logged in to the test server. The helpers dereference the client, which
// exists only when SetUp found a server. When a name is not found they record a failure and return
// an empty record, so the calling test goes on.
class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    server = halvo::testing::test_server();
    if (!server) return;
    client.emplace(server->url, server->user, server->password);
  }

  Artist artist_named(const std::string& name) {
    auto artists = client->get_artists();
    // EXPECT and not ASSERT, since a fatal assertion can only stand in a function returning void.
    // The error text is read only when the check fails, so a good result is never asked for its
    // error.
    EXPECT_TRUE(artists.has_value()) << artists.error();
    if (artists) {
      for (const auto& a : *artists)
        if (a.name == name) return a;
    }
    ADD_FAILURE() << "no artist " << name;
    return {};
  }

  // Takes three requests: the artist index for the artist's id, the artist for the album's id, and
  // the album itself, whose record carries the songs. If the last request fails, its error is
  // reported and "no album" after it.
  AlbumDetail album_named(const std::string& artist, const std::string& album) {
    auto detail = client->get_artist(artist_named(artist).id);
    EXPECT_TRUE(detail.has_value()) << detail.error();
    if (detail && detail->album) {
      for (const auto& a : *detail->album) {
        if (a.name != album) continue;
        auto full = client->get_album(a.id);
        EXPECT_TRUE(full.has_value()) << full.error();
        if (full) return *full;
      }
    }
    ADD_FAILURE() << "no album " << album;
    return {};
  }

  // Searches the record it is given and asks the server nothing. To see a change made on the
  // server, the album must be fetched again first.
  Song song_named(const AlbumDetail& album, const std::string& title) {
    if (album.song) {
      for (const auto& s : *album.song)
        if (s.title == title) return s;
    }
    ADD_FAILURE() << "no song " << title;
    return {};
  }

  // None when the library's folder is not known; the tests then skip the comparison with its
  // files.
  std::optional<std::filesystem::path> music_dir() { return server->music; }

  std::optional<halvo::testing::TestServer> server;
  std::optional<SubsonicClient> client;
};

TEST_F(Peer, PingAndTheArtistIndex) {
  ASSERT_TRUE(client->ping().has_value());
  auto artists = client->get_artists();
  ASSERT_TRUE(artists.has_value()) << artists.error();
  std::set<std::string> names;
  for (const auto& a : *artists) names.insert(a.name);
  // Only these three names are required. Further artists in the index do not fail the test.
  for (const char* n : {"Alpha Tones", "Beta Waves", "The Gamma Rays"})
    EXPECT_EQ(names.count(n), 1u) << n;

  // Same address and user, so only the password can cause the refusal.
  SubsonicClient wrong(client->base_url(), client->username(), "not the password");
  EXPECT_EQ(wrong.ping().error(), "Subsonic error 40: Wrong username or password.");
}

TEST_F(Peer, ArtistAlbumAndTracks) {
  auto detail = client->get_artist(artist_named("Alpha Tones").id);
  ASSERT_TRUE(detail.has_value()) << detail.error();
  ASSERT_TRUE(detail->album.has_value());
  std::set<std::string> albums;
  for (const auto& a : *detail->album) albums.insert(a.name);
  // A set, so the order of the albums does not matter, but one too many or too few fails.
  EXPECT_EQ(albums, (std::set<std::string>{"First Light", "Night Drive"}));

  AlbumDetail first = album_named("Alpha Tones", "First Light");
  ASSERT_TRUE(first.song.has_value());
  std::vector<std::string> titles;
  for (const auto& s : *first.song) titles.push_back(s.title);
  // The escapes are the UTF-8 bytes of the two accented letters. Track order counts here, so this
  // is a vector.
  EXPECT_EQ(titles, (std::vector<std::string>{"Dawn", "Morning Haze", "Caf\xC3\xA9 \xC3\x89tude",
                                              "High Noon"}));
  EXPECT_EQ(first.year, 2019);
  EXPECT_EQ(first.genre, "Electronic");
  // The song must point back to the album it was fetched with.
  EXPECT_EQ((*first.song)[0].album_id, first.id);

  // A well-formed id that the server does not know. Only the start of the error is compared, so
  // the rest of its wording may vary.
  EXPECT_TRUE(client->get_artist("00000000-0000-4000-8000-000000000000")
                  .error()
                  .starts_with("Subsonic error 70"));
}

TEST_F(Peer, AlbumListsPage) {
  // Pages of two albums, at offsets 0 and 2. Put together they must give the four names below in
  // order, so an overlap or a gap between the pages would show.
  auto page1 = client->get_album_list("newest", 2, 0);
  auto page2 = client->get_album_list("newest", 2, 2);
  ASSERT_TRUE(page1.has_value()) << page1.error();
  ASSERT_TRUE(page2.has_value()) << page2.error();
  std::vector<std::string> names;
  for (const auto& a : *page1) names.push_back(a.name);
  for (const auto& a : *page2) names.push_back(a.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Night Drive", "Open Field", "First Light", "Still Water"}));
  // An offset past the last album is no error: the answer is an empty list.
  auto past = client->get_album_list("newest", 10, 100);
  ASSERT_TRUE(past.has_value()) << past.error();
  EXPECT_TRUE(past->empty());
  // A list type this server refuses must come back as the server's error and not as an empty list.
  EXPECT_TRUE(client->get_album_list("highest", 10, 0).error().starts_with("Subsonic error "));
}

TEST_F(Peer, GenresAndTheirSongs) {
  auto genres = client->get_genres();
  ASSERT_TRUE(genres.has_value()) << genres.error();
  std::optional<Genre> electronic;
  for (const auto& g : *genres)
    if (g.value == "Electronic") electronic = g;
  ASSERT_TRUE(electronic.has_value());
  // Four songs on one album: the four tracks of First Light.
  EXPECT_EQ(electronic->song_count, 4);
  EXPECT_EQ(electronic->album_count, 1);
  auto songs = client->get_songs_by_genre("Electronic", 50, 0);
  ASSERT_TRUE(songs.has_value()) << songs.error();
  EXPECT_EQ(songs->size(), 4u);
  // Asks for 3 songs from offset 2. Of the 4 there are, 2 remain, so the page comes back short.
  auto page = client->get_songs_by_genre("Electronic", 3, 2);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->size(), 2u);
  // Genre names are matched with their case, and a name that matches nothing gives an empty list,
  // not an error.
  auto none = client->get_songs_by_genre("electronic", 50, 0);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(Peer, Search) {
  auto all = client->search("");
  ASSERT_TRUE(all.has_value()) << all.error();
  ASSERT_TRUE(all->song.has_value());
  // An exact count, so adding or removing a song in the test library means changing it here.
  EXPECT_EQ(all->song->size(), 15u);
  auto alpha = client->search("alpha");
  ASSERT_TRUE(alpha.has_value()) << alpha.error();
  ASSERT_TRUE(alpha->artist.has_value());
  EXPECT_EQ(alpha->artist->at(0).name, "Alpha Tones");
  // The & must be escaped on its way to the server, or it would end the query parameter early. A
  // search without matches leaves the song list absent rather than empty.
  auto nothing = client->search("no such thing & more");
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_FALSE(nothing->song.has_value());
}

TEST_F(Peer, RatingAndScrobble) {
  AlbumDetail still = album_named("Beta Waves", "Still Water");
  Song ripple = song_named(still, "Ripple");
  ASSERT_TRUE(client->set_rating(ripple.id, 4).has_value());
  // The song held in `ripple` is a copy from before the change, so the album is fetched again to
  // read the new rating.
  EXPECT_EQ(song_named(album_named("Beta Waves", "Still Water"), "Ripple").user_rating, 4);
  // Rating 0 takes the rating away again, so the library is left without it.
  ASSERT_TRUE(client->set_rating(ripple.id, 0).has_value());
  // Ratings run from 0 to 5; 99 must come back as an error.
  EXPECT_TRUE(client->set_rating(ripple.id, 99).error().starts_with("Subsonic error 0: "));
  EXPECT_TRUE(client->scrobble(ripple.id).has_value());
  // A play reported later than it was made carries its own time.
  auto earlier =
      client->scrobble(ripple.id, std::chrono::system_clock::now() - std::chrono::hours(3));
  EXPECT_TRUE(earlier.has_value()) << earlier.error();
}

TEST_F(Peer, EveryPlaylistChange) {
  AlbumDetail field = album_named("The Gamma Rays", "Open Field");
  Song meadow = song_named(field, "Meadow");
  Song windbreak = song_named(field, "Windbreak");
  // Process id and clock reading keep the name apart from playlists of other runs. That matters
  // because the new playlist is looked up by its name.
  const std::string name =
      "Halvo Test " + std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());

  // This server answers a bare "ok": the client finds the new playlist by name.
  auto created = client->create_playlist(name);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->name, name);
  EXPECT_EQ(created->color, "default");

  ASSERT_TRUE(client->add_to_playlist(created->id, meadow.id).has_value());
  ASSERT_TRUE(client->add_to_playlist(created->id, windbreak.id).has_value());
  auto two = client->get_playlist(created->id);
  ASSERT_TRUE(two.has_value()) << two.error();
  ASSERT_TRUE(two->entry.has_value());
  ASSERT_EQ(two->entry->size(), 2u);
  // Songs are appended, so the one added first stays first.
  EXPECT_EQ((*two->entry)[0].id, meadow.id);

  // Removal goes by position, counted from 0, and not by song id. Taking out position 0 drops
  // Meadow and leaves Windbreak.
  ASSERT_TRUE(client->remove_from_playlist(created->id, {0}).has_value());
  auto one = client->get_playlist(created->id);
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_EQ(one->entry->size(), 1u);
  EXPECT_EQ((*one->entry)[0].id, windbreak.id);

  // The &, the = and the non-ASCII letter would each damage the name if it were sent without
  // escaping.
  const std::string renamed = name + " & more = \xC3\xBC";
  ASSERT_TRUE(client->rename_playlist(created->id, renamed).has_value());
  auto listed = client->get_playlists();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  bool found = false;
  // Id and new name must be found on the same entry: a rename keeps the id. The |= keeps an
  // earlier match while the loop goes on.
  for (const auto& p : *listed) found |= p.id == created->id && p.name == renamed;
  EXPECT_TRUE(found);

  ASSERT_TRUE(client->delete_playlist(created->id).has_value());
  // Asking for the playlist again proves that it is gone, since the server no longer knows its id.
  EXPECT_EQ(client->get_playlist(created->id).error(), "Subsonic error 70: Playlist not found");
}

TEST_F(Peer, StreamBytesEqualTheFile) {
  // One track after the other: this server may fail two requests for one track at once.
  std::vector<Song> songs = {song_named(album_named("Beta Waves", "Still Water"), "Undertow"),
                             song_named(album_named("Alpha Tones", "First Light"), "Dawn")};
  // Each song is streamed in full before the next is requested. The head is kept for the checks
  // below, and each chunk is copied into `body`, as it is only a view of the bytes.
  for (const Song& song : songs) {
    std::optional<StreamHead> head;
    std::string body;
    auto status = client->stream(
        song.id,
        [&](const StreamHead& h) {
          head = h;
          return true;
        },
        [&](std::string_view chunk) {
          body.append(chunk);
          return true;
        });
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 200);
    // Three sizes must agree: the length announced in the head, the bytes received and the size in
    // the song's record. A record without a size counts as -1, which no body can match.
    EXPECT_EQ(head->content_length, body.size());
    EXPECT_EQ(static_cast<int64_t>(body.size()), song.size.value_or(-1));
    if (auto dir = music_dir(); dir && song.path) {
      // The song's path is taken as relative to the music folder.
      auto file = read_file(*dir / *song.path);
      ASSERT_TRUE(file.has_value()) << (*dir / *song.path);
      // Compared with == inside EXPECT_TRUE, so that a mismatch does not print two whole audio
      // files.
      EXPECT_TRUE(*file == body);
    }
  }
}

TEST_F(Peer, CoverArt) {
  AlbumDetail first = album_named("Alpha Tones", "First Light");
  ASSERT_TRUE(first.cover_art.has_value());
  // Without a size the server must send the picture as it is stored, which is why it can be
  // compared byte by byte with cover.jpg below.
  auto cover = client->get_cover_art(*first.cover_art, std::nullopt);
  ASSERT_TRUE(cover.has_value()) << cover.error();
  EXPECT_TRUE(cover->content_type.starts_with("image/jpeg")) << cover->content_type;
  // Every JPEG file begins with these two bytes.
  EXPECT_TRUE(cover->bytes.starts_with("\xFF\xD8"));
  if (auto dir = music_dir()) {
    auto file = read_file(*dir / "Alpha Tones" / "First Light" / "cover.jpg");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(*file == cover->bytes);
  }
  AlbumDetail night = album_named("Alpha Tones", "Night Drive");
  ASSERT_TRUE(night.cover_art.has_value());
  // At a given size the server may scale the picture and encode it anew. So only the general image
  // type and a body that is not empty are required, with no comparison to a file.
  auto small = client->get_cover_art(*night.cover_art, 100);
  ASSERT_TRUE(small.has_value()) << small.error();
  EXPECT_TRUE(small->content_type.starts_with("image/")) << small->content_type;
  EXPECT_FALSE(small->bytes.empty());
}

}  // namespace
}  // namespace halvo::subsonic
