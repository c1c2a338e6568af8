/*
 * Runs the two sync commands through the command table, as a caller would by name, and compares
 * the exact JSON they answer with against a fake server's library.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "../sync/sync_fixture.h"
#include "app/command_table.h"

namespace halvo::sync::testing {
namespace {

struct CommandCase {
  const char* name;
  const char* command;
  const char* json;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class SyncCommands : public SyncTest, public ::testing::WithParamInterface<CommandCase> {};

// Both cases see the same two playlists. The library command answers a JSON string, quotes
// included, whose text does not mention playlists; the playlist command answers a bare number, in
// which the empty playlist counts as well.
TEST_P(SyncCommands, AnswerTheirJson) {
  server_.edit([](FakeLibrary& lib) {
    lib.playlists = {{"p1", "Rock", {"al1-t1"}}, {"p2", "Jazz", {}}};
  });
  const auto* command = app::command_table().find(GetParam().command);
  // An unknown command name gives a null pointer, which must stop the test before the call below.
  ASSERT_NE(command, nullptr);
  auto reply = command->run(state_, commands::Json::object());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->json, GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncCommands,
                         ::testing::Values(CommandCase{"library", "sync_library",
                                                       R"("Synced 3 artists, 3 albums, 6 tracks")"},
                                           CommandCase{"playlists", "sync_playlists_to_cache",
                                                       "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no playlists put on the server the answer is still a number, not null or an empty text.
TEST_F(SyncTest, PlaylistCommandAnswersABareZero) {
  const auto* command = app::command_table().find("sync_playlists_to_cache");
  ASSERT_NE(command, nullptr);
  auto reply = command->run(state_, commands::Json::object());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->json, "0");
}

}  // namespace
}  // namespace halvo::sync::testing
