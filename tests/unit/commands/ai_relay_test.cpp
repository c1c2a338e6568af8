#include "commands/ai_relay.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <thread>

#include "app/core.h"
#include "fake_messages_api.h"
#include "invoke.h"
#include "scoped_env.h"

namespace {

using halvo::commands::relay_messages;
using halvo::commands::RelayOptions;
using halvo::testing::FakeMessagesApi;
using halvo::testing::MessagesReply;
using Json = nlohmann::json;

constexpr const char* kKey = "sk-ant-test";
constexpr const char* kBody =
    R"({"model":"m","max_tokens":5,"messages":[{"role":"user","content":"hi"}]})";

RelayOptions to(const std::string& host) {
  RelayOptions o;
  o.host = host;
  o.connect_timeout = std::chrono::milliseconds(2000);
  o.stall_timeout = std::chrono::seconds(5);
  return o;
}

struct ReplyCase {
  const char* name;
  MessagesReply reply;
  std::optional<std::string> answer;  // the body answered, or
  std::string error_prefix;           // the start of the error text
  std::string error_whole;            // or the whole error text
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class RelayReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(RelayReplies, AnswerOrRejectAsTheServiceReplied) {
  FakeMessagesApi api(kKey);
  api.push(GetParam().reply);
  auto r = relay_messages(to(api.base_url()), kKey, kBody);
  if (GetParam().answer) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *GetParam().answer);
  } else {
    ASSERT_FALSE(r) << *r;
    if (!GetParam().error_whole.empty()) {
      EXPECT_EQ(r.error(), GetParam().error_whole);
    } else {
      EXPECT_TRUE(r.error().starts_with(GetParam().error_prefix)) << r.error();
    }
  }
  EXPECT_EQ(api.requests().size(), 1u) << "sent once, no retry";
}

const std::string kAuthError =
    FakeMessagesApi::error_body("authentication_error", "invalid x-api-key");
const std::string kLong(100'000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayReplies,
    ::testing::Values(
        ReplyCase{"ok_body_unchanged",
                  {200, R"({"content":[] , "x":"é\u00e9"}  )"},
                  R"({"content":[] , "x":"é\u00e9"}  )",
                  "",
                  ""},
        ReplyCase{"ok_not_json", {200, "plain words", "text/plain"}, "plain words", "", ""},
        ReplyCase{"ok_empty", {200, ""}, "", "", ""},
        ReplyCase{"unauthorized_whole_body",
                  {401, kAuthError},
                  std::nullopt,
                  "",
                  "Anthropic API error (401 Unauthorized): " + kAuthError},
        ReplyCase{"empty_error_body",
                  {500, ""},
                  std::nullopt,
                  "",
                  "Anthropic API error (500 Internal Server Error): "},
        ReplyCase{"no_standard_reason",
                  {529, "busy"},
                  std::nullopt,
                  "",
                  "Anthropic API error (529 <unknown status code>): busy"},
        ReplyCase{"long_error_body_not_cut",
                  {400, kLong},
                  std::nullopt,
                  "",
                  "Anthropic API error (400 Bad Request): " + kLong},
        ReplyCase{"redirect_not_followed",
                  {307, "moved", "text/plain", {{"Location", "http://127.0.0.1:1/v1/messages"}}},
                  std::nullopt,
                  "",
                  "Anthropic API error (307 Temporary Redirect): moved"},
        ReplyCase{"body_cut_short",
                  {200, R"({"content":[)", "application/json", {}, 500},
                  std::nullopt,
                  "Failed to read response: ",
                  ""},
        ReplyCase{"body_without_end",
                  {200,
                   std::string(64 * 1024, ' '),
                   "application/json",
                   {},
                   0,
                   halvo::testing::FakeReply::Mode::Endless},
                  std::nullopt,
                  "",
                  "Failed to read response: the reply is larger than 16777216 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that has begun and then trickles ends at the speed floor (scaled down here to start
// one second after the first byte), however long the wait for its first byte may be.
TEST(Relay, TricklingReplyEndsAtTheSpeedFloor) {
  FakeMessagesApi api(kKey);
  api.push({200,
            std::string(4000, ' '),
            "application/json",
            {},
            0,
            halvo::testing::FakeReply::Mode::Trickle,
            std::chrono::milliseconds(1000),
            2});
  RelayOptions options = to(api.base_url());
  options.slow_grace = std::chrono::milliseconds(1000);
  const auto began = std::chrono::steady_clock::now();
  auto r = relay_messages(options, kKey, kBody);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to read response: the reply arrives too slowly"))
      << r.error();
}

TEST(Relay, ConnectionRefusedIsASendFailure) {
  int port;
  {
    FakeMessagesApi gone;
    port = gone.port();
  }
  auto r = relay_messages(to("http://127.0.0.1:" + std::to_string(port)), kKey, kBody);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("HTTP request failed: ")) << r.error();
}

TEST(Relay, StrictServiceRefusalsComeBackWithTheirErrorObject) {
  FakeMessagesApi api(kKey);
  struct Case {
    std::string key, body;
    std::string status;
  };
  for (const Case& c :
       {Case{"", kBody, "401 Unauthorized"}, Case{"sk-other", kBody, "401 Unauthorized"},
        Case{kKey, "{not json", "400 Bad Request"},
        Case{kKey, R"({"model":"m","max_tokens":5,"messages":[]})", "400 Bad Request"}}) {
    auto r = relay_messages(to(api.base_url()), c.key, c.body);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with("Anthropic API error (" + c.status + "): {\"type\":\"error\""))
        << r.error();
  }
}

// Keys a header cannot carry never leave the program, and the text does not repeat them.
TEST(Relay, KeyWithAControlCharacterIsRefusedBeforeSending) {
  FakeMessagesApi api(kKey);
  for (std::string key :
       {std::string("sk-secret\r\nX-Evil: 1"), std::string("sk-secret\n"),
        std::string("sk-\tsecret"), std::string("sk-secret\x7f"), std::string("sk-se\0cret", 10)}) {
    auto r = relay_messages(to(api.base_url()), key, kBody);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("HTTP request failed: ")) << r.error();
    EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(api.requests().empty());
}

TEST(Relay, KeyGoesOverPlainHttpOnlyToThisComputer) {
  FakeMessagesApi api(kKey);
  const std::string port = std::to_string(api.port());
  for (const std::string& host : {"http://127.0.0.1:" + port, "http://localhost:" + port + "/",
                                  "http://127.0.0.1:" + port + "///"}) {
    auto r = relay_messages(to(host), kKey, kBody);
    EXPECT_TRUE(r) << host << ": " << r.error();
  }
  for (const std::string& host :
       {std::string("http://example.com"), std::string("http://10.1.2.3:" + port),
        std::string("http://127.0.0.1.example.com:") + port, std::string("ftp://127.0.0.1:") + port,
        std::string("file:///etc/passwd"), std::string("not an address")}) {
    auto r = relay_messages(to(host), kKey, kBody);
    ASSERT_FALSE(r) << host;
    EXPECT_TRUE(r.error().starts_with("HTTP request failed: ")) << r.error();
  }
  EXPECT_EQ(api.requests().size(), 3u);
}

// One connection on a loopback socket that keeps the request exactly as it came.
class RawCapture {
 public:
  RawCapture() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 1);
    thread_ = std::thread([this] { serve_one(); });
  }
  ~RawCapture() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Valid once the relay call has returned.
  const std::string& request() const { return request_; }

 private:
  void serve_one() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[65536];
    std::size_t want = std::string::npos;
    while (request_.size() < want) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
      auto end = request_.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        auto cl = request_.find("Content-Length: ");
        want = end + 4 + (cl == std::string::npos ? 0 : std::stoul(request_.substr(cl + 16)));
      }
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    send(c, reply.data(), reply.size(), 0);
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST(Relay, SendsTheHeadersInOrderAndTheBodyByteForByte) {
  RawCapture capture;
  const std::string body =
      std::string("{\"a\":\"\xC3\xA9 \\u0000\"}\n  ") + std::string(1, '\0') + "tail";
  auto r = relay_messages(to(capture.url()), " sk key kept as given ", body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "ok");
  const std::string& req = capture.request();
  const auto head_end = req.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_EQ(req.substr(head_end + 4), body);
  const std::string head = req.substr(0, head_end + 2);
  EXPECT_TRUE(head.starts_with("POST /v1/messages HTTP/1.1\r\n")) << head;
  const auto key = head.find("\r\nx-api-key:  sk key kept as given \r\n");
  const auto version = head.find("\r\nanthropic-version: 2023-06-01\r\n");
  const auto type = head.find("\r\ncontent-type: application/json\r\n");
  ASSERT_NE(key, std::string::npos) << head;
  ASSERT_NE(version, std::string::npos) << head;
  ASSERT_NE(type, std::string::npos) << head;
  EXPECT_LT(key, version);
  EXPECT_LT(version, type);
  for (const char* absent : {"User-Agent", "Accept:", "Expect", "Accept-Encoding"}) {
    EXPECT_EQ(head.find(absent), std::string::npos) << absent << " in\n" << head;
  }
}

