/*
 * Calls commands on a core that was just created, with no sign-in, and checks which refusal each
 * one answers. The cases are rows of command, arguments and expected text, run through one test
 * body that looks the command up in the table and then invokes it on a core of its own. The
 * expected text also fixes which missing part a command reports when it needs several.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/core.h"
#include "invoke.h"

namespace {

using halvo::app::Core;
using halvo::testing::call;

struct GuardCase {
  const char* command;
  // JSON text with the arguments the command needs, so that the guard answers and not a complaint
  // about arguments.
  const char* args;
  const char* error;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.command; }

class GuardsBeforeConnect : public testing::TestWithParam<GuardCase> {};

// Right after start-up nothing is signed in: commands that need the cache, the client or the
// data folder answer their guard text. Rows whose handler is not built yet are skipped.
TEST_P(GuardsBeforeConnect, AnswerTheGuardText) {
  const auto& c = GetParam();
  const auto* row = halvo::app::command_table().find(c.command);
  // Stops the test here, because the row is read on the next line. A misspelt or removed command
  // therefore fails instead of being skipped.
  ASSERT_NE(row, nullptr);
  if (!row->available) GTEST_SKIP() << c.command << " is not built yet";
  // A new core for each case, so nothing set up by one command can satisfy the guard of another.
  auto core = Core::create();
  auto r = call(*core, c.command, c.args);
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_EQ(r.error(), c.error);
}

// Neither cache, client nor data folder exists here, so each text shows the guard that decides.
// get_artist, get_album, get_genres and get_songs_by_genre can read the cache, yet they answer
// "Not connected", because a missing cache sends them on to the server. get_cover_art_cached
// reports the data folder before the client. The command doubles as the test name, so a second row
// for the same command would clash.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardsBeforeConnect,
    testing::Values(
        GuardCase{"get_all_albums", "{}", "Cache not initialized"},
        GuardCase{"get_all_tracks", "{}", "Cache not initialized"},
        GuardCase{"record_play", R"({"trackId":"t1"})", "Cache not initialized"},
        GuardCase{"get_stats", R"({"period":"week"})", "Cache not initialized"},
        GuardCase{"list_cached_playlists", "{}", "Cache not initialized"},
        GuardCase{"get_cached_track_tags", R"({"trackId":"t1"})", "Cache not initialized"},
        GuardCase{"remove_playlist_tag", R"({"trackId":"t1","tagName":"Rock"})",
                  "Cache not initialized"},
        GuardCase{"set_playlist_color", R"({"playlistId":"p1","color":"red"})",
                  "Cache not initialized"},
        GuardCase{"apply_playlist_tag", R"({"song":{"id":"t1","title":"T"},"tagName":"Rock"})",
                  "Not connected"},
        GuardCase{"rename_playlist", R"({"playlistId":"p1","name":"Jazz"})", "Not connected"},
        GuardCase{"delete_playlist", R"({"playlistId":"p1"})", "Not connected"},
        GuardCase{"get_artists", "{}", "Not connected"},
        GuardCase{"search", R"({"query":"a"})", "Not connected"},
        GuardCase{"stream_track", R"({"id":"t1"})", "Not connected"},
        GuardCase{"sync_library", "{}", "Not connected"},
        GuardCase{"get_cached_tracks_by_rating", "{}", "Cache not initialized"},
        GuardCase{"get_cached_track", R"({"id":"t1"})", "Cache not initialized"},
        GuardCase{"search_all", R"({"query":"a"})", "Cache not initialized"},
        GuardCase{"search_local", R"({"query":"a"})", "Cache not initialized"},
        GuardCase{"get_artist", R"({"id":"ar1"})", "Not connected"},
        GuardCase{"get_album", R"({"id":"al1"})", "Not connected"},
        GuardCase{"get_genres", "{}", "Not connected"},
        GuardCase{"get_songs_by_genre", R"({"genre":"Rock"})", "Not connected"},
        GuardCase{"get_album_list", R"({"listType":"recent"})", "Not connected"},
        GuardCase{"set_rating", R"({"id":"t1","rating":3})", "Not connected"},
        GuardCase{"scrobble", R"({"id":"t1"})", "Not connected"},
        GuardCase{"get_cover_art_url", R"({"id":"c1"})", "Not connected"},
        GuardCase{"fetch_cover_art", R"({"id":"c1"})", "Not connected"},
        GuardCase{"get_cover_art_cached", R"({"id":"c1"})", "App dir not initialized"}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.command); });

}  // namespace
