/*
 * Runs the external artwork command against a local HTTP server, so that the addresses it asks
 * for, the answer it gives and the file it keeps can be compared exactly. A test sets the search
 * and image replies first, then calls fetch(); the command searches, rewrites the artwork address
 * it finds to the wanted size and downloads from there. Replies and recorded requests are shared
 * between server threads and the test thread, so a mutex guards them. The failure cases are table
 * rows run through one test body, and the last test checks the address rewriting without a server.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "cache/covers.h"
#include "commands/cover_art.h"
#include "image_headers.h"
#include "library_fixture.h"
#include "shaped_reply.h"
#include "util/data_url.h"

namespace halvo::testing {
namespace {

// What the artwork search's image route serves unless a test says otherwise.
const std::string kArtworkBytes = jpeg_header(600, 600);

// A loopback stand-in for the artwork search: "/search" answers what the test set, and every
// other path is an image route. Requests are recorded.
class FakeArtworkService {
 public:
  using Reply = FakeReply;

  // The handler is registered and the port bound before the thread starts, so base_url() is valid
  // as soon as construction ends. The wait for is_running() keeps a quick test from reaching
  // stop() in the destructor before the listening loop has begun.
  FakeArtworkService() {
    server_.set_tcp_nodelay(true);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        // The lock covers recording the request and copying the reply, and is released before
        // serve(), so a slow reply does not block a test that reads requests().
        std::lock_guard lock(mutex_);
        // The target is the raw path with its query, still percent-encoded, which lets a test
        // check the encoding; the choice of reply below uses the path without the query.
        requests_.push_back(req.target);
        reply = req.path == "/search" ? search_ : image_;
      }
      shaper_.serve(std::move(reply), shaper_.generation(), res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // listen_after_bind() returns once the server is stopped, so the join has to come last; joined
  // earlier, it would wait forever.
  ~FakeArtworkService() {
    shaper_.stop();
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void search_reply(Reply r) {
    std::lock_guard lock(mutex_);
    search_ = std::move(r);
  }
  void image_reply(Reply r) {
    std::lock_guard lock(mutex_);
    image_ = std::move(r);
  }
  // The search finds one album whose artwork lies on this service.
  void finds(const std::string& artwork_path) {
    // The port is known only at run time, so the artwork address is spliced into the JSON here
    // instead of standing in a constant.
    search_reply({200, R"({"resultCount":1,"results":[{"artworkUrl100":")" + base_url() +
                           artwork_path + R"("}]})"});
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Declared before the server, so it is destroyed after it: the request handler uses the shaper
  // through the captured this.
  ReplyShaper shaper_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards the two replies and the request list below.
  mutable std::mutex mutex_;
  Reply search_;
  Reply image_{200, kArtworkBytes, "image/jpeg"};
  std::vector<std::string> requests_;
};

// Points the command at the fake service. The base constructor has already set an address where
// nothing listens; the service member is built next, and the constructor body then replaces that
// address with the live one.
class ArtworkTest : public LibraryTest {
 protected:
  // The address is given with a trailing slash, yet the requests recorded below begin with a
  // single "/search", so this also covers joining the host and the path.
  ArtworkTest() { set_env_before_core("HALVO_ARTWORK_HOST", service_.base_url() + "/"); }

  // A null size leaves the key out, so the command's default applies, which the first test shows
  // to be 600. The slash, colon and spaces in the album name exercise both the query encoding and
  // the file name.
  Result<std::string> fetch(const Json& size = nullptr) {
    Json args = {{"artist", "Vesper Hollow"}, {"album", "Night/Day: Live"}};
    if (!size.is_null()) args["size"] = size;
    return call("fetch_external_cover_art", args);
  }
  std::filesystem::path covers() const { return dir_.path() / "covers"; }

  FakeArtworkService service_;
};

TEST_F(ArtworkTest, FoundArtworkIsResizedStoredAndAnswered) {
  service_.finds("/image/abc/100x100bb.jpg");
  // The command answers JSON, so the data URL stands in quotes. With value_or a failed call shows
  // up as a mismatch instead of an access to a missing value.
  EXPECT_EQ(fetch().value_or(""), "\"" + util::data_url("image/jpeg", kArtworkBytes) + "\"");
  // Artist and album are joined by a space into one search term: "/" becomes %2F, ":" becomes %3A
  // and spaces become "+". The 100x100bb in the found address is asked for as 600x600bb.
  EXPECT_EQ(service_.requests(),
            (std::vector<std::string>{
                "/search?term=Vesper+Hollow+Night%2FDay%3A+Live&entity=album&limit=1",
                "/image/abc/600x600bb.jpg"}));
  // In the file name "/" and ":" each become "_", so "Night/Day: Live" is kept as "Night_Day_
  // Live", followed by the size.
  EXPECT_EQ(cache::read_cached_cover(covers() / "ext_Vesper Hollow_Night_Day_ Live_600"),
            kArtworkBytes);

  // The next call for that album and size is answered from the file alone; the Subsonic server
  // plays no part either way.
  EXPECT_TRUE(fetch(600));
  // Still the one search and one download of the first call; an explicit 600 shares the file of
  // the default size.
  EXPECT_EQ(service_.requests().size(), 2u);
  EXPECT_EQ(server_.requests().size(), 0u);
}

// A kept artwork file that does not pass (too large to show, damaged, empty) is never answered:
// it is dropped, and the artwork searched and fetched again, as the server's covers are.
TEST_F(ArtworkTest, KeptFileThatDoesNotPassIsFetchedAgain) {
  service_.finds("/image/abc/100x100bb.jpg");
  const auto file = covers() / "ext_Vesper Hollow_Night_Day_ Live_600";
  const std::string kept[] = {webp_extended_header(20000, 20000), "\x89PNG\r\n", ""};
  for (const auto& bytes : kept) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // fetch() looks. Each round overwrites the good file the round before has left.
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(fetch().value_or(""), "\"" + util::data_url("image/jpeg", kArtworkBytes) + "\"");
    EXPECT_EQ(read_file(file), kArtworkBytes);
  }
  // Three kept files at one search and one download each make 6 requests.
  EXPECT_EQ(service_.requests().size(), 2 * std::size(kept));
}

TEST_F(ArtworkTest, WithoutADataFolderNothingIsStored) {
  // The covers folder itself still exists on disk, made by the fixture; the command has merely
  // lost its path to it, so an empty folder proves that nothing was written.
  drop_app_dir();
  drop_client();
  // The size stands twice in this address, and both places must change to 300.
  service_.finds("/a/100x100bb-100x100bb.png");
  EXPECT_EQ(fetch(300).value_or(""), "\"" + util::data_url("image/jpeg", kArtworkBytes) + "\"");
  EXPECT_EQ(service_.requests().back(), "/a/300x300bb-300x300bb.png");
  EXPECT_TRUE(std::filesystem::is_empty(covers()));
}

struct ArtworkFailure {
  const char* name;
  FakeArtworkService::Reply search;  // status 0: the search reply points at an image route
  std::string artwork_url;           // used when `search.status` is 0
  FakeArtworkService::Reply image;
  std::string error;  // the whole text, or a prefix ending in ": "
};
// GoogleTest finds this overload by the argument's type and prints the case name instead of a dump
// of the struct's bytes.
void PrintTo(const ArtworkFailure& c, std::ostream* os) { *os << c.name; }

class ArtworkFailures : public ArtworkTest, public ::testing::WithParamInterface<ArtworkFailure> {};

// Every failure answers its text and leaves no file behind.
TEST_P(ArtworkFailures, AnswerTheirTextAndStoreNothing) {
  const auto& c = GetParam();
  if (c.search.status == 0) {
    std::string url = c.artwork_url;
    // The table is written without knowing the service's port, so a path beginning with "/" is
    // completed here; full addresses such as the file: one are passed on unchanged.
    if (url.starts_with("/")) url = service_.base_url() + url;
    service_.search_reply({200, R"({"results":[{"artworkUrl100":")" + url + R"("}]})"});
  } else {
    service_.search_reply(c.search);
  }
  service_.image_reply(c.image);
  auto answer = fetch();
  // Has to stop the test on an unexpected success, because the checks below read error(), which
  // exists only on a failed result.
  ASSERT_FALSE(answer.has_value()) << *answer;
  if (c.error.ends_with(": ")) {
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  } else {
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(std::filesystem::is_empty(covers()));
}

// The image reply for rows that should fail for another reason. It copies kArtworkBytes, so it
// must be defined after it in this file.
const FakeArtworkService::Reply kJpeg{200, kArtworkBytes, "image/jpeg"};

// A search reply is parsed whatever its status, so the 503 page ends as a JSON error, while an
// image's 404 is reported as an HTTP status. The nested search is 100,000 levels deep against a
// limit of 256. The caps are 1 MiB (1048576) for the search and 10 MiB (10485760) for the image.
// The endless search sends spaces, which are valid before a JSON value, so the size and not the
// syntax has to end it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArtworkFailures,
    ::testing::Values(
        ArtworkFailure{"NoResult",
                       {200, R"({"resultCount":0,"results":[]})"},
                       "",
                       kJpeg,
                       "No iTunes artwork found"},
        ArtworkFailure{"ResultWithoutArtwork",
                       {200, R"({"results":[{"artworkUrl100":5}]})"},
                       "",
                       kJpeg,
                       "No iTunes artwork found"},
        ArtworkFailure{"NotAnObject", {200, R"([1,2])"}, "", kJpeg, "No iTunes artwork found"},
        ArtworkFailure{"HtmlErrorPage",
                       {503, "<html>busy</html>", "text/html"},
                       "",
                       kJpeg,
                       "iTunes JSON error: [json.exception.parse_error.101] parse error at "
                       "line 1, column 1: syntax error while parsing value - invalid literal; "
                       "last read: '<'"},
        ArtworkFailure{"SearchNestedTooDeeply",
                       {200, std::string(100'000, '[') + std::string(100'000, ']')},
                       "",
                       kJpeg,
                       "iTunes JSON error: JSON nested too deeply (more than 256 levels)"},
        ArtworkFailure{"ImageErrorStatus",
                       {0},
                       "/img/100x100bb.jpg",
                       {404, "<html>not found</html>", "text/html"},
                       "iTunes image download error: HTTP 404 Not Found"},
        ArtworkFailure{"ImageAddressNotHttp",
                       {0},
                       "file:///etc/passwd",
                       kJpeg,
                       "iTunes image download error: the artwork address is not http or https"},
        ArtworkFailure{"ImageHostUnreachable",
                       {0},
                       "http://127.0.0.1:1/x.jpg",
                       kJpeg,
                       "iTunes image download error: "},
        // Replies without end stop at the cap: an image at the server's cover cap, the
        // search's JSON far sooner.
        ArtworkFailure{
            "ImageWithoutEnd",
            {0},
            "/img/100x100bb.jpg",
            {200, std::string(64 * 1024, 'i'), "image/jpeg", {}, FakeReply::Mode::Endless},
            "iTunes image read error: the reply is larger than 10485760 bytes"},
        ArtworkFailure{"ImageTooLargeToShow",
                       {0},
                       "/img/100x100bb.png",
                       {200, png_header(20000, 20000), "image/png"},
                       "Cover art too large: 20000 x 20000 pixels"},
        ArtworkFailure{
            "SearchWithoutEnd",
            {200, std::string(8 * 1024, ' '), "application/json", {}, FakeReply::Mode::Endless},
            "",
            kJpeg,
            "iTunes JSON error: the reply is larger than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// An image that trickles in at 2 bytes a second ends at the speed floor of the server's own
// covers, not after minutes.
TEST_F(ArtworkTest, TricklingImageEndsAtTheSpeedFloor) {
  service_.finds("/img/100x100bb.jpg");
  // 4000 bytes at 2 bytes every 1000 ms would take 2000 seconds, over half an hour, so finishing
  // within the 60 seconds checked below means the command gave up early.
  service_.image_reply({200,
                        std::string(4000, 'i'),
                        "image/jpeg",
                        {},
                        FakeReply::Mode::Trickle,
                        std::chrono::milliseconds(1000),
                        2});
  const auto began = std::chrono::steady_clock::now();
  auto answer = fetch();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("iTunes image read error: the reply arrives too slowly"))
      << answer.error();
  EXPECT_TRUE(std::filesystem::is_empty(covers()));
}

// The fixture's artwork search lies on a port that nothing listens on.
TEST_F(LibraryTest, ArtworkSearchThatCannotBeReached) {
  // Uses the plain library fixture on purpose, since ArtworkTest would put a live service in place
  // of the dead address. A failed connection has its own prefix, distinct from the JSON and image
  // errors above.
  auto answer = call("fetch_external_cover_art", {{"artist", "A"}, {"album", "B"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("iTunes search error: ")) << answer.error();
}

// The whole text "100x100bb" has to match: an address with "100x100b" or with no size in it comes
// back unchanged, and asking for 100 gives the same address again.
TEST(ArtworkAddress, ResizesEveryOccurrence) {
  for (const auto& [url, size, resized] :
       std::vector<std::tuple<std::string, int32_t, std::string>>{
           {"http://a/100x100bb.jpg", 600, "http://a/600x600bb.jpg"},
           {"http://a/100x100bb/100x100bb.jpg", 300, "http://a/300x300bb/300x300bb.jpg"},
           {"http://a/100x100bb.jpg", 100, "http://a/100x100bb.jpg"},
           {"http://a/cover.jpg", 600, "http://a/cover.jpg"},
           {"http://a/100x100b.jpg", 600, "http://a/100x100b.jpg"}}) {
    EXPECT_EQ(commands::resize_artwork_url(url, size), resized) << url;
  }
}

}  // namespace
}  // namespace halvo::testing
