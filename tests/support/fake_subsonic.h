#pragma once

// An in-process Subsonic server on the loopback interface for tests of everything that talks to
// the server (client, sync, streaming, sign-in). It checks each request's token like a real
// server, answers canned or computed replies per endpoint (any status, any body, a stall before
// the head or after it, a slow trickle, a body cut short, an endless body), and records every
// request it got.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shaped_reply.h"

namespace httplib {
class Server;
}

namespace halvo::testing {

struct RecordedRequest {
  std::string method;
  std::string path;                                // "/rest/getAlbum" (".view" kept when sent)
  std::string endpoint;                            // "getAlbum"
  std::string raw_query;                           // as it came on the wire
  std::multimap<std::string, std::string> params;  // decoded
  bool auth_ok = false;

  // The first value of `name`, or nullopt.
  std::optional<std::string> param(const std::string& name) const;
  std::size_t param_count() const { return params.size(); }
};

class FakeSubsonicServer {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  explicit FakeSubsonicServer(std::string user = "alice", std::string password = "wonderland");
  ~FakeSubsonicServer();
  FakeSubsonicServer(const FakeSubsonicServer&) = delete;
  FakeSubsonicServer& operator=(const FakeSubsonicServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // The reply for `endpoint` ("getAlbum"; "/rest/getAlbum" and "/rest/getAlbum.view" both
  // reach it) from now on. Without one, ping answers ok and other endpoints 404.
  void reply(const std::string& endpoint, FakeReply reply);
  // An "ok" envelope holding `members` (JSON text such as "\"album\":{...}", may be empty).
  void reply_ok(const std::string& endpoint, std::string_view members = "");
  // A computed reply, e.g. per id.
  void handle(const std::string& endpoint, Handler handler);

  // Turns the token check off (then every request is served) or on (the default: a wrong user,
  // token or missing salt, or a clear password, gets the error 40 envelope with status 200).
  void set_check_auth(bool on);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& endpoint) const;
  std::size_t count(const std::string& endpoint) const;
  void clear_requests();

  // Lets every stalled reply go on at once.
  void release_stalls();
  // How many replies the server holds back right now (see ReplyShaper::held).
  std::size_t held_replies() const;

  // {"subsonic-response":{"status":"ok","version":"1.16.1"<,members>}}
  static std::string ok_envelope(std::string_view members = "");
  // A failed envelope with an error object.
  static std::string failed_envelope(int code, std::string_view message);

 private:
  std::string user_;
  std::string password_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  ReplyShaper shaper_;
  mutable std::mutex mutex_;
  bool check_auth_ = true;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace halvo::testing
