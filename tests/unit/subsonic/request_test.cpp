// The generic request against the loopback fake server: every error text in its order, the
// debug record, and the transport's limits.

#include <gtest/gtest.h>

#include <sstream>

#include "fake_subsonic.h"
#include "log_capture.h"
#include "subsonic/client.h"
#include "util/log.h"

namespace halvo::subsonic {
namespace {

using testing::FakeReply;
using testing::FakeSubsonicServer;
using Mode = FakeReply::Mode;

// One-second stall limits keep the failing transport cases short: the stalled reply in the case
// table asks for a 5000 ms delay, so the client has to give up long before the server answers.
// Tests that don't measure transport limits build their client without these and get the defaults.
ClientLimits quick_limits() {
  ClientLimits l;
  l.connect_timeout = std::chrono::milliseconds(2000);
  l.stall_timeout = std::chrono::seconds(1);
  l.stream_stall_timeout = std::chrono::seconds(1);
  return l;
}

// Mode, delay and piece keep their FakeReply defaults here; with_mode() changes them on the
// finished reply. The type is optional so that a caller can pass an empty one instead of a string.
FakeReply body(int status, std::string text, std::optional<std::string> type = "application/json") {
  FakeReply r;
  r.status = status;
  r.body = std::move(text);
  r.content_type = std::move(type);
  return r;
}

const std::string kOk = FakeSubsonicServer::ok_envelope();
// The markup before the x run is 62 bytes and the whole page 376, so it is longer than the 200
// bytes an error text quotes. The case table builds its expected text from the same constant with
// substr(0, 200).
const std::string kHtml = "<!DOCTYPE html><html><head><title>Gateway</title></head><body>" +
                          std::string(300, 'x') + "</body></html>";

struct PingCase {
  // Becomes the test's name suffix through the lambda at the end of the instantiation, so it must
  // be unique and hold only letters, digits and underscores.
  std::string name;
  FakeReply reply;
  // Empty means the ping must succeed; prefix then has no effect.
  std::string expected;  // exact text, or the beginning of it when `prefix`
  // Set where the tail of the message is left unchecked, such as transport errors and JSON errors
  // whose position isn't spelled out.
  bool prefix = false;
};

class PingOutcomeTest : public ::testing::TestWithParam<PingCase> {};

// Each case gets its own server and client, so replies and recorded requests can't carry over from
// one case to the next.
TEST_P(PingOutcomeTest, GivesItsText) {
  FakeSubsonicServer server;
  server.reply("ping", GetParam().reply);
  SubsonicClient client(server.base_url(), server.user(), server.password(), quick_limits());
  auto result = client.ping();
  // The error streamed after EXPECT_TRUE is evaluated only if the assertion fails, so a successful
  // result never has error() called on it.
  if (GetParam().expected.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error();
    return;
  }
  // ASSERT rather than EXPECT: everything below reads error(), which requires a failed result.
  ASSERT_FALSE(result.has_value());
  if (GetParam().prefix) {
    EXPECT_TRUE(result.error().starts_with(GetParam().expected)) << result.error();
  } else {
    EXPECT_EQ(result.error(), GetParam().expected);
  }
  // The request's token and salt never reach an error text.
  auto sent = server.requests_to("ping");
  // One recorded request also means that a failed ping isn't retried, even after a stall or a cut
  // body. The check has to stop the test because sent[0] is read next.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(result.error().find(*sent[0].param("t")), std::string::npos);
  EXPECT_EQ(result.error().find(*sent[0].param("s")), std::string::npos);
  EXPECT_EQ(result.error().find(server.password()), std::string::npos);
}

// Takes the reply by value and returns the changed copy, so it can wrap body() inside a table
// entry.
FakeReply with_mode(FakeReply r, Mode mode, int delay_ms = 0, std::size_t piece = 1) {
  r.mode = mode;
  r.delay = std::chrono::milliseconds(delay_ms);
  r.piece = piece;
  return r;
}

// The cases pin the order of the checks. The HTTP status comes first: a 300 fails although its
// body is a valid ok envelope. Then the whole envelope must decode, including an error object that
// an ok status would ignore: code 10 passes, 40.0 does not, and 3000000000 exceeds the 32-bit
// maximum of 2147483647. Last, the status field is compared with exact case, so "OK" counts as
// failed. A failure with a missing or null error gets the fallback text.
INSTANTIATE_TEST_SUITE_P(
    Replies, PingOutcomeTest,
    ::testing::Values(
        PingCase{"ok", body(200, kOk), ""},
        PingCase{"ok_with_further_keys",
                 body(200, R"({"subsonic-response":{"status":"ok","version":"1","type":"x",)"
                           R"("openSubsonic":true,"n":[1,{"a":null}],"o":{"p":2.5}}})"),
                 ""},
        // A 204 reply has no body, so the status passes and the empty body fails.
        PingCase{"status_204_passes_the_status_test", body(204, kOk),
                 "JSON parse error: EOF while parsing a value at line 1 column 0 (body: )"},
        PingCase{"status_299_passes_the_status_test", body(299, kOk), ""},
        PingCase{"status_300", body(300, kOk), "HTTP 300 Multiple Choices"},
        PingCase{"status_404_html", body(404, kHtml, "text/html"), "HTTP 404 Not Found"},
        PingCase{"status_500", body(500, "oops", "text/plain"), "HTTP 500 Internal Server Error"},
        PingCase{"status_without_phrase", body(599, kOk), "HTTP 599 <unknown status code>"},
        PingCase{"empty_body", body(200, ""),
                 "JSON parse error: EOF while parsing a value at line 1 column 0 (body: )"},
        PingCase{"html_page_with_status_200", body(200, kHtml, "text/html"),
                 "JSON parse error: expected value at line 1 column 0 (body: " +
                     kHtml.substr(0, 200) + ")"},
        PingCase{"failed_with_error",
                 body(200, FakeSubsonicServer::failed_envelope(40, "Wrong username or password.")),
                 "Subsonic error 40: Wrong username or password."},
        PingCase{"failed_without_error",
                 body(200, R"({"subsonic-response":{"status":"failed","version":"1.16.1"}})"),
                 "Unknown subsonic error"},
        PingCase{
            "failed_with_null_error",
            body(200, R"({"subsonic-response":{"status":"failed","version":"1","error":null}})"),
            "Unknown subsonic error"},
        PingCase{"upper_case_ok_is_a_failure",
                 body(200, R"({"subsonic-response":{"status":"OK","version":"1.16.1"}})"),
                 "Unknown subsonic error"},
        PingCase{"ok_with_an_error_object_succeeds",
                 body(200, R"({"subsonic-response":{"status":"ok","version":"1",)"
                           R"("error":{"code":10,"message":"m"}}})"),
                 ""},
        PingCase{"error_code_with_fraction_fails_even_when_ok",
                 body(200, R"({"subsonic-response":{"status":"ok","version":"1",)"
                           R"("error":{"code":40.0,"message":"m"}}})"),
                 "JSON parse error: invalid type: floating point `40.0`, expected i32", true},
        PingCase{"error_code_as_text",
                 body(200, R"({"subsonic-response":{"status":"failed","version":"1",)"
                           R"("error":{"code":"40","message":"m"}}})"),
                 "JSON parse error: invalid type: string \"40\", expected i32", true},
        PingCase{"error_code_beyond_32_bits",
                 body(200, R"({"subsonic-response":{"status":"failed","version":"1",)"
                           R"("error":{"code":3000000000,"message":"m"}}})"),
                 "JSON parse error: invalid value: integer `3000000000`, expected i32", true},
        PingCase{"error_as_code_and_message_pair",
                 body(200, R"({"subsonic-response":{"status":"failed","version":"1",)"
                           R"("error":[70,"gone"]}})"),
                 "Subsonic error 70: gone"},
        PingCase{"missing_version", body(200, R"({"subsonic-response":{"status":"ok"}})"),
                 "JSON parse error: missing field `version`", true},
        PingCase{"envelope_key_twice",
                 body(200, R"({"subsonic-response":{"status":"ok","version":"1","status":"ok"}})"),
                 "JSON parse error: duplicate field `status`", true},
        PingCase{"body_cut_short", with_mode(body(200, kOk), Mode::CutShort),
                 "Response read error: ", true},
        PingCase{"stall_before_the_head", with_mode(body(200, kOk), Mode::Stall, 5000),
                 "HTTP error: ", true},
        PingCase{"slow_trickle_arrives_whole", with_mode(body(200, kOk), Mode::Trickle, 5, 7), ""},
        PingCase{"chunked_arrives_whole", with_mode(body(200, kOk), Mode::Chunked, 0, 3), ""}),
    [](const auto& info) { return info.param.name; });

// No reply is set for ping, so the answer depends on the server's own check of the token against
// its password.
TEST(Request, WrongPasswordIsRefusedByTheTokenCheck) {
  FakeSubsonicServer server("alice", "wonderland");
  SubsonicClient client(server.base_url(), "alice", "not-the-password");
  EXPECT_EQ(client.ping().error(), "Subsonic error 40: Wrong username or password.");
  // The extra slashes at the end of the base address must not break the request path.
  SubsonicClient right(server.base_url() + "//", "alice", "wonderland");
  EXPECT_TRUE(right.ping().has_value());
}

TEST(Request, NoServerListeningIsAnHttpError) {
  // Declared outside the block because the port is needed after the server that owned it is
  // destroyed.
  int port;
  {
    FakeSubsonicServer gone;
    port = gone.port();
  }
  SubsonicClient client("http://127.0.0.1:" + std::to_string(port), "u", "p", quick_limits());
  auto r = client.ping();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("HTTP error: ")) << r.error();
  // The user is "u", so "u=u" would show up if the request's query string were copied into the
  // transport error.
  EXPECT_EQ(r.error().find("u=u"), std::string::npos) << r.error();
}

// A base address that isn't http must come back as an ordinary error result, the empty string
// included. The missing "t=" shows that the token's query parameter isn't quoted either.
TEST(Request, OtherSchemesReadNothing) {
  for (std::string base : {"file:///etc", "ftp://127.0.0.1", "", "not an address"}) {
    SubsonicClient client(base, "u", "p", quick_limits());
    auto r = client.ping();
    ASSERT_FALSE(r.has_value()) << base;
    EXPECT_TRUE(r.error().starts_with("HTTP error: ")) << r.error();
    EXPECT_EQ(r.error().find("t="), std::string::npos) << r.error();
  }
}

// Both halves use one client and differ in the Location target: a file address ends in a transport
// error, an http address is followed to its reply.
TEST(Request, RedirectsAreFollowedOnlyToHttp) {
  FakeSubsonicServer server;
  FakeReply to_file = body(302, "");
  to_file.headers = {{"Location", "file:///etc/passwd"}};
  server.reply("ping", to_file);
  SubsonicClient client(server.base_url(), server.user(), server.password(), quick_limits());
  auto r = client.ping();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("HTTP error: ")) << r.error();

