// Every reader of outside JSON against nesting far past its bound: the page's command arguments
// through the core's entry point, the window's own commands, a server reply and the release
// feed. Each refuses with the same text instead of taking the process down, and text nested
// exactly to the bound still reads.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/core.h"
#include "fake_subsonic.h"
#include "invoke.h"
#include "subsonic/client.h"
#include "update/manifest.h"
#include "util/args.h"
#include "util/json_parse.h"

namespace halvo::testing {
namespace {

// An array `levels` deep, nothing at its core.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Reader {
  const char* name;
  // The levels the reader's text opens around the nested value.
  int outer;
  // Reads the text holding the nested value: the error, or "" when it was read.
  std::function<std::string(const std::string& value)> read;
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

std::string error_of(const Result<std::string>& r) { return r ? "" : r.error(); }

std::string command(const char* name, const std::string& args) {
  auto core = app::Core::create();
  return error_of(call(*core, name, args));
}

const Reader kReaders[] = {
    {"TrackGenre", 2,
     [](const std::string& v) {
       return command("play_track", R"({"track":{"id":"t","title":"x","genre":)" + v + "}}");
     }},
    {"TagSongTitle", 2,
     [](const std::string& v) {
       return command("apply_playlist_tag",
                      R"({"tagName":"x","song":{"id":"t","title":)" + v + "}}");
     }},
    {"TrackListUnreadKey", 3,
     [](const std::string& v) {
       return command("play_track_in_context",
                      R"({"index":0,"tracks":[{"id":"t","title":"x","extra":)" + v + "}]}");
     }},
    {"WindowCommand", 1,
     [](const std::string& v) {
       auto r = util::args::parse_object("plugin:secrets|save", R"({"name":)" + v + "}");
       return r ? std::string() : r.error();
     }},
    {"ServerReply", 3,
     [](const std::string& v) {
       FakeSubsonicServer server;
       server.reply_ok("getAlbum", R"("album":{"id":"a","name":"n","extra":)" + v + "}");
       subsonic::SubsonicClient client(server.base_url(), server.user(), server.password());
       auto r = client.get_album("a");
       return r ? std::string() : r.error();
     }},
    {"ReleaseFeed", 1,
     [](const std::string& v) {
       const std::string manifest =
           R"({"version":"9.0.0","extra":)" + v +
           R"(,"platforms":{"linux-x86_64":{"url":"https://x/y","signature":"c2ln"}}})";
       auto r = update::newer_release(manifest, *update::parse_version("0.4.2"), "linux-x86_64");
       return r ? std::string() : r.error();
     }},
};

class DeepNesting : public ::testing::TestWithParam<Reader> {};

TEST_P(DeepNesting, FarPastTheBoundIsRefusedWithItsText) {
  const std::string error = GetParam().read(nested(100'000));
  EXPECT_NE(error.find(util::too_deep_text()), std::string::npos) << error.substr(0, 300);
}

TEST_P(DeepNesting, UpToTheBoundIsRead) {
  const std::string error = GetParam().read(nested(util::kMaxJsonDepth - GetParam().outer));
  EXPECT_EQ(error.find("nested too deeply"), std::string::npos) << error.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(Readers, DeepNesting, ::testing::ValuesIn(kReaders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeepNesting, OneLevelPastTheBoundIsRefused) {
  const std::string args =
      R"({"track":{"id":"t","title":"x","extra":)" + nested(util::kMaxJsonDepth - 1) + "}}";
  EXPECT_EQ(command("play_track", args),
            "invalid args for command `play_track`: JSON nested too deeply (more than 256 levels)");
}

}  // namespace
}  // namespace halvo::testing
