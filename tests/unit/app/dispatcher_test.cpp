#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/command_table.h"
#include "app/core.h"
#include "invoke.h"
#include "util/json_writer.h"

namespace {

using halvo::Result;
using halvo::app::Core;
using halvo::commands::command;
using halvo::commands::CommandResult;
using halvo::commands::CommandTable;
using halvo::commands::Json;
using halvo::commands::StatePtr;
using halvo::testing::call;

// A table whose handlers echo what they were given, so each argument kind can be checked on its
// own: the answer is the values as JSON, absent optionals as null.
CommandResult json_reply(const Json& value) {
  return halvo::commands::raw_reply(halvo::util::dump_json(value));
}
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<int32_t>& v) { return v ? Json(*v) : Json(nullptr); }

const CommandTable& probe_table() {
  static const CommandTable table([] {
    std::vector<halvo::commands::Command> t;
    t.push_back(command("text").text("id").to(
        [](const StatePtr&, std::string id) -> CommandResult { return json_reply(id); }));
    t.push_back(command("opt_text")
                    .opt_text("sortField")
                    .to([](const StatePtr&, std::optional<std::string> v) -> CommandResult {
                      return json_reply(opt(v));
                    }));
    t.push_back(command("opt_i32").opt_i32("size").to(
        [](const StatePtr&, std::optional<int32_t> v) -> CommandResult {
          return json_reply(opt(v));
        }));
    t.push_back(command("i32").i32("rating").to(
        [](const StatePtr&, int32_t v) -> CommandResult { return json_reply(v); }));
    t.push_back(command("index").index("index").to(
        [](const StatePtr&, std::size_t v) -> CommandResult { return json_reply(v); }));
    t.push_back(
        command("f64").f64("positionSecs").to([](const StatePtr&, double v) -> CommandResult {
          return json_reply(v);
        }));
    t.push_back(command("f32").f32("volume").to([](const StatePtr&, float v) -> CommandResult {
      std::string out;
      halvo::util::append_json_number(out, v);
      return halvo::commands::raw_reply(std::move(out));
    }));
    t.push_back(command("text_list")
                    .text_list("trackIds")
                    .to([](const StatePtr&, std::vector<std::string> v) -> CommandResult {
                      return json_reply(v);
                    }));
    t.push_back(command("tracks").tracks("tracks").to(
        [](const StatePtr&, std::vector<halvo::subsonic::Song> v) -> CommandResult {
          return json_reply(v.size());
        }));
    // Two arguments: the first failing one is reported.
    t.push_back(command("two").index("from").index("to").to(
        [](const StatePtr&, std::size_t a, std::size_t b) -> CommandResult {
          return json_reply(Json::array({a, b}));
        }));
    t.push_back(command("throws").to(
        [](const StatePtr&) -> CommandResult { throw std::runtime_error("boom"); }));
    t.push_back(command("later").index("index").pending());
    return t;
  }());
  return table;
}

std::shared_ptr<Core> probe_core() {
  Core::Options options;
  options.table = &probe_table();
  return Core::create(options);
}

struct KindCase {
  const char* name;
  const char* command;
  const char* args;
  const char* answer;  // JSON answer, or nullptr when rejected
  const char* error;   // exact rejection text when rejected
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ArgumentKinds : public testing::TestWithParam<KindCase> {};

TEST_P(ArgumentKinds, AcceptOrRejectExactly) {
  const auto& c = GetParam();
  auto core = probe_core();
  auto r = call(*core, c.command, c.args);
  if (c.answer) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.answer);
  } else {
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error(), c.error);
  }
}