  // The body "moved" is not JSON, so the ping can succeed only if the reply of the redirect target
  // is the one parsed.
  FakeReply onward = body(302, "moved", "text/plain");
  onward.headers = {{"Location", server.base_url() + "/rest/elsewhere?" + "x=1"}};
  server.reply("ping", onward);
  // The Location carries just x=1 and no user, token or salt, so the redirected request would not
  // pass the server's credential check.
  server.set_check_auth(false);
  server.reply_ok("elsewhere");
  EXPECT_TRUE(client.ping().has_value());
}

TEST(Request, QueryValuesReachTheServerIntact) {
  FakeSubsonicServer server;
  server.reply_ok("setRating");
  server.reply_ok("scrobble");
  SubsonicClient client(server.base_url(), "al ice&=", "pw");
  // The user name holds a space, an ampersand and an equals sign; unescaped, it would split into
  // further parameters and auth_ok below would not hold.
  FakeSubsonicServer other("al ice&=", "pw");
  SubsonicClient to_other(other.base_url(), "al ice&=", "pw");
  other.reply_ok("setRating");
  other.reply_ok("scrobble");
  // Each special character breaks a query in its own way if left unescaped: & starts a new
  // parameter, # ends the query, + decodes to a space and % begins an escape. The last two bytes
  // are one UTF-8 character.
  const std::string id = "a&b=c#d+e%f g\xC3\xA4";
  // Ratings of -1 and 99 show that the client passes the number on without clamping or rejecting
  // it.
  ASSERT_TRUE(to_other.set_rating(id, -1).has_value());
  ASSERT_TRUE(to_other.set_rating(id, 99).has_value());
  ASSERT_TRUE(to_other.scrobble(id).has_value());
  auto ratings = other.requests_to("setRating");
  ASSERT_EQ(ratings.size(), 2u);
  EXPECT_EQ(ratings[0].param("id"), id);
  EXPECT_EQ(ratings[0].param("rating"), "-1");
  EXPECT_EQ(ratings[1].param("rating"), "99");
  // Eight is id and rating plus six parameters common to every call; scrobble reaches the same
  // count with id and submission. A new common parameter changes both numbers.
  EXPECT_EQ(ratings[0].param_count(), 8u);
  EXPECT_TRUE(ratings[0].auth_ok);
  auto plays = other.requests_to("scrobble");
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0].param("id"), id);
  EXPECT_EQ(plays[0].param("submission"), "true");
  EXPECT_EQ(plays[0].param_count(), 8u);
  // In the Subsonic API p carries the password itself; it must be absent because the client
  // authenticates by token and salt.
  EXPECT_EQ(plays[0].param("p"), std::nullopt);
}

