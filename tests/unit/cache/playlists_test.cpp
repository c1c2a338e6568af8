/*
 * Checks how the cache stores playlists and their members, and what it reads back from them. Tests
 * write through the cache and inspect the tables through raw, a second connection that sees only
 * committed data; raw also plants rows and triggers the cache would not write itself. Playlist
 * rows and membership rows are independent: members may name a playlist without a row or a track
 * that is not cached, and several tests rely on that. Positions are indices counted from 0,
 * possibly with gaps.
 */
#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

using Ids = std::vector<std::string>;

class Playlists : public CacheTest {
 protected:
  // Members of a playlist as "track:position", in position order.
  Ids members(const std::string& playlist) {
    // Shows the stored positions themselves and not just the order, so gaps and renumbering become
    // visible. The playlist id is spliced in unescaped.
    return raw->rows(
        "SELECT track_id || ':' || position FROM playlist_tracks WHERE playlist_id = '" + playlist +
        "' ORDER BY position");
  }
};

TEST_F(Playlists, BulkReplacementWritesServerIndices) {
  ASSERT_TRUE(cache->upsert_playlist_row("p1", "One"));
  ASSERT_TRUE(cache->upsert_playlist_row("p2", "Two"));
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p2", {"keep"}));
  // The first list is there to be replaced: old1 and old2 must vanish rather than mix with the new
  // members, and p2 must keep its own.
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p1", {"old1", "old2"}));
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p1", {"x", "y", "z"}));
  EXPECT_EQ(members("p1"), (Ids{"x:0", "y:1", "z:2"}));
  EXPECT_EQ(members("p2"), (Ids{"keep:0"}));

  // An empty list is a valid replacement and clears the playlist.
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p1", {}));
  EXPECT_EQ(members("p1"), Ids{});
}

// A server playlist may hold one track twice: the first occurrence stays at its own index and
// the rest of the list keeps its real indices, so removals send the server the right entry.
TEST_F(Playlists, RepeatedTrackKeptOnceAtItsFirstIndex) {
  // The repeats of x at 1 and 3 are skipped without closing the gap, so y stays at 2 and z at 4.
  // No row for p1 was written first, so storing members does not require one.
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p1", {"x", "x", "y", "x", "z"}));
  EXPECT_EQ(members("p1"), (Ids{"x:0", "y:2", "z:4"}));
}