// An empty key still goes out, as a header with an empty value, for the service to refuse.
TEST(Relay, EmptyKeyIsSentAsAnEmptyHeader) {
  for (const std::string key : {"", "   "}) {
    RawCapture capture;
    auto r = relay_messages(to(capture.url()), key, kBody);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(capture.request().find("\r\nx-api-key:\r\n"), std::string::npos)
        << '"' << key << "\"\n"
        << capture.request();
  }
}

TEST(Relay, CommandWorksBeforeSignInAndAnswersTheBodyAsText) {
  FakeMessagesApi api(kKey);
  api.push_message(Json::array({{{"type", "text"}, {"text", "Hello"}}}), "end_turn", 3, 4);
  halvo::testing::ScopedEnv host("HALVO_AI_HOST", api.base_url().c_str());
  auto core = halvo::app::Core::create();
  auto answer = halvo::testing::call(*core, "proxy_anthropic",
                                     Json{{"apiKey", kKey}, {"body", kBody}}.dump());
  ASSERT_TRUE(answer) << answer.error();
  const Json text = Json::parse(*answer);
  ASSERT_TRUE(text.is_string());
  const Json reply = Json::parse(text.get<std::string>());
  EXPECT_EQ(reply["content"][0]["text"], "Hello");
  EXPECT_EQ(reply["usage"]["output_tokens"], 4);

  auto refused = halvo::testing::call(*core, "proxy_anthropic",
                                      Json{{"apiKey", "wrong"}, {"body", kBody}}.dump());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Anthropic API error (401 Unauthorized): "))
      << refused.error();
}

TEST(Relay, HostSettingDefaultsToTheVendor) {
  {
    halvo::testing::ScopedEnv host("HALVO_AI_HOST", "");
    EXPECT_EQ(halvo::commands::relay_options_from_environment().host, "https://api.anthropic.com");
  }
  halvo::testing::ScopedEnv host("HALVO_AI_HOST", "http://127.0.0.1:9");
  EXPECT_EQ(halvo::commands::relay_options_from_environment().host, "http://127.0.0.1:9");
}

}  // namespace
