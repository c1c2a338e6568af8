#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <vector>

#include "app/core.h"
#include "fake_subsonic.h"
#include "invoke.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using halvo::app::Core;
using halvo::state::AppState;
using halvo::testing::call;
using halvo::testing::FakeReply;
using halvo::testing::FakeSubsonicServer;
using halvo::testing::TempDir;
using Json = nlohmann::ordered_json;

std::string connect_args(const std::string& url, const std::string& user,
                         const std::string& password) {
  return Json{{"url", url}, {"username", user}, {"password", password}}.dump();
}

// Points the data folder into a temporary folder for one test.
class DataHome {
 public:
  explicit DataHome(const fs::path& dir) : env_("XDG_DATA_HOME", dir.string()) {}
  void point_to(const fs::path& dir) { env_.set(dir.string()); }

 private:
  halvo::testing::ScopedEnv env_;
};

// What a sign-in leaves in the state, to compare before and after a call.
struct Snapshot {
  std::optional<std::string> base_url;
  const halvo::cache::Cache* cache = nullptr;
  std::optional<fs::path> app_dir;
  bool sync_running = false;
  uint64_t sync_generation = 0;

  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(AppState& s) {
  Snapshot snap;
  if (auto c = s.copy_client()) snap.base_url = c->base_url();
  snap.cache = s.cache.with([](auto& c) -> const halvo::cache::Cache* { return c.get(); });
  if (auto d = s.copy_app_dir()) snap.app_dir = *d;
  snap.sync_running = s.sync_running.load();
  snap.sync_generation = s.sync_generation.load();
  return snap;
}

class Connect : public testing::Test {
 protected:
  TempDir home_;
  DataHome data_home_{home_.path()};
  FakeSubsonicServer server_;
  std::shared_ptr<Core> core_ = Core::create();

  halvo::Result<std::string> connect_ok_server(const std::string& url) {
    return call(*core_, "connect", connect_args(url, server_.user(), server_.password()));
  }
};

TEST_F(Connect, InstallsClientCacheAndFolderAndStartsTheSync) {
  auto r = connect_ok_server(server_.base_url() + "///");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "null");
  auto snap = snapshot(*core_->state());
  EXPECT_EQ(snap.base_url, server_.base_url());  // trailing slashes dropped
  EXPECT_NE(snap.cache, nullptr);
  EXPECT_EQ(snap.app_dir, home_.path() / "halvo");
  EXPECT_TRUE(fs::exists(home_.path() / "halvo" / "library.db"));
  EXPECT_TRUE(fs::is_directory(home_.path() / "halvo" / "covers"));
  EXPECT_TRUE(snap.sync_running);
  EXPECT_TRUE(core_->state()->sync_should_continue(snap.sync_generation));
  EXPECT_EQ(server_.count("ping"), 1u);
}

TEST_F(Connect, ExistingCoversFolderIsNoFailure) {
  fs::create_directories(home_.path() / "halvo" / "covers");
  auto r = connect_ok_server(server_.base_url());
  EXPECT_TRUE(r.has_value()) << r.error();
}

// The library, the play history and the covers are the user's own, also in a folder an earlier
// version left open to everyone.
TEST_F(Connect, ClosesTheDataFolderToOthers) {
  const auto dir = home_.path() / "halvo";
  fs::create_directories(dir / "covers");
  std::ofstream(dir / "covers" / "al1_300") << "img";
  fs::permissions(dir, static_cast<fs::perms>(0755));
  fs::permissions(dir / "covers", static_cast<fs::perms>(0755));
  fs::permissions(dir / "covers" / "al1_300", static_cast<fs::perms>(0644));
  auto r = connect_ok_server(server_.base_url());
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto mode = [](const fs::path& p) {
    return static_cast<unsigned>(fs::status(p).permissions());
  };
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(dir / "covers"), 0700u);
  EXPECT_EQ(mode(dir / "covers" / "al1_300"), 0600u);
  EXPECT_EQ(mode(dir / "library.db"), 0600u);
}

