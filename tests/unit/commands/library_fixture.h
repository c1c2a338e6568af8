#pragma once

// A core signed in to the fake server with a real library file and a data folder: the library
// commands go through the dispatcher as the page sends them. A second plain connection to the
// file arranges rows and faults the cache's own API cannot make.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../cache/cache_fixture.h"
#include "cache/cache.h"
#include "playback_fixture.h"
#include "signed_in.h"
#include "temp_dir.h"

namespace halvo::testing {

using cache::testing::RawDb;

class LibraryTest : public PlaybackTest {
 protected:
  // No library test reaches the real artwork search: unless a fixture names another, its
  // address is a port that nothing listens on.
  LibraryTest() { set_env_before_core("HALVO_ARTWORK_HOST", "http://127.0.0.1:1"); }

  void SetUp() override {
    PlaybackTest::SetUp();
    std::filesystem::create_directories(dir_.path() / "covers");
    install_cache(*core_->state(), dir_.path());
    core_->state()->app_dir.with([&](auto& d) { d = dir_.path(); });
    raw_ = std::make_unique<RawDb>(dir_.path() / "library.db");
    sign_in();
  }

  void TearDown() override {
    raw_.reset();
    PlaybackTest::TearDown();
  }

  void drop_cache() {
    core_->state()->cache.with([](std::unique_ptr<cache::Cache>& c) { c.reset(); });
  }
  void drop_client() {
    core_->state()->client.with([](auto& c) { c.reset(); });
  }
  void drop_app_dir() {
    core_->state()->app_dir.with([](auto& d) { d.reset(); });
  }

  template <class Record>
  void store(const Record& record) {
    Status st = core_->state()->with_cache([&](cache::Cache& c) -> Status {
      if constexpr (std::is_same_v<Record, subsonic::Artist>) return c.upsert_artist(record);
      if constexpr (std::is_same_v<Record, subsonic::Album>) return c.upsert_album(record);
      if constexpr (std::is_same_v<Record, subsonic::Song>) return c.upsert_track(record);
    });
    ASSERT_TRUE(st) << st.error();
  }

  // The error text of a call that must fail.
  std::string error_of(const std::string& name, const Json& args = Json::object()) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer.has_value()) << name << " answered " << *answer;
    return answer ? std::string() : answer.error();
  }

  TempDir dir_{"halvo-library"};
  std::unique_ptr<RawDb> raw_;
};

inline subsonic::Artist make_artist(std::string id, std::string name) {
  subsonic::Artist a;
  a.id = std::move(id);
  a.name = std::move(name);
  return a;
}

inline subsonic::Album make_album(std::string id, std::string name,
                                  std::optional<std::string> artist_id = std::nullopt) {
  subsonic::Album a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.artist_id = std::move(artist_id);
  return a;
}

inline subsonic::Song make_song(std::string id, std::string title,
                                std::optional<std::string> album_id = std::nullopt) {
  subsonic::Song s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.album_id = std::move(album_id);
  return s;
}

// The "id" of each element of a JSON array.
inline std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item["id"].get<std::string>());
  return out;
}

}  // namespace halvo::testing