TEST(Request, CopiesShareThePoolAndWorkInParallel) {
  FakeSubsonicServer server;
  SubsonicClient client(server.base_url(), server.user(), server.password());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    // The client is captured by value, so each thread pings through its own copy, while the
    // counter is shared by reference and therefore atomic. A successful ping adds 1 and a failed
    // one 0.
    threads.emplace_back([copy = client, &ok] {
      for (int j = 0; j < 5; ++j) ok += copy.ping().has_value();
    });
  }
  // Joining comes before the count is read, and before the server and counter used by the threads
  // go out of scope.
  for (auto& t : threads) t.join();
  // 8 threads times 5 pings; a single failure leaves the sum below 40.
  EXPECT_EQ(ok.load(), 40);
}

TEST(Request, DebugRecordQuotesTheBodyCutAtACharacter) {
  FakeSubsonicServer server;
  // 600 bytes; bytes 500 and 501 form one two-byte character, so 499 bytes are logged.
  std::string text = R"({"subsonic-response":{"status":"ok","version":"1","pad":")";
  // The opening text is 57 bytes, so 442 letters bring the length to exactly 499 and the two-byte
  // character lands across the 500-byte limit.
  text += std::string(499 - text.size(), 'a');
  text += "\xC3\xA9";
  // 600 - 501 - 3 gives 96 letters, the 3 being the closing quote and braces added next.
  text += std::string(600 - text.size() - 3, 'b');
  text += "\"}}";
  ASSERT_EQ(text.size(), 600u);
  server.reply("ping", body(200, text));
  SubsonicClient client(server.base_url(), server.user(), server.password());
  std::string logged;
  {
    // The capture lives only in this block, so its text is copied out before the block ends.
    testing::LogCapture capture("halvo_lib::subsonic::client");
    ASSERT_TRUE(client.ping().has_value());
    logged = capture.text();
  }
  // Comparing the whole capture also proves that the ping writes a single record to this log
  // target.
  EXPECT_EQ(logged, "debug Subsonic ping response: " + text.substr(0, 499) + "\n");
  EXPECT_EQ(logged.find("t="), std::string::npos);
}

