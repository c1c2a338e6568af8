// Every track that starts playing is one play: recorded in the play history of the account's
// library and scrobbled with its credentials, once, at the time it started, whoever started it.
// A play the library refuses is kept beside that library, at its time, and written later; never
// into another library.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>

#include "cache/kept_plays.h"
#include "commands/playback.h"
#include "library_fixture.h"
#include "util/utc_time.h"

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Ids = std::vector<std::string>;

constexpr const char* kRefusal = "Record play error: the history takes nothing";

class PlaysTest : public LibraryTest {
 public:
  using LibraryTest::call;
  using LibraryTest::poll_until;

  void press(platform::MediaEvent key) {
    commands::handle_media_control_event(core_->state(), {key});
  }

  // Waits for the current track to be `id`.
  bool now_playing(const std::string& id) {
    return poll_until([&](const Json& s) { return current_id(s) == id; });
  }

 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    server_.reply_ok("scrobble");
  }

  // Waits until `library` holds `plays` plays and the server has had `scrobbles` scrobbles, then
  // ends the core, which waits for every task it started: whatever was to be recorded or sent is.
  void settle(RawDb& library, std::size_t plays, std::size_t scrobbles) {
    EXPECT_TRUE(eventually([&] {
      return library.value("SELECT COUNT(*) FROM play_history") == std::to_string(plays) &&
             server_.count("scrobble") == scrobbles;
    })) << "plays recorded: "
        << library.value("SELECT COUNT(*) FROM play_history")
        << ", scrobbled: " << server_.count("scrobble");
    (void)call("stop");
    core_.reset();
  }

  // A core started afresh on the same library file, signed in as before.
  void restart_core() {
    if (core_) (void)call("stop");
    core_ = app::Core::create();
    install_cache(*core_->state(), dir_.path());
    core_->state()->app_dir.with([&](auto& d) { d = dir_.path(); });
    sign_in();
  }

  void refuse_plays(RawDb& library) {
    library.exec(
        "CREATE TRIGGER refuse_plays BEFORE INSERT ON play_history "
        "BEGIN SELECT RAISE(ABORT, 'the history takes nothing'); END");
  }

  Json plays() { return state()["plays"]; }

  static Ids ids_in(RawDb& library) {
    return library.rows("SELECT track_id FROM play_history ORDER BY id");
  }
};

struct StarterCase {
  const char* name;
  // Starts the plays; the first of the queue a, b, c at position 0 has begun already.
  std::function<void(PlaysTest&)> start;
  Ids plays;  // every play, in order, the queue's first one included
};
void PrintTo(const StarterCase& c, std::ostream* os) { *os << c.name; }

class PlayStarters : public PlaysTest, public ::testing::WithParamInterface<StarterCase> {};