// A `covers` link to a folder shared with others: sign-in follows no link out of the data folder,
// so that folder and its files keep their rights (the data folder itself is still closed).
TEST_F(Connect, LeavesAFolderLinkedFromTheDataFolderAsItIs) {
  const auto dir = home_.path() / "halvo";
  const auto shared = home_.path() / "shared";
  fs::create_directories(dir);
  fs::create_directories(shared);
  std::ofstream(shared / "al1_300") << "img";
  fs::permissions(dir, static_cast<fs::perms>(0755));
  fs::permissions(shared, static_cast<fs::perms>(02775));
  fs::permissions(shared / "al1_300", static_cast<fs::perms>(0664));
  fs::create_directory_symlink(shared, dir / "covers");
  auto r = connect_ok_server(server_.base_url());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fs::status(dir).permissions(), static_cast<fs::perms>(0700));
  EXPECT_EQ(fs::status(shared).permissions(), static_cast<fs::perms>(02775));
  EXPECT_EQ(fs::status(shared / "al1_300").permissions(), static_cast<fs::perms>(0664));
}

// A library that is no database any more: sign-in keeps it aside, starts on a new one, and says
// so; plays are recorded again.
TEST_F(Connect, ADamagedLibraryIsSetAsideAndTheAnswerSaysSo) {
  const auto dir = home_.path() / "halvo";
  fs::create_directories(dir);
  std::ofstream(dir / "library.db") << std::string(8192, 'z');
  auto r = connect_ok_server(server_.base_url());
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto damaged = std::find_if(
      fs::directory_iterator(dir), fs::directory_iterator(), [](const fs::directory_entry& e) {
        return e.path().filename().string().starts_with("library.damaged-");
      });
  ASSERT_NE(damaged, fs::directory_iterator());
  EXPECT_EQ(Json::parse(*r), "The library file was damaged; it was set aside as " +
                                 damaged->path().string() +
                                 " and is being rebuilt from the server.");
  EXPECT_EQ(halvo::testing::read_file(damaged->path()), std::string(8192, 'z'));
  auto played = call(*core_, "record_play", R"({"trackId":"t1"})");
  EXPECT_TRUE(played.has_value()) << played.error();

  // The next sign-in finds the new library sound and says nothing more.
  auto again = connect_ok_server(server_.base_url());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, "null");
}