// clang-format off
const KindCase kKindCases[] = {
  {"TextValid", "text", R"({"id":"a1"})", R"("a1")", nullptr},
  {"TextAbsent", "text", R"({})", nullptr,
   "invalid args `id` for command `text`: command text missing required key id"},
  {"TextNull", "text", R"({"id":null})", nullptr,
   "invalid args `id` for command `text`: invalid type: null, expected a string"},
  {"TextNumber", "text", R"({"id":5})", nullptr,
   "invalid args `id` for command `text`: invalid type: integer `5`, expected a string"},
  {"TextExtraKeyIgnored", "text", R"({"id":"a1","other":[1,2]})", R"("a1")", nullptr},
  {"TextKeyIsCaseSensitive", "text", R"({"ID":"a1"})", nullptr,
   "invalid args `id` for command `text`: command text missing required key id"},
  {"OptTextValid", "opt_text", R"({"sortField":"year"})", R"("year")", nullptr},
  {"OptTextNull", "opt_text", R"({"sortField":null})", "null", nullptr},
  {"OptTextAbsent", "opt_text", R"({})", "null", nullptr},
  {"OptTextWrongType", "opt_text", R"({"sortField":true})", nullptr,
   "invalid args `sortField` for command `opt_text`: invalid type: boolean `true`, expected a string"},
  {"OptI32Valid", "opt_i32", R"({"size":20})", "20", nullptr},
  {"OptI32Negative", "opt_i32", R"({"size":-5})", "-5", nullptr},
  {"OptI32Min", "opt_i32", R"({"size":-2147483648})", "-2147483648", nullptr},
  {"OptI32Max", "opt_i32", R"({"size":2147483647})", "2147483647", nullptr},
  {"OptI32Null", "opt_i32", R"({"size":null})", "null", nullptr},
  {"OptI32Absent", "opt_i32", R"({})", "null", nullptr},
  {"OptI32AboveRange", "opt_i32", R"({"size":3000000000})", nullptr,
   "invalid args `size` for command `opt_i32`: invalid value: integer `3000000000`, expected i32"},
  {"OptI32BelowRange", "opt_i32", R"({"size":-2147483649})", nullptr,
   "invalid args `size` for command `opt_i32`: invalid value: integer `-2147483649`, expected i32"},
  {"OptI32Fraction", "opt_i32", R"({"size":1.5})", nullptr,
   "invalid args `size` for command `opt_i32`: invalid type: floating point `1.5`, expected i32"},
  {"OptI32WholeFraction", "opt_i32", R"({"size":2.0})", nullptr,
   "invalid args `size` for command `opt_i32`: invalid type: floating point `2.0`, expected i32"},
  {"OptI32String", "opt_i32", R"({"size":"20"})", nullptr,
   "invalid args `size` for command `opt_i32`: invalid type: string \"20\", expected i32"},
  {"I32Valid", "i32", R"({"rating":4})", "4", nullptr},
  {"I32Absent", "i32", R"({})", nullptr,
   "invalid args `rating` for command `i32`: command i32 missing required key rating"},
  {"I32Null", "i32", R"({"rating":null})", nullptr,
   "invalid args `rating` for command `i32`: invalid type: null, expected i32"},
  {"IndexZero", "index", R"({"index":0})", "0", nullptr},
  {"IndexLarge", "index", R"({"index":18446744073709551615})", "18446744073709551615", nullptr},
  {"IndexNegative", "index", R"({"index":-1})", nullptr,
   "invalid args `index` for command `index`: invalid value: integer `-1`, expected usize"},
  {"IndexFraction", "index", R"({"index":1.5})", nullptr,
   "invalid args `index` for command `index`: invalid type: floating point `1.5`, expected usize"},
  {"IndexBeyond64Bits", "index", R"({"index":18446744073709551616})", nullptr,
   "invalid args `index` for command `index`: invalid type: floating point `1.8446744073709552e+19`, expected usize"},
  {"F64Integer", "f64", R"({"positionSecs":30})", "30.0", nullptr},
  {"F64Fraction", "f64", R"({"positionSecs":12.25})", "12.25", nullptr},
  {"F64String", "f64", R"({"positionSecs":"30"})", nullptr,
   "invalid args `positionSecs` for command `f64`: invalid type: string \"30\", expected f64"},
  {"F32Integer", "f32", R"({"volume":1})", "1.0", nullptr},
  {"F32Shortest", "f32", R"({"volume":0.8})", "0.8", nullptr},
  {"F32Null", "f32", R"({"volume":null})", nullptr,
   "invalid args `volume` for command `f32`: invalid type: null, expected f32"},
  {"TextListValid", "text_list", R"({"trackIds":["a","b"]})", R"(["a","b"])", nullptr},
  {"TextListEmpty", "text_list", R"({"trackIds":[]})", "[]", nullptr},
  {"TextListNotArray", "text_list", R"({"trackIds":"a"})", nullptr,
   "invalid args `trackIds` for command `text_list`: invalid type: string \"a\", expected a sequence"},
  {"TextListNumberItem", "text_list", R"({"trackIds":["a",2]})", nullptr,
   "invalid args `trackIds` for command `text_list`: invalid type: integer `2`, expected a string"},
  {"TracksNotArray", "tracks", R"({"tracks":{}})", nullptr,
   "invalid args `tracks` for command `tracks`: invalid type: map, expected a sequence"},
  {"TracksItemNotObject", "tracks", R"({"tracks":[3]})", nullptr,
   "invalid args `tracks` for command `tracks`: invalid type: integer `3`, expected struct Song"},
  {"FirstFailingArgumentReported", "two", R"({"from":-1})", nullptr,
   "invalid args `from` for command `two`: invalid value: integer `-1`, expected usize"},
  {"SecondArgumentMissing", "two", R"({"from":1})", nullptr,
   "invalid args `to` for command `two`: command two missing required key to"},
  {"BothArguments", "two", R"({"to":3,"from":1})", "[1,3]", nullptr},
  {"EmptyArgumentText", "opt_i32", "", "null", nullptr},
  {"ArgumentsNotAnObject", "opt_i32", "[1]", nullptr,
   "invalid args for command `opt_i32`: not a JSON object"},
  {"ArgumentsNotJson", "opt_i32", "{", nullptr,
   "invalid args for command `opt_i32`: not JSON"},
  {"PendingChecksArgumentsFirst", "later", R"({"index":-1})", nullptr,
   "invalid args `index` for command `later`: invalid value: integer `-1`, expected usize"},
  {"PendingAnswersNotAvailable", "later", R"({"index":1})", nullptr,
   "Command later is not available yet"},
  {"EscapedExceptionAnswersOnce", "throws", "{}", nullptr, "Command throws failed: boom"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentKinds, testing::ValuesIn(kKindCases),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           return std::string(info.param.name);
                         });