TEST_P(PlayStarters, EachStartIsRecordedAndScrobbledOnceAtItsTime) {
  const auto& c = GetParam();
  const auto before = Clock::now();
  play_list({"a", "b", "c"}, 0);
  c.start(*this);
  const auto after = Clock::now();
  settle(*raw_, c.plays.size(), c.plays.size());

  EXPECT_EQ(ids_in(*raw_), c.plays);
  const auto earliest = util::utc_time_text(before);
  const auto latest = util::utc_time_text(after);
  for (const auto& at : raw_->rows("SELECT played_at FROM play_history")) {
    EXPECT_GE(at, earliest);
    EXPECT_LE(at, latest);
  }
  Ids scrobbled;
  const auto from_ms = std::chrono::floor<std::chrono::milliseconds>(before).time_since_epoch();
  const auto to_ms = std::chrono::floor<std::chrono::milliseconds>(after).time_since_epoch();
  for (const auto& sent : server_.requests_to("scrobble")) {
    EXPECT_TRUE(sent.auth_ok);
    scrobbled.push_back(sent.param("id").value_or(""));
    const auto time = std::stoll(sent.param("time").value_or("0"));
    EXPECT_GE(time, from_ms.count());
    EXPECT_LE(time, to_ms.count());
  }
  std::sort(scrobbled.begin(), scrobbled.end());
  Ids expected = c.plays;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scrobbled, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayStarters,
    ::testing::Values(
        StarterCase{"PageCommand", [](PlaysTest&) {}, {"a"}},
        StarterCase{"SingleTrack",
                    [](PlaysTest& t) {
                      ASSERT_EQ(t.call("play_track", {{"track", song("x")}}).value_or(""), "null");
                    },
                    {"a", "x"}},
        StarterCase{"QueueStepAndJump",
                    [](PlaysTest& t) {
                      ASSERT_TRUE(t.call("play_next").has_value());
                      ASSERT_TRUE(t.call("jump_to_in_queue", {{"index", 0}}).has_value());
                      ASSERT_TRUE(t.call("play_previous").has_value());
                    },
                    {"a", "b", "a", "a"}},
        StarterCase{"MediaKeysNextAndPrevious",
                    [](PlaysTest& t) {
                      t.press(platform::MediaEvent::Next);
                      ASSERT_TRUE(t.now_playing("b"));
                      t.press(platform::MediaEvent::Previous);
                      ASSERT_TRUE(t.now_playing("a"));
                    },
                    {"a", "b", "a"}},
        StarterCase{"PauseAndResumeAreNoPlays",
                    [](PlaysTest& t) {
                      ASSERT_TRUE(t.call("pause").has_value());
                      ASSERT_TRUE(t.call("resume").has_value());
                      t.press(platform::MediaEvent::Toggle);
                      t.press(platform::MediaEvent::Toggle);
                    },
                    {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Play key on a track that has played to its end starts it again: a new play.
TEST_F(PlaysTest, TheRestartOfAFinishedTrackIsAPlay) {
  play_list({"short1"}, 0);
  ASSERT_TRUE(poll_until([](const Json& s) { return s["finished"].get<bool>(); }));
  press(platform::MediaEvent::Play);
  settle(*raw_, 2, 2);
  EXPECT_EQ(ids_in(*raw_), (Ids{"short1", "short1"}));
}

// A start that a later one replaced while it waited for the server, and a start that failed,
// played nothing: neither is a play.
TEST_F(PlaysTest, CancelledAndFailedStartsAreNoPlays) {
  FakeReply stalled;
  stalled.body = make_wav(30s);
  stalled.content_type = "audio/x-wav";
  stalled.mode = FakeReply::Mode::StallAfterHead;
  stalled.delay = 60s;
  server_.handle("stream", [&](const RecordedRequest& request) {
    return request.param("id") == "slow" ? stalled : stream_reply(request);
  });
  auto first = std::async(std::launch::async, [&] {
    return call("play_track", {{"track", song("slow")}});
  });
  ASSERT_TRUE(eventually([&] { return server_.held_replies() > 0; }));
  ASSERT_EQ(call("play_track", {{"track", song("a")}}).value_or(""), "null");
  ASSERT_EQ(first.get().value_or("failed"), "null");
  server_.release_stalls();
  EXPECT_FALSE(call("play_track", {{"track", song("bad")}}).has_value());
  ASSERT_EQ(call("play_track", {{"track", song("b")}}).value_or(""), "null");
  settle(*raw_, 2, 2);
  EXPECT_EQ(ids_in(*raw_), (Ids{"a", "b"}));
}

// A refused play is told through the poll, kept beside the library at its time, and written at
// that time, oldest first, once the library takes plays again: also after a restart.
TEST_F(PlaysTest, AKeptPlayIsWrittenLaterAtItsOwnTimeAndOutlivesARestart) {
  refuse_plays(*raw_);
  const auto before = util::utc_time_text(Clock::now());
  play_list({"a", "b"}, 0);
  ASSERT_TRUE(eventually([&] { return plays()["failed"] == 1; }));
  ASSERT_TRUE(call("play_next").has_value());
  ASSERT_TRUE(eventually([&] { return plays()["failed"] == 2; }));
  EXPECT_EQ(plays(), (Json{{"recorded", 0}, {"failed", 2}, {"lastError", kRefusal}}));
  EXPECT_EQ(error_of("record_play", {{"trackId", "h"}, {"playedAt", "2024-05-01 12:00:00"}}),
            kRefusal);
  const auto after = util::utc_time_text(Clock::now());

  const auto file = dir_.path() / "library.kept-plays.json";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto kept = cache::read_kept_plays(dir_.path() / "library.db");
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 3u);

  restart_core();
  raw_->exec("DROP TRIGGER refuse_plays");
  // The poll brings the kept plays round again.
  EXPECT_EQ(state()["plays"]["failed"], 0);
  ASSERT_TRUE(eventually([&] { return raw_->value("SELECT COUNT(*) FROM play_history") == "3"; }));
  const auto rows = raw_->rows("SELECT track_id, played_at FROM play_history ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    const auto at = rows[i].substr(2);
    EXPECT_EQ(rows[i].substr(0, 2), i == 0 ? "a|" : "b|");
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
  }
  EXPECT_EQ(rows[2], "h|2024-05-01 12:00:00");
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(file); }));
  EXPECT_EQ(plays()["recorded"], 3);
}