// The text is 1 + 198 bytes, then the three-byte character at bytes 200 to 202, so a plain cut at
// 200 would leave a broken character in the message. The leading "<" makes the JSON parser fail.
TEST(Request, ParseErrorQuotesTwoHundredBytesCutAtACharacter) {
  FakeSubsonicServer server;
  // The 200th byte starts a three-byte character: 199 bytes are quoted.
  std::string text = "<" + std::string(198, 'h') + "\xE2\x82\xAC" + std::string(50, 'z');
  server.reply("ping", body(200, text, "text/html"));
  SubsonicClient client(server.base_url(), server.user(), server.password());
  auto r = client.ping();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().ends_with("(body: " + text.substr(0, 199) + ")")) << r.error();
}

TEST(Request, BodyCutInsideACharacterIsReplacedNotRejected) {
  FakeSubsonicServer server;
  // A lone lead byte inside a string decodes to U+FFFD instead of failing the reply.
  server.reply_ok("getArtist", "\"artist\":{\"id\":\"1\",\"name\":\"Bj\xC3\"}");
  SubsonicClient client(server.base_url(), server.user(), server.password());
  auto r = client.get_artist("1");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The lone byte becomes the three bytes of U+FFFD and nothing after it is swallowed: the quote
  // that follows still closes the string, otherwise the envelope would not parse.
  EXPECT_EQ(r->name, "Bj\xEF\xBF\xBD");
}

}  // namespace
}  // namespace halvo::subsonic
