#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "cache/covers.h"
#include "image_headers.h"
#include "library_fixture.h"
#include "util/data_url.h"

namespace halvo::testing {
namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class CoverCommands : public LibraryTest {
 protected:
  void serve_cover(std::string bytes, std::string type = "image/png", int status = 200) {
    server_.handle("getCoverArt", [=](const RecordedRequest&) {
      FakeReply reply;
      reply.status = status;
      reply.body = bytes;
      reply.content_type = type;
      return reply;
    });
  }
  std::filesystem::path covers() const { return dir_.path() / "covers"; }

  const std::string png_ = png_header(16, 16);
};

TEST_F(CoverCommands, FetchedOnceThenAnsweredFromDisk) {
  serve_cover(png_);
  // Whatever the image is, it is announced as JPEG.
  const std::string expected = "\"" + util::data_url("image/jpeg", png_) + "\"";
  EXPECT_EQ(call("get_cover_art_cached", {{"id", "al-1"}}).value_or(""), expected);
  ASSERT_EQ(server_.count("getCoverArt"), 1u);
  EXPECT_EQ(server_.requests_to("getCoverArt")[0].param("size"), "300");
  EXPECT_EQ(read_file(covers() / "al-1_300"), png_);

  drop_client();  // the server is gone: the file still answers
  EXPECT_EQ(call("get_cover_art_cached", {{"id", "al-1"}, {"size", nullptr}}).value_or(""),
            expected);
  EXPECT_EQ(server_.count("getCoverArt"), 1u);
  // Another size is another file, and it is missing.
  EXPECT_EQ(error_of("get_cover_art_cached", {{"id", "al-1"}, {"size", 80}}), "Not connected");
}

TEST_F(CoverCommands, SizesNameTheFileAndGoToTheServer) {
  serve_cover(png_);
  for (int32_t size : {80, -5}) {
    ASSERT_TRUE(call("get_cover_art_cached", {{"id", "al-1"}, {"size", size}}));
    EXPECT_EQ(server_.requests_to("getCoverArt").back().param("size"), std::to_string(size));
  }
  EXPECT_EQ(names_in(covers()), (std::vector<std::string>{"al-1_-5", "al-1_80"}));
}

struct RefusedCase {
  const char* name;
  int status;
  const char* type;
  const char* error;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedCover : public CoverCommands, public ::testing::WithParamInterface<RefusedCase> {};

// A refused reply is answered with the client's text and nothing is kept.
TEST_P(RefusedCover, StoresNothing) {
  const auto& c = GetParam();
  serve_cover(FakeSubsonicServer::failed_envelope(70, "Cover art not found"), c.type, c.status);
  EXPECT_EQ(error_of("get_cover_art_cached", {{"id", "al-1"}}), c.error);
  EXPECT_EQ(error_of("fetch_cover_art", {{"id", "al-1"}}), c.error);
  EXPECT_TRUE(names_in(covers()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCover,
    ::testing::Values(RefusedCase{"ServerError", 500, "image/png",
                                  "Cover art HTTP 500 Internal Server Error"},
                      RefusedCase{"NotAnImage", 200, "application/json",
                                  "Cover art returned non-image content-type: application/json"}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture whose header states more pixels than the page can decode (a few bytes can state
// 20,000 x 20,000, which took the web view past 3 GB) never reaches the page, whether it comes
// from the server or from a file, and is not kept.
TEST_F(CoverCommands, PictureTooLargeToShowIsRefused) {
  const std::string bomb = png_header(20000, 20000);
  const std::string refused = "Cover art too large: 20000 x 20000 pixels";
  serve_cover(bomb);
  EXPECT_EQ(error_of("get_cover_art_cached", {{"id", "al-1"}}), refused);
  EXPECT_EQ(error_of("fetch_cover_art", {{"id", "al-1"}}), refused);
  EXPECT_TRUE(names_in(covers()).empty());

  write_file(covers() / "kept_300", jpeg_header(20000, 20000));
  EXPECT_EQ(error_of("get_cover_art_cached", {{"id", "kept"}}),
            "Cover art too large: 20000 x 20000 pixels");

  // A large cover of a real scan still shows.
  serve_cover(png_header(6000, 6000));
  EXPECT_TRUE(call("get_cover_art_cached", {{"id", "al-2"}}));
  EXPECT_TRUE(call("fetch_cover_art", {{"id", "al-2"}}));
}

struct UnshowableCase {
  const char* name;
  std::string bytes;
  const char* error;
};
void PrintTo(const UnshowableCase& c, std::ostream* os) { *os << c.name; }

class UnshowableCover : public CoverCommands,
                        public ::testing::WithParamInterface<UnshowableCase> {};

// A picture is judged by the size its header states, read as a decoder reads it; one whose size
// cannot be read is refused as well. Neither is answered or kept.
TEST_P(UnshowableCover, IsRefusedAndNotKept) {
  const auto& c = GetParam();
  serve_cover(c.bytes);
  EXPECT_EQ(error_of("get_cover_art_cached", {{"id", "al-1"}}), c.error);
  EXPECT_EQ(error_of("fetch_cover_art", {{"id", "al-1"}}), c.error);
  EXPECT_TRUE(names_in(covers()).empty());
}

constexpr const char* kUnsized = "Cover art refused: its pixel size cannot be read";

INSTANTIATE_TEST_SUITE_P(
    Cases, UnshowableCover,
    ::testing::Values(
        UnshowableCase{"RunLengthBitmap", bmp_rle_file(20000, 20000),
                       "Cover art too large: 20000 x 20000 pixels"},
        UnshowableCase{"JpegWithJunkBeforeItsFrame",
                       jpeg_with_junk_before_frame(16000, 16000, std::string(1, '\0')),
                       "Cover art too large: 16000 x 16000 pixels"},
        UnshowableCase{"IconHoldingALargePng", ico_file(0, png_header(20000, 20000)),
                       "Cover art too large: 20000 x 20000 pixels"},
        UnshowableCase{"Avif", avif_header({{20000, 20000}}),
                       "Cover art too large: 20000 x 20000 pixels"},
        UnshowableCase{"Svg",
                       R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"></svg>)",
                       kUnsized},
        UnshowableCase{"HeaderCutShort", png_header(16, 16).substr(0, 20), kUnsized},
        UnshowableCase{"Empty", "", kUnsized},
        // A reply longer than a cover may be ends at the cap, unread.
        UnshowableCase{"LongerThanACover", png_header(16, 16) + std::string(10 << 20, '\0'),
                       "Cover art read error: the reply is larger than 10485760 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file on disk that does not pass (an empty or damaged one, one kept by an earlier version that
// took larger covers) is never answered: it is dropped and the server asked again.
TEST_F(CoverCommands, FilesOnDiskThatDoNotPassAreFetchedAgain) {
  serve_cover(png_);
  const std::string expected = "\"" + util::data_url("image/jpeg", png_) + "\"";
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""},
      {"unreadable", "\x89PNG\r\n"},
      {"bomb", bmp_rle_file(20000, 20000)},
      {"fat", png_header(16, 16) + std::string(11 << 20, '\0')},
  };
  for (const auto& [id, bytes] : files) {
    write_file(covers() / (std::string(id) + "_300"), bytes);
    EXPECT_EQ(call("get_cover_art_cached", {{"id", id}}).value_or(""), expected) << id;
    EXPECT_EQ(read_file(covers() / (std::string(id) + "_300")), png_) << id;
  }
  EXPECT_EQ(server_.count("getCoverArt"), std::size(files));

  std::filesystem::create_directories(covers() / "odd_300");
  EXPECT_EQ(error_of("get_cover_art_cached", {{"id", "odd"}}), "Read cache error: Is a directory");
}

// The folder's trimming may remove a cover between its lookup and its read: it is fetched again,
// never answered with a read failure.
TEST_F(CoverCommands, ACoverRemovedWhileBeingLookedUpIsFetchedAgain) {
  serve_cover(png_);
  std::atomic<bool> done{false};
  std::thread trimming([&] {
    while (!done) {
      write_file(covers() / "al-1_300", png_);
      std::filesystem::remove(covers() / "al-1_300");
    }
  });
  int failed = 0;
  std::string failure;
  for (int i = 0; i < 500; ++i) {
    if (auto answer = call("get_cover_art_cached", {{"id", "al-1"}}); !answer) {
      ++failed;
      failure = answer.error();
    }
  }
  done = true;
  trimming.join();
  EXPECT_EQ(failed, 0) << failure;
}

// A view asks for every cover it shows at once; each download holds its whole picture, so only a
// few run at a time and the rest wait their turn.
TEST_F(CoverCommands, OnlyAFewDownloadsRunAtOnce) {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  server_.handle("getCoverArt", [&](const RecordedRequest&) {
    const int now = ++in_flight;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    --in_flight;
    FakeReply reply;
    reply.body = png_;
    reply.content_type = "image/png";
    return reply;
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> views;
  for (int i = 0; i < 12; ++i) {
    views.emplace_back([&, i] {
      if (call("get_cover_art_cached", {{"id", "al-" + std::to_string(i)}})) ++answered;
    });
  }
  for (auto& view : views) view.join();
  EXPECT_EQ(answered, 12);
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 2) << "downloads no longer run side by side";
}

TEST_F(CoverCommands, WithoutTheCoversFolderImagesStillShow) {
  serve_cover(png_);
  std::filesystem::remove_all(covers());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(call("get_cover_art_cached", {{"id", "al-1"}}));
  EXPECT_EQ(server_.count("getCoverArt"), 2u);
  EXPECT_FALSE(std::filesystem::exists(covers()));
}

TEST_F(CoverCommands, UncachedFetchAndAddress) {
  serve_cover(png_);
  EXPECT_EQ(call("fetch_cover_art", {{"id", "al-1"}}).value_or(""),
            "\"" + util::data_url("image/png", png_) + "\"");
  EXPECT_FALSE(server_.requests_to("getCoverArt").back().param("size").has_value());
  EXPECT_TRUE(names_in(covers()).empty());

  const std::string plain = call_json("get_cover_art_url", {{"id", "al-1"}}).get<std::string>();
  EXPECT_TRUE(plain.starts_with(server_.base_url() + "/rest/getCoverArt?id=al-1&")) << plain;
  EXPECT_EQ(plain.find("&size="), std::string::npos);
  const std::string sized =
      call_json("get_cover_art_url", {{"id", "al-1"}, {"size", 300}}).get<std::string>();
  EXPECT_TRUE(sized.ends_with("&size=300")) << sized;
  EXPECT_EQ(server_.count("getCoverArt"), 1u);
}

}  // namespace
}  // namespace halvo::testing