TEST_F(Playlists, FailedBulkReplacementRollsBackAndLeavesNoOpenTransaction) {
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p1", {"a", "b"}));
  // The trigger makes SQLite refuse one particular track, so the failure comes at the third
  // insert, after c and d have gone in.
  raw->exec(
      "CREATE TRIGGER refuse_member BEFORE INSERT ON playlist_tracks WHEN NEW.track_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto st = cache->set_playlist_tracks_bulk("p1", {"c", "d", "bad", "e"});
  ASSERT_FALSE(st);
  // The error is the failing step followed by SQLite's own message, here the text raised by the
  // trigger.
  EXPECT_EQ(st.error(), "set_playlist_tracks_bulk insert: refused");
  // c and d are rolled back, yet a and b do not return, so a caller must expect an empty playlist
  // after a failed bulk replacement.
  EXPECT_EQ(members("p1"), Ids{});  // the clear before the inserts stays
  // A later write is committed at once, visible to another connection.
  ASSERT_TRUE(cache->upsert_playlist_row("p9", "Later"));
  EXPECT_EQ(raw->value("SELECT name FROM playlists WHERE id = 'p9'"), "Later");
}

TEST_F(Playlists, AppendWritesNextPositionOnce) {
  EXPECT_EQ(*cache->append_playlist_track_if_missing("p1", "a"), true);
  EXPECT_EQ(members("p1"), Ids{"a:0"});
  // Leaves position 1 unused. The next append must then go to 3, one past the highest position,
  // and not to 2, the number of members, which c already holds.
  raw->exec("INSERT INTO playlist_tracks VALUES ('p1', 'c', 2)");
  EXPECT_EQ(*cache->append_playlist_track_if_missing("p1", "d"), true);
  // False reports that the track was there already; it is a successful result, and a keeps
  // position 0.
  EXPECT_EQ(*cache->append_playlist_track_if_missing("p1", "a"), false);
  EXPECT_EQ(members("p1"), (Ids{"a:0", "c:2", "d:3"}));
  EXPECT_TRUE(*cache->playlist_has_track("p1", "d"));
  EXPECT_FALSE(*cache->playlist_has_track("p1", "zz"));
  EXPECT_EQ(*cache->get_track_position_in_playlist("p1", "d"), 3);
  // A track that is not in the playlist gives a successful result holding no position, distinct
  // from a failed call.
  EXPECT_EQ(*cache->get_track_position_in_playlist("p1", "zz"), std::nullopt);
}

// A removal writes the server's list as it stands after it, whatever the cache held before;
// other playlists are not touched, and a failure leaves the old members in place.
TEST_F(Playlists, RemovalWritesTheMembersLeftOnTheServer) {
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p1", {"a", "b", "c", "d"}));
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p2", {"x", "y", "z"}));
  // The list passed is what remains after the removal, not the tracks to remove. Dropping b moves
  // c and d up to 1 and 2.
  ASSERT_TRUE(cache->remove_track_from_playlist("p1", {"a", "c", "d"}));
  EXPECT_EQ(members("p1"), (Ids{"a:0", "c:1", "d:2"}));
  // The server's list had moved on: its order wins, a repeat is kept at its first index.
  ASSERT_TRUE(cache->remove_track_from_playlist("p1", {"n", "d", "a", "d"}));
  EXPECT_EQ(members("p1"), (Ids{"n:0", "d:1", "a:2"}));
  EXPECT_EQ(members("p2"), (Ids{"x:0", "y:1", "z:2"}));

  raw->exec(
      "CREATE TRIGGER refuse_member BEFORE INSERT ON playlist_tracks WHEN NEW.track_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The clear and the inserts share one transaction here, unlike in the bulk replacement, so the
  // failure at the second track restores the old members as well.
  auto st = cache->remove_track_from_playlist("p1", {"n", "bad"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "remove_track_from_playlist: refused");
  EXPECT_EQ(members("p1"), (Ids{"n:0", "d:1", "a:2"}));
  ASSERT_TRUE(cache->upsert_playlist_row("p9", "Later"));
  EXPECT_EQ(raw->value("SELECT name FROM playlists WHERE id = 'p9'"), "Later");
}

TEST_F(Playlists, RowsKeepTheirColourThroughRenames) {
  ASSERT_TRUE(cache->upsert_playlist_row("p1", "apple"));
  ASSERT_TRUE(cache->upsert_playlist_row("p2", "Banana"));
  ASSERT_TRUE(cache->upsert_playlist_row("p3", "cherry"));
  ASSERT_TRUE(cache->set_playlist_color("p2", "red"));
  // A second upsert of a known id changes the name only; the colour set just before has to survive
  // it.
  ASSERT_TRUE(cache->upsert_playlist_row("p2", "Banana split"));
  ASSERT_TRUE(cache->rename_playlist("p3", "cherry pie"));
  // Renaming an unknown id succeeds and creates nothing, as the list of three ids below confirms.
  ASSERT_TRUE(cache->rename_playlist("missing", "x"));
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p1", {"not-cached-1", "not-cached-2"}));

  auto list = cache->get_cached_playlists();
  ASSERT_TRUE(list) << list.error();
  // Names sort without regard to case. By bytes, "Banana split" would come first, since capitals
  // precede small letters.
  ASSERT_EQ(ids(*list), (Ids{"p1", "p2", "p3"}));
  // The count covers memberships, so tracks that are not cached are included.
  EXPECT_EQ((*list)[0].song_count, 2);
  EXPECT_EQ((*list)[0].color, "default");
  EXPECT_EQ((*list)[1].name, "Banana split");
  EXPECT_EQ((*list)[1].color, "red");
  EXPECT_EQ((*list)[1].song_count, 0);
  EXPECT_EQ((*list)[2].name, "cherry pie");
  EXPECT_FALSE((*list)[0].duration);
  EXPECT_FALSE((*list)[0].owner);
}

struct FindCase {
  std::string name;
  std::string query;
  // No value means the lookup succeeds and finds nothing.
  std::optional<std::string> expected;
};

class FindByName : public Playlists, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindByName, TrimsAndFoldsAsciiCaseOnly) {
  ASSERT_TRUE(cache->upsert_playlist_row("chill", "chill"));
  ASSERT_TRUE(cache->upsert_playlist_row("trail", "Trail "));
  // The bytes C3 BC are a small u with umlaut in UTF-8. The literal is split because b and e are
  // hex digits and would otherwise be read as part of the escape.
  ASSERT_TRUE(cache->upsert_playlist_row("umlaut",
                                         "\xC3\xBC"
                                         "ber"));
  auto found = cache->find_playlist_id_by_name_ci(GetParam().query);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, GetParam().expected);
}

// Trimming applies to the query and not to the stored name, so "Trail" misses "Trail ". Case
// folding stops at ASCII: the capital umlaut C3 9C does not match C3 BC, while "BER" after the
// right umlaut still matches "ber". The last case trims C2 A0, the no-break space.
INSTANTIATE_TEST_SUITE_P(Cases, FindByName,
                         ::testing::Values(FindCase{"blanks_around", "  Chill \t", "chill"},
                                           FindCase{"empty", "", std::nullopt},
                                           FindCase{"blanks_only", "   ", std::nullopt},
                                           FindCase{"stored_trailing_blank_not_trimmed", "Trail",
                                                    std::nullopt},
                                           FindCase{"non_ascii_case_not_folded",
                                                    "\xC3\x9C"
                                                    "ber",
                                                    std::nullopt},
                                           FindCase{"non_ascii_exact",
                                                    "\xC3\xBC"
                                                    "BER",
                                                    "umlaut"},
                                           FindCase{"unicode_blank_trimmed",
                                                    "\xC2\xA0"
                                                    "chill",
                                                    "chill"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Playlists, DeletesKeepOnlyTheListedPlaylists) {
  for (const char* id : {"p1", "p2", "p3"}) {
    ASSERT_TRUE(cache->upsert_playlist_row(id, id));
    ASSERT_TRUE(cache->set_playlist_tracks_bulk(id, {"t"}));
  }
  // A membership whose playlist has no row must be cleaned up too, so the deletion has to check
  // the membership table itself.
  raw->exec("INSERT INTO playlist_tracks VALUES ('orphan', 't', 0)");
  ASSERT_TRUE(cache->delete_playlists_not_in({"p2", "p3"}));
  EXPECT_EQ(raw->rows("SELECT id FROM playlists ORDER BY id"), (Ids{"p2", "p3"}));
  EXPECT_EQ(raw->rows("SELECT DISTINCT playlist_id FROM playlist_tracks ORDER BY 1"),
            (Ids{"p2", "p3"}));

  ASSERT_TRUE(cache->delete_playlist("p2"));
  // Deleting an id that does not exist counts as success.
  ASSERT_TRUE(cache->delete_playlist("never"));
  EXPECT_EQ(raw->rows("SELECT id FROM playlists"), (Ids{"p3"}));
  EXPECT_EQ(members("p2"), Ids{});

  // An empty list keeps nothing and empties both tables, so callers must pass it only when the
  // server really has no playlists.
  ASSERT_TRUE(cache->delete_playlists_not_in({}));
  EXPECT_EQ(raw->value("SELECT count(*) FROM playlists"), "0");
  EXPECT_EQ(raw->value("SELECT count(*) FROM playlist_tracks"), "0");
}

TEST_F(Playlists, FlatSongsSkipUncachedTracksAndPage) {
  for (const char* id : {"t1", "t2", "t4", "t5"}) ASSERT_TRUE(cache->upsert_track(song(id, id)));
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("p1", {"t1", "t2", "t3", "t4", "t5"}));
  EXPECT_EQ(ids(*cache->get_flat_songs_for_playlist("p1", 0, 50)), (Ids{"t1", "t2", "t4", "t5"}));
  // Paging counts the rows that are left once the uncached t3 is skipped: offset 2 in t1, t2, t4,
  // t5 starts at t4. Counting by position would have started at t3.
  EXPECT_EQ(ids(*cache->get_flat_songs_for_playlist("p1", 2, 2)), (Ids{"t4", "t5"}));
  // A negative offset starts at the beginning and a negative limit sets no bound, so all four
  // cached songs come back.
  EXPECT_EQ(ids(*cache->get_flat_songs_for_playlist("p1", -1, -1)).size(), 4u);
}

TEST_F(Playlists, TagsInRequestOrderByLowerCasedName) {
  ASSERT_TRUE(cache->upsert_playlist_row("rock", "Rock"));
  ASSERT_TRUE(cache->upsert_playlist_row("jazz", "jazz"));
  ASSERT_TRUE(cache->set_playlist_color("jazz", "blue"));
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("rock", {"a", "uncached"}));
  ASSERT_TRUE(cache->set_playlist_tracks_bulk("jazz", {"a"}));
  // This membership has no playlist row, hence no name or colour to show, so b must end up without
  // tags.
  raw->exec("INSERT INTO playlist_tracks VALUES ('no-row', 'b', 0)");

  EXPECT_TRUE(cache->get_tags_for_track_ids({})->empty());
  // The answer holds one entry per requested id, in request order. The repeated a gets its tags
  // twice and b keeps an empty entry, so callers can match results by index. The track itself need
  // not be cached.
  auto tags = cache->get_tags_for_track_ids({"a", "b", "uncached", "a"});
  ASSERT_TRUE(tags) << tags.error();
  // Ordering is by lower-cased name, which puts jazz before Rock; plain byte order would reverse
  // them.
  const std::vector<TagInfo> a_tags{{"jazz", "blue"}, {"Rock", "default"}};
  EXPECT_EQ(*tags, (std::vector<std::vector<TagInfo>>{a_tags, {}, {{"Rock", "default"}}, a_tags}));
  EXPECT_EQ(*cache->get_tag_names_for_track("a"), (Ids{"jazz", "Rock"}));
  EXPECT_TRUE(cache->get_tag_names_for_track("b")->empty());
}

}  // namespace
}  // namespace halvo::cache::testing
