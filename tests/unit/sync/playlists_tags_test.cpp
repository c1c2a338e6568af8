#include <gtest/gtest.h>

#include <mutex>

#include "../commands/tags_fixture.h"
#include "sync/playlists.h"

namespace halvo::commands::testing {
namespace {

// A tag made and coloured while a mirror run is under way, after the run listed the server's
// playlists: the run's clean-up must not take it for a playlist the server dropped.
TEST_F(TagTest, AMirrorRunUnderWayKeepsATagMadeMeanwhile) {
  seed({"p1", "Rock", {"a"}}, "red");
  seed({"p2", "Gone", {"a"}}, "blue");
  server_.edit([](FakeLibrary& lib) { lib.playlists.pop_back(); });  // dropped on the server
  std::once_flag once;
  std::string made, coloured;
  server_.on_request([&](const std::string& endpoint, const std::string& id) {
    if (endpoint != "getPlaylist" || id != "p1") return;
    std::call_once(once, [&] {
      made = text_of(apply_playlist_tag(state_, song("b"), "Chill"));
      coloured = text_of(set_playlist_color(state_, "new1", "green"));
    });
  });
  auto run = sync::sync_playlists(*state_);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, 1u);
  EXPECT_EQ(made, "\"new1\"");
  EXPECT_EQ(coloured, "null");
  EXPECT_EQ(cached_playlists(), (Rows{"new1|Chill|green", "p1|Rock|red"}));
  EXPECT_EQ(members(), (Rows{"new1|b|0", "p1|a|0"}));

  // The next run lists it and keeps its colour.
  auto next = sync::sync_playlists(*state_);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, 2u);
  EXPECT_EQ(cached_playlists(), (Rows{"new1|Chill|green", "p1|Rock|red"}));
  EXPECT_EQ(members(), (Rows{"new1|b|0", "p1|a|0"}));
}

}  // namespace
}  // namespace halvo::commands::testing