// Kept plays belong to their library: another one open meanwhile never gets them; their own
// takes them before its next play.
TEST_F(PlaysTest, KeptPlaysOfOneLibraryAreNotWrittenIntoAnother) {
  refuse_plays(*raw_);
  play_list({"a"}, 0);
  ASSERT_TRUE(eventually([&] { return plays()["failed"] == 1; }));

  TempDir other_dir{"halvo-other-library"};
  install_cache(*core_->state(), other_dir.path());
  RawDb other(other_dir.path() / "library.db");
  ASSERT_EQ(call("play_track", {{"track", song("b")}}).value_or(""), "null");
  ASSERT_TRUE(eventually([&] { return plays()["recorded"] == 1; }));
  EXPECT_EQ(ids_in(other), (Ids{"b"}));
  EXPECT_FALSE(std::filesystem::exists(other_dir.path() / "library.kept-plays.json"));

  install_cache(*core_->state(), dir_.path());
  raw_->exec("DROP TRIGGER refuse_plays");
  ASSERT_EQ(call("play_track", {{"track", song("c")}}).value_or(""), "null");
  settle(*raw_, 2, 3);
  EXPECT_EQ(ids_in(*raw_), (Ids{"a", "c"}));
  EXPECT_EQ(ids_in(other), (Ids{"b"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "library.kept-plays.json"));
}

// A sign-in of another account between a start and its recording: the play is not written into
// the library now open, and its scrobble goes with the credentials of the account that played it.
TEST_F(PlaysTest, APlayIsNotRecordedForTheAccountThatSignedInAfterItStarted) {
  std::unique_lock sign_in_under_way(core_->state()->connect_mutex);
  play_list({"a"}, 0);
  TempDir other_dir{"halvo-other-library"};
  install_cache(*core_->state(), other_dir.path());
  core_->state()->client.with([&](auto& c) { c.emplace(server_.base_url(), "bob", "builder"); });
  sign_in_under_way.unlock();

  ASSERT_TRUE(eventually([&] { return server_.count("scrobble") == 1; }));
  (void)call("stop");
  core_.reset();
  RawDb other(other_dir.path() / "library.db");
  EXPECT_EQ(ids_in(other), Ids{});
  EXPECT_EQ(ids_in(*raw_), Ids{});
  const auto sent = server_.requests_to("scrobble");
  EXPECT_TRUE(sent[0].auth_ok);
  EXPECT_EQ(sent[0].param("u"), "alice");
}

TEST_F(PlaysTest, APlayTimeMustBeOneOfTheHistory) {
  EXPECT_EQ(error_of("record_play", {{"trackId", "t"}, {"playedAt", "2024-05-01T12:00:00Z"}}),
            "Invalid play time: 2024-05-01T12:00:00Z");
  EXPECT_EQ(raw_->value("SELECT COUNT(*) FROM play_history"), "0");
}

}  // namespace
}  // namespace halvo::testing
