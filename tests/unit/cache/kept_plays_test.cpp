/*
 * Checks how a library's kept plays are stored as JSON in a file next to it and read back. Each
 * test derives the file from the library's path in a fresh temporary folder, then writes it either
 * through the cache's own call or as raw text, and compares what a read returns.
 */
#include "cache/kept_plays.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"
#include "util/utc_time.h"

namespace halvo::cache {
namespace {

using halvo::testing::TempDir;

// Dereferences the parsed time unchecked, so `at` must be text the parser accepts.
KeptPlay play(std::string id, const char* at) {
  return {std::move(id), *util::parse_utc_time_text(at)};
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(KeptPlaysFile, KeepsThePlaysBesideTheirLibraryAndGoesWithTheLast) {
  TempDir dir("halvo-kept");
  const auto library = dir / "library.db";
  EXPECT_EQ(kept_plays_file(library), dir / "library.kept-plays.json");
  // No file yet reads as an empty list. The fallback holds a play, so a failed read cannot pass
  // for that.
  EXPECT_EQ(
      read_kept_plays(library).value_or(std::vector<KeptPlay>{play("x", "2000-01-01 00:00:00")}),
      std::vector<KeptPlay>{});

  const std::vector<KeptPlay> plays{play("a \"quoted\"", "2024-05-01 12:00:00"),
                                    play("b", "2024-04-30 23:59:59")};
  ASSERT_TRUE(write_kept_plays(library, plays));
  EXPECT_EQ(read_kept_plays(library).value_or(std::vector<KeptPlay>{}), plays);

  ASSERT_TRUE(write_kept_plays(library, {}));
  EXPECT_FALSE(std::filesystem::exists(kept_plays_file(library)));
}

TEST(KeptPlaysFile, PassesOverWhatIsNoPlayAndRefusesWhatIsNoList) {
  TempDir dir("halvo-kept");
  const auto library = dir / "library.db";
  // Only the first entry is a play; the others lack a time, hold an unreadable one, are a bare
  // number or have a numeric id.
  write_text(
      kept_plays_file(library),
      R"([{"trackId":"a","playedAt":"2024-05-01 12:00:00"},{"trackId":"b"},)"
      R"({"trackId":"c","playedAt":"yesterday"},3,{"trackId":7,"playedAt":"2024-05-01 12:00:00"}])");
  EXPECT_EQ(read_kept_plays(library).value_or(std::vector<KeptPlay>{}),
            std::vector<KeptPlay>{play("a", "2024-05-01 12:00:00")});

  write_text(kept_plays_file(library), R"({"trackId":"a"})");
  auto read = read_kept_plays(library);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Kept plays read error: not a list of plays");
}

}  // namespace
}  // namespace halvo::cache
