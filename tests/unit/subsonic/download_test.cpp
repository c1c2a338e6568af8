// Stream and cover-image downloads against the loopback fake server.

#include <gtest/gtest.h>

#include "fake_subsonic.h"
#include "subsonic/client.h"

namespace halvo::subsonic {
namespace {

using testing::FakeReply;
using testing::FakeSubsonicServer;
using Mode = FakeReply::Mode;
using Params = std::multimap<std::string, std::string>;

// Short limits keep the failure tests quick: a reply held back for ten seconds is given up after
// about one.
ClientLimits quick_limits() {
  ClientLimits l;
  l.connect_timeout = std::chrono::milliseconds(2000);
  l.stall_timeout = std::chrono::seconds(1);
  l.stream_stall_timeout = std::chrono::seconds(1);
  return l;
}

// A fixed seed makes the bytes the same on each run, so bodies can be compared exactly and a lost
// or swapped piece shows up. The unsigned arithmetic wraps by definition. The top byte is taken
// because the low bits of such a generator repeat after few steps. A size of 0 gives an empty
// body.
std::string audio_bytes(std::size_t n) {
  std::string out(n, '\0');
  uint32_t x = 12345;
  for (auto& c : out) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Works on a copy, so the recorded request keeps its authentication pairs. What is left is
// compared whole, which also catches a parameter that should not have been sent.
Params own_params(const testing::RecordedRequest& r) {
  Params p = r.params;
  for (const char* k : {"u", "t", "s", "v", "c", "f"}) p.erase(k);
  return p;
}

// Everything one stream call handed over. An empty head means that the head callback did not run,
// and heads counts its calls so that a second one would be noticed.
struct StreamRun {
  Status status;
  std::optional<StreamHead> head;
  int heads = 0;
  std::string body;
  int chunks = 0;
};

// A negative stop_after_chunks means no limit. With 2, the first chunk answers true (1 < 2) and
// the second false (2 < 2 fails), so the cancelling chunk is itself counted and kept in body. A
// refused head is still recorded before the answer goes back.
StreamRun run_stream(const SubsonicClient& client, const std::string& id,
                     int stop_after_chunks = -1, bool refuse_head = false) {
  StreamRun run;
  run.status = client.stream(
      id,
      [&](const StreamHead& h) {
        run.head = h;
        ++run.heads;
        return !refuse_head;
      },
      [&](std::string_view chunk) {
        run.body.append(chunk);
        ++run.chunks;
        return stop_after_chunks < 0 || run.chunks < stop_after_chunks;
      });
  return run;
}

// The reply to serve and the head expected from it. A length of nullopt means that the client must
// report no length, not a length of zero.
struct StreamCase {
  std::string name;
  FakeReply reply;
  int status;
  std::optional<uint64_t> length;
  std::string type;
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

// A type of nullopt leaves the reply's content type unset, which is different from an empty text.
FakeReply reply_of(int status, std::string body, std::optional<std::string> type) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

// The declared type need not match the bytes: rows pass "application/json" here to get a body that
// claims to be an API answer but holds none.
FakeReply audio(Mode mode, std::size_t size, std::size_t piece = 4096, int status = 200,
                std::string type = "audio/mpeg") {
  FakeReply r = reply_of(status, audio_bytes(size), std::move(type));
  r.mode = mode;
  r.piece = piece;
  return r;
}

// The id holds a blank and an ampersand, so it arrives unchanged only if the client encodes it.
// Exactly one recorded request also rules out a silent second attempt.
TEST_P(StreamTest, HandsOverHeadAndEveryByte) {
  FakeSubsonicServer server;
  server.reply("stream", GetParam().reply);
  SubsonicClient client(server.base_url(), server.user(), server.password(), quick_limits());
  StreamRun run = run_stream(client, "tr 1&x");
  ASSERT_TRUE(run.status.has_value()) << run.status.error();
  ASSERT_EQ(run.heads, 1);
  EXPECT_EQ(run.head->status, GetParam().status);
  EXPECT_EQ(run.head->content_length, GetParam().length);
  EXPECT_EQ(run.head->content_type, GetParam().type);
  EXPECT_EQ(run.body, GetParam().reply.body);
  auto sent = server.requests_to("stream");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].auth_ok);
  EXPECT_EQ(own_params(sent[0]), (Params{{"id", "tr 1&x"}}));
}

// A chunked reply carries no length, hence nullopt. The two JSON rows matter most: the client has
// to look into such a body for a refusal before it calls the head callback, and must then still
// hand over each byte it looked at. The 200,000-byte row shows that this holds for a long body
// too.
INSTANTIATE_TEST_SUITE_P(
    Replies, StreamTest,
    ::testing::Values(
        StreamCase{"whole", audio(Mode::Whole, 300'000), 200, 300'000, "audio/mpeg"},
        StreamCase{"trickle", audio(Mode::Trickle, 20'000, 1000), 200, 20'000, "audio/mpeg"},
        StreamCase{"chunked_has_no_length", audio(Mode::Chunked, 50'000, 777), 200, std::nullopt,
                   "audio/mpeg"},
        // The API's own types that hold no refusal go on as any other reply.
        StreamCase{"json_that_is_no_refusal",
                   reply_of(200, FakeSubsonicServer::ok_envelope(), "application/json"), 200,
                   FakeSubsonicServer::ok_envelope().size(), "application/json"},
        StreamCase{"json_typed_body_too_long_for_a_refusal",
                   audio(Mode::Chunked, 200'000, 5000, 200, "application/json"), 200, std::nullopt,
                   "application/json"},
        StreamCase{"empty_body", audio(Mode::Whole, 0), 200, 0, "audio/mpeg"}),
    [](const auto& info) { return info.param.name; });

// A reply that must not be streamed, with the exact error text expected for it.
struct RefusalCase {
  std::string name;
  FakeReply reply;
  std::string error;
};

class StreamRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The server's refusal to stream a track fails the stream with the server's own text, and none
// of it reaches the caller (the decoder).
TEST_P(StreamRefusal, FailsWithTheServersTextAndHandsNothingOn) {
  FakeSubsonicServer server;
  server.reply("stream", GetParam().reply);
  SubsonicClient client(server.base_url(), server.user(), server.password(), quick_limits());
  StreamRun run = run_stream(client, "gone");
  ASSERT_FALSE(run.status.has_value());
  EXPECT_EQ(run.status.error(), GetParam().error);
  EXPECT_EQ(run.heads, 0);
  EXPECT_EQ(run.body, "");
}

// The message uses named and numeric entities, so the expected text is right only if they are
// decoded: &quot; gives a quotation mark, &amp; an ampersand, and &#233; the UTF-8 bytes C3 A9.
const std::string kXmlRefusal =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<subsonic-response xmlns=\"http://subsonic.org/restapi\" status=\"failed\" "
    "version=\"1.16.1\">\n  <error code=\"70\" message=\"Song &quot;x&quot; &amp; its &#233;dit "
    "not found\"/>\n</subsonic-response>";

// An error found in the body outranks the HTTP status: the 404 with a JSON error reports "Subsonic
// error 70", while the HTML page and the untyped reply fall back to the status line. A failed
// status is enough by itself, even when the body is typed as audio. In the XML row the expected
// literal is split after \xA9 because the following "d" is a hex digit and would be read as part
// of the escape.
INSTANTIATE_TEST_SUITE_P(
    Replies, StreamRefusal,
    ::testing::Values(
        RefusalCase{"json_error",
                    reply_of(200, FakeSubsonicServer::failed_envelope(70, "Song not found"),
                             "application/json; charset=utf-8"),
                    "Subsonic error 70: Song not found"},
        RefusalCase{"json_error_with_a_failed_status",
                    reply_of(404, FakeSubsonicServer::failed_envelope(70, "Song not found"),
                             "application/json"),
                    "Subsonic error 70: Song not found"},
        RefusalCase{"xml_error", reply_of(200, kXmlRefusal, "text/xml; charset=utf-8"),
                    "Subsonic error 70: Song \"x\" & its \xC3\xA9"
                    "dit not found"},
        RefusalCase{"failed_without_an_error",
                    reply_of(200, R"({"subsonic-response":{"status":"failed","version":"1.16.1"}})",
                             "application/json"),
                    "Unknown subsonic error"},
        RefusalCase{"html_error_page", reply_of(500, "<html>oops</html>", "text/html"),
                    "HTTP 500 Internal Server Error"},
        RefusalCase{"failed_status_without_a_type", reply_of(503, "", std::nullopt),
                    "HTTP 503 Service Unavailable"},
        RefusalCase{"audio_typed_body_with_a_failed_status",
                    audio(Mode::Chunked, 300'000, 5000, 404), "HTTP 404 Not Found"}),
    [](const auto& info) { return info.param.name; });

TEST(Stream, ChunksArriveBeforeTheBodyEnds) {
  FakeSubsonicServer server;
  // The body stalls after its first piece until released; the first chunk must already be
  // with the caller by then.
  FakeReply r = audio(Mode::Trickle, 8192, 4096);
  // The delay is far longer than the test should take. A client that gathered the whole body first
  // would not reach the release below before the minute was over.
  r.delay = std::chrono::milliseconds(60'000);
  server.reply("stream", r);
  SubsonicClient client(server.base_url(), server.user(), server.password());
  std::string body;
  auto status = client.stream(
      "t", [](const StreamHead&) { return true; },
      [&](std::string_view chunk) {
        // The body is empty only before the first chunk has been stored, so the check has to come
        // before the append.
        if (body.empty()) server.release_stalls();
        body.append(chunk);
        return true;
      });
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(body, r.body);
}

// Stopping is the caller's choice and not a failure, so the status holds a value in both cases.
// Refusing the head means that no chunk follows; refusing the second chunk means that no third one
// comes.
TEST(Stream, CancelFromEitherCallbackSucceeds) {
  FakeSubsonicServer server;
  server.reply("stream", audio(Mode::Chunked, 200'000, 1000));
  SubsonicClient client(server.base_url(), server.user(), server.password(), quick_limits());
  StreamRun at_head = run_stream(client, "t", -1, true);
  EXPECT_TRUE(at_head.status.has_value());
  EXPECT_EQ(at_head.chunks, 0);
  StreamRun mid = run_stream(client, "t", 2);
  EXPECT_TRUE(mid.status.has_value());
  EXPECT_EQ(mid.chunks, 2);
  EXPECT_LT(mid.body.size(), 200'000u);
}

TEST(Stream, FailuresAreStreamErrors) {
  FakeSubsonicServer server;
  SubsonicClient client(server.base_url(), server.user(), server.password(), quick_limits());

  // The head is complete before the body breaks off, so the caller has already had it once when
  // the error comes. A caller must therefore not take the head as a sign of success.
  server.reply("stream", audio(Mode::CutShort, 10'000));
  StreamRun cut = run_stream(client, "t");
  ASSERT_FALSE(cut.status.has_value());
  EXPECT_TRUE(cut.status.error().starts_with("Stream error: ")) << cut.status.error();
  EXPECT_EQ(cut.heads, 1);

  // Here the server holds back its answer for ten seconds against a stall limit of one, so the
  // call fails before a head is handed over.
  FakeReply stall = audio(Mode::Stall, 10);
  stall.delay = std::chrono::milliseconds(10'000);
  server.reply("stream", stall);
  StreamRun stalled = run_stream(client, "t");
  ASSERT_FALSE(stalled.status.has_value());
  EXPECT_TRUE(stalled.status.error().starts_with("Stream error: ")) << stalled.status.error();
  EXPECT_EQ(stalled.heads, 0);
  // Lets the server give up the delay it is still sitting out, since the client has already left.
  server.release_stalls();

  // An address with the file scheme has to fail like any other stream error, and no byte of the
  // local file may reach the chunk callback.
  SubsonicClient nowhere("file:///etc/passwd", "u", "p", quick_limits());
  StreamRun refused = run_stream(nowhere, "t");
  ASSERT_FALSE(refused.status.has_value());
  EXPECT_TRUE(refused.status.error().starts_with("Stream error: ")) << refused.status.error();
  EXPECT_EQ(refused.body, "");
  // The error text may be shown or logged, so it must not quote the request address, whose "t="
  // pair carries the token.
  for (const auto& r : {cut, stalled, refused}) {
    EXPECT_EQ(r.status.error().find("t="), std::string::npos) << r.status.error();
  }
}

// ---------------------------------------------------------------- cover art

struct CoverCase {
  std::string name;
  FakeReply reply;
  std::string type;   // expected content type on success
  std::string error;  // expected text (or beginning, ending in ": ")
};

// The default body is the same whatever type is declared, so the rows show that the declared type
// decides and the bytes are not examined. The last escape ends before "img" because "i" is no hex
// digit.
FakeReply image(std::optional<std::string> type, int status = 200,
                std::string body = "\xFF\xD8\xFFimg") {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

// Takes the reply by value and returns it, so that a row can add a header inside the table. Used
// with a type of nullopt, it makes the added Content-Type the only one set by the row.
FakeReply with_header(FakeReply r, std::string name, std::string value) {
  r.headers.emplace_back(std::move(name), std::move(value));
  return r;
}

class CoverTest : public ::testing::TestWithParam<CoverCase> {};

// One body serves both outcomes: an empty expected error means success.
TEST_P(CoverTest, ChecksStatusAndType) {
  FakeSubsonicServer server;
  server.reply("getCoverArt", GetParam().reply);
  SubsonicClient client(server.base_url(), server.user(), server.password(), quick_limits());
  auto r = client.get_cover_art("al-1", 300);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->content_type, GetParam().type);
    EXPECT_EQ(r->bytes, GetParam().reply.body);
  } else {
    ASSERT_FALSE(r.has_value());
    // Only the "Cover art read error: " row is compared by its beginning, as the rest of that text
    // comes from the transfer. The "Cover art returned" texts share the first letters but do not
    // end in a colon and blank, so they are compared in full.
    if (GetParam().error.ends_with(": ") && GetParam().error.starts_with("Cover art r")) {
      EXPECT_TRUE(r.error().starts_with(GetParam().error)) << r.error();
    } else {
      EXPECT_EQ(r.error(), GetParam().error);
    }
  }
}

// The status is judged before the type: the HTML reply with status 500 gives the HTTP text and not
// the one about its type. The type check is case-sensitive, so "Image/png" is refused, and an
// accepted type is passed on with its parameters. A type that is missing or holds a byte outside
// ASCII counts as "image/jpeg".
INSTANTIATE_TEST_SUITE_P(
    Replies, CoverTest,
    ::testing::Values(
        CoverCase{"png", image("image/png"), "image/png", ""},
        CoverCase{"parameters_kept", image("image/jpeg; q=1"), "image/jpeg; q=1", ""},
        // The test server names a type for every non-empty body, so this reply has none.
        CoverCase{"no_type_is_jpeg", image(std::nullopt, 200, ""), "image/jpeg", ""},
        CoverCase{"type_with_high_byte_is_jpeg",
                  with_header(image(std::nullopt), "Content-Type", "text/html\xE9"), "image/jpeg",
                  ""},
        CoverCase{"empty_body", image("image/png", 200, ""), "image/png", ""},
        CoverCase{"html", image("text/html"), "",
                  "Cover art returned non-image content-type: text/html"},
        CoverCase{"json_error", image("application/json", 200, "{}"), "",
                  "Cover art returned non-image content-type: application/json"},
        CoverCase{"upper_case_image", image("Image/png"), "",
                  "Cover art returned non-image content-type: Image/png"},
        CoverCase{"status_404", image("image/png", 404), "", "Cover art HTTP 404 Not Found"},
        CoverCase{"status_500_html", image("text/html", 500), "",
                  "Cover art HTTP 500 Internal Server Error"},
        CoverCase{"cut_short",
                  [] {
                    FakeReply r = image("image/png", 200, std::string(5000, 'x'));
                    r.mode = Mode::CutShort;
                    return r;
                  }(),
                  "", "Cover art read error: "}),
    [](const auto& info) { return info.param.name; });

// The parameters are compared as whole sets, so the first check also proves that no size is sent,
// not even an empty one. A size of -1 goes out unchanged.
TEST(Cover, SizeIsSentOnlyWhenGiven) {
  FakeSubsonicServer server;
  server.reply("getCoverArt", image("image/png"));
  SubsonicClient client(server.base_url(), server.user(), server.password());
  ASSERT_TRUE(client.get_cover_art("a b#c", std::nullopt).has_value());
  ASSERT_TRUE(client.get_cover_art("x", 300).has_value());
  ASSERT_TRUE(client.get_cover_art("x", -1).has_value());
  auto sent = server.requests_to("getCoverArt");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(own_params(sent[0]), (Params{{"id", "a b#c"}}));
  EXPECT_EQ(own_params(sent[1]), (Params{{"id", "x"}, {"size", "300"}}));
  EXPECT_EQ(own_params(sent[2]), (Params{{"id", "x"}, {"size", "-1"}}));
}

// Expects nothing to listen on port 1 of the loopback address. A failed connection has a beginning
// of its own, apart from "Cover art HTTP" for a bad status and "Cover art read error" for a broken
// body.
TEST(Cover, NoServerIsACoverArtError) {
  SubsonicClient client("http://127.0.0.1:1", "u", "p", quick_limits());
  auto r = client.get_cover_art("x", 300);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Cover art error: ")) << r.error();
}

}  // namespace
}  // namespace halvo::subsonic