struct FailureCase {
  const char* name;
  // Sets the server or the disk up to fail; answers the address to sign in to.
  std::function<std::string(FakeSubsonicServer&, const fs::path& data_home)> arrange;
  const char* password;  // nullptr: the server's own
  const char* error_prefix;
  const char* error_contains;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ConnectFailure : public Connect, public testing::WithParamInterface<FailureCase> {};

// Each failure answers its text and leaves the state as it was: with nothing signed in, and with
// an earlier sign-in, which keeps its client, cache, folder and loop.
TEST_P(ConnectFailure, AnswersTheTextAndChangesNothing) {
  const auto& c = GetParam();
  for (bool signed_in_before : {false, true}) {
    SCOPED_TRACE(signed_in_before ? "after an earlier sign-in" : "first sign-in");
    TempDir home;
    data_home_.point_to(home.path());
    FakeSubsonicServer server;
    auto core = Core::create();
    if (signed_in_before) {
      auto first =
          call(*core, "connect", connect_args(server.base_url(), server.user(), server.password()));
      ASSERT_TRUE(first.has_value()) << first.error();
    }
    const Snapshot before = snapshot(*core->state());

    std::string url = c.arrange(server, home.path());
    auto r = call(*core, "connect",
                  connect_args(url, server.user(), c.password ? c.password : server.password()));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    EXPECT_NE(r.error().find(c.error_contains), std::string::npos) << r.error();
    EXPECT_EQ(snapshot(*core->state()), before);
    if (signed_in_before) EXPECT_TRUE(core->state()->sync_should_continue(before.sync_generation));
  }
}

FakeReply status_reply(int status) {
  FakeReply r;
  r.status = status;
  r.body = "{}";
  return r;
}

const FailureCase kFailures[] = {
    {"Unreachable",
     [](FakeSubsonicServer&, const fs::path&) { return std::string("http://127.0.0.1:1"); },
     nullptr, "HTTP error: ", ""},
    {"NotAnAddress", [](FakeSubsonicServer&, const fs::path&) { return std::string("not a url"); },
     nullptr, "HTTP error: ", ""},
    {"Status401",
     [](FakeSubsonicServer& s, const fs::path&) {
       s.reply("ping", status_reply(401));
       return s.base_url();
     },
     nullptr, "HTTP 401 Unauthorized", ""},
    {"Status500",
     [](FakeSubsonicServer& s, const fs::path&) {
       s.reply("ping", status_reply(500));
       return s.base_url();
     },
     nullptr, "HTTP 500 Internal Server Error", ""},
    {"HtmlPage",
     [](FakeSubsonicServer& s, const fs::path&) {
       FakeReply r;
       r.body = "<!doctype html><html><body>Welcome</body></html>";
       r.content_type = "text/html";
       s.reply("ping", r);
       return s.base_url();
     },
     nullptr, "JSON parse error: ", "(body: <!doctype html><html><body>Welcome</body></html>)"},
    {"WrongPassword", [](FakeSubsonicServer& s, const fs::path&) { return s.base_url(); },
     "not-the-password", "Subsonic error 40: ", "Wrong username or password"},
    {"DataFolderIsAFile",
     [](FakeSubsonicServer& s, const fs::path& home) {
       fs::remove_all(home / "halvo");
       std::ofstream(home / "halvo") << "x";
       return s.base_url();
     },
     nullptr, "", ""},
    {"CoversIsAFile",
     [](FakeSubsonicServer& s, const fs::path& home) {
       fs::create_directories(home / "halvo");
       fs::remove_all(home / "halvo" / "covers");
       std::ofstream(home / "halvo" / "covers") << "x";
       return s.base_url();
     },
     nullptr, "Failed to create covers dir: ", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConnectFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Connect, SecondSignInClosesTheFirstCacheAndLeavesOneLoop) {
  ASSERT_TRUE(connect_ok_server(server_.base_url()).has_value());
  const auto first = snapshot(*core_->state());
  const fs::path first_wal = home_.path() / "halvo" / "library.db-wal";
  ASSERT_TRUE(fs::exists(first_wal));  // the first database is open in write-ahead-log mode

  // The second sign-in uses another data folder, so that closing the first database shows on
  // disk: its log goes away when its last connection closes.
  TempDir other;
  data_home_.point_to(other.path());
  ASSERT_TRUE(connect_ok_server(server_.base_url()).has_value());
  const auto second = snapshot(*core_->state());

  EXPECT_FALSE(fs::exists(first_wal));
  EXPECT_EQ(second.app_dir, other.path() / "halvo");
  EXPECT_NE(second.cache, nullptr);
  EXPECT_TRUE(second.sync_running);
  EXPECT_FALSE(core_->state()->sync_should_continue(first.sync_generation));
  EXPECT_TRUE(core_->state()->sync_should_continue(second.sync_generation));
}

TEST_F(Connect, EndingTheCoreWaitsForItsSyncLoop) {
  ASSERT_TRUE(connect_ok_server(server_.base_url()).has_value());
  const auto state = core_->state();
  ASSERT_EQ(state->sync_threads(), 1u);
  core_.reset();
  EXPECT_EQ(state->sync_threads(), 0u);
  EXPECT_FALSE(state->sync_running.load());
}

TEST_F(Connect, OverlappingSignInsAllSucceedAndLeaveOneRun) {
  constexpr int kCalls = 8;
  std::vector<std::future<halvo::Result<std::string>>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(
        std::async(std::launch::async, [&] { return connect_ok_server(server_.base_url()); }));
  }
  for (auto& f : calls) ASSERT_TRUE(f.get().has_value());
  auto& state = *core_->state();
  const uint64_t run = state.sync_generation.load();
  EXPECT_TRUE(state.sync_should_continue(run));
  // No further start finds room for another loop.
  EXPECT_FALSE(state.begin_sync_run().has_value());
  EXPECT_EQ(snapshot(state).app_dir, home_.path() / "halvo");
}

}  // namespace
