#pragma once

// An in-process stand-in for the AI vendor's Messages API on the loopback interface. It answers
// POST /v1/messages from a script of replies (model messages, tool-use sequences, error
// statuses, a body cut short, trickling or without end, a redirect), records every request,
// and in strict mode refuses, with the vendor's status and error object, the requests the real
// service would refuse: a wrong key or version header, a body that is not JSON, a malformed
// request, a tool use without its result, a message with empty content.

#include <httplib.h>

#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shaped_reply.h"

namespace halvo::testing {

struct MessagesReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // The head promises this many bytes more than `body`; the connection closes after `body`.
  std::size_t cut_short_by = 0;
  // Any other shape of the body (a trickle, one without end), as FakeReply gives it.
  FakeReply::Mode mode = FakeReply::Mode::Whole;
  std::chrono::milliseconds delay{0};
  std::size_t piece = 1;
};

struct MessagesRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;  // by name, case-insensitive
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

class FakeMessagesApi {
 public:
  explicit FakeMessagesApi(std::string api_key = "sk-ant-test", int port = 0);
  ~FakeMessagesApi();
  FakeMessagesApi(const FakeMessagesApi&) = delete;
  FakeMessagesApi& operator=(const FakeMessagesApi&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  int port() const { return port_; }

  // The next request (of those the strict check lets through) gets the first scripted reply;
  // with the script used up, a plain "end_turn" message.
  void push(MessagesReply reply);
  // A model message: {"id","type":"message","role":"assistant","model",content,stop_reason,
  // "usage":{"input_tokens","output_tokens"}}.
  void push_message(nlohmann::json content, const std::string& stop_reason, int input_tokens = 10,
                    int output_tokens = 5);
  void set_strict(bool on);

  std::vector<MessagesRequest> requests() const;

  // The vendor's error body: {"type":"error","error":{"type":kind,"message":message}}.
  static std::string error_body(const std::string& kind, const std::string& message);
  // Why the real service would refuse this request (status and error body), or nothing.
  std::optional<MessagesReply> refusal(const MessagesRequest& request) const;

 private:
  void serve(const MessagesReply& reply, httplib::Response& res);

  std::string api_key_;
  ReplyShaper shaper_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  bool strict_ = true;
  int next_id_ = 1;
  std::deque<MessagesReply> script_;
  std::vector<MessagesRequest> requests_;
};

}  // namespace halvo::testing