// The page's commands: names, argument keys and the invalid-args texts of the real table.
class NameMatching : public testing::TestWithParam<const char*> {};

TEST_P(NameMatching, OnlyTheExactNameIsACommand) {
  auto core = Core::create();
  auto r = call(*core, GetParam());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::string("Command ") + GetParam() + " not found");
}

INSTANTIATE_TEST_SUITE_P(Cases, NameMatching,
                         testing::Values("Get_all_tracks", "get_all_tracks ", " get_all_tracks",
                                         "get_all_track", "get_all_tracks_", "GET_QUEUE", "",
                                         "plugin:event|listen"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST(CommandTable, HoldsEveryPageCommandWithItsArgumentKeys) {
  // Names and keys are what the page sends; a typo in either breaks a view.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"connect", {"url", "username", "password"}},
      {"sync_library", {}},
      {"sync_playlists_to_cache", {}},
      {"play_track", {"track"}},
      {"play_track_in_context", {"tracks", "index"}},
      {"play_next", {}},
      {"play_previous", {}},
      {"jump_to_in_queue", {"index"}},
      {"pause", {}},
      {"resume", {}},
      {"stop", {}},
      {"seek", {"positionSecs"}},
      {"set_volume", {"volume"}},
      {"get_playback_state", {}},
      {"add_to_queue", {"track"}},
      {"insert_next_in_queue", {"track"}},
      {"move_in_queue", {"from", "to"}},
      {"remove_from_queue", {"index"}},
      {"clear_queue", {}},
      {"get_queue", {}},
      {"toggle_shuffle", {}},
      {"toggle_repeat", {}},
      {"stream_track", {"id"}},
      {"get_all_albums", {}},
      {"get_album_list", {"listType", "size", "offset"}},
      {"get_artists", {}},
      {"get_artist", {"id"}},
      {"get_album", {"id"}},
      {"get_genres", {}},
      {"get_songs_by_genre", {"genre", "size", "offset"}},
      {"get_all_tracks", {"offset", "limit", "sortField", "sortDir"}},
      {"get_cached_tracks_by_rating", {"offset", "limit"}},
      {"get_cached_track", {"id"}},
      {"search_all", {"query"}},
      {"search_local", {"query"}},
      {"search", {"query"}},
      {"set_rating", {"id", "rating"}},
      {"scrobble", {"id"}},
      {"record_play", {"trackId", "playedAt"}},
      {"get_stats", {"period"}},
      {"get_cover_art_cached", {"id", "size"}},
      {"get_cover_art_url", {"id", "size"}},
      {"fetch_cover_art", {"id", "size"}},
      {"fetch_external_cover_art", {"artist", "album", "size"}},
      {"apply_playlist_tag", {"song", "tagName"}},
      {"remove_playlist_tag", {"trackId", "tagName"}},
      {"rename_playlist", {"playlistId", "name"}},
      {"delete_playlist", {"playlistId"}},
      {"set_playlist_color", {"playlistId", "color"}},
      {"list_cached_playlists", {}},
      {"get_cached_playlist_tracks", {"playlistId", "offset", "limit"}},
      {"get_cached_tags_for_tracks", {"trackIds"}},
      {"get_cached_track_tags", {"trackId"}},
      {"proxy_anthropic", {"apiKey", "body"}},
  };
  const auto& rows = halvo::app::command_table().rows();
  std::map<std::string, std::vector<std::string>> actual;
  for (const auto& row : rows) actual[row.name] = row.keys;
  EXPECT_EQ(rows.size(), 54u);
  EXPECT_EQ(actual, expected);
}

struct RealCase {
  const char* name;
  const char* command;
  const char* args;
  const char* error;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealTableArguments : public testing::TestWithParam<RealCase> {};

// Rejected before any handler runs, whichever handler serves the command.
TEST_P(RealTableArguments, RejectedBeforeTheHandler) {
  const auto& c = GetParam();
  auto core = Core::create();
  auto r = call(*core, c.command, c.args);
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_EQ(r.error(), c.error);
}

// clang-format off
const RealCase kRealCases[] = {
  {"RemoveFromQueueNegative", "remove_from_queue", R"({"index":-1})",
   "invalid args `index` for command `remove_from_queue`: invalid value: integer `-1`, expected usize"},
  {"RemoveFromQueueFraction", "remove_from_queue", R"({"index":1.5})",
   "invalid args `index` for command `remove_from_queue`: invalid type: floating point `1.5`, expected usize"},
  {"RecordPlayWithoutTrackId", "record_play", R"({})",
   "invalid args `trackId` for command `record_play`: command record_play missing required key trackId"},
  {"AlbumListSizeBeyondRange", "get_album_list", R"({"listType":"newest","size":3000000000})",
   "invalid args `size` for command `get_album_list`: invalid value: integer `3000000000`, expected i32"},
  {"ConnectWithoutPassword", "connect", R"({"url":"http://x","username":"u"})",
   "invalid args `password` for command `connect`: command connect missing required key password"},
  {"ConnectUrlNotText", "connect", R"({"url":1,"username":"u","password":"p"})",
   "invalid args `url` for command `connect`: invalid type: integer `1`, expected a string"},
  {"SetRatingFraction", "set_rating", R"({"id":"t","rating":2.5})",
   "invalid args `rating` for command `set_rating`: invalid type: floating point `2.5`, expected i32"},
  {"SeekNotNumber", "seek", R"({"positionSecs":"30"})",
   "invalid args `positionSecs` for command `seek`: invalid type: string \"30\", expected f64"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, RealTableArguments, testing::ValuesIn(kRealCases),
                         [](const testing::TestParamInfo<RealCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Dispatcher, AnswersOnceOnAWorkerThread) {
  auto core = probe_core();
  for (const char* name : {"text", "nope"}) {
    auto a = halvo::testing::invoke_and_wait(*core, name, R"({"id":"x"})");
    EXPECT_NE(a.thread, std::this_thread::get_id()) << name;
  }
}

TEST(Dispatcher, EventsReachTheSink) {
  auto core = probe_core();
  std::vector<std::pair<std::string, std::string>> seen;
  core->state()->emit("sync-status", "{}");  // no sink yet: dropped
  core->set_event_sink(
      [&](const std::string& e, const std::string& p) { seen.emplace_back(e, p); });
  core->state()->emit("sync-status", R"({"syncing":true})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "sync-status");
  EXPECT_EQ(seen[0].second, R"({"syncing":true})");
}

}  // namespace
