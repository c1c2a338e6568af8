#include "fake_subsonic.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace halvo::testing {
namespace {

// Computed here, independently of the client, so a wrong token in the client fails the check.
std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string endpoint_of(const std::string& path) {
  std::string_view p = path;
  if (!p.starts_with("/rest/")) return {};
  p.remove_prefix(6);
  if (p.ends_with(".view")) p.remove_suffix(5);
  return std::string(p);
}

}  // namespace

std::optional<std::string> RecordedRequest::param(const std::string& name) const {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

std::string FakeSubsonicServer::ok_envelope(std::string_view members) {
  std::string out = R"({"subsonic-response":{"status":"ok","version":"1.16.1")";
  if (!members.empty()) {
    out.push_back(',');
    out.append(members);
  }
  out += "}}";
  return out;
}

std::string FakeSubsonicServer::failed_envelope(int code, std::string_view message) {
  std::string escaped;
  for (char c : message) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":)" +
         std::to_string(code) + R"(,"message":")" + escaped + "\"}}}";
}

FakeSubsonicServer::FakeSubsonicServer(std::string user, std::string password)
    : user_(std::move(user)),
      password_(std::move(password)),
      server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_max_count(1000);
  // Without it every small reply waits out the peer's delayed acknowledgement (about 40 ms).
  server_->set_tcp_nodelay(true);
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.endpoint = endpoint_of(req.path);
    auto q = req.target.find('?');
    if (q != std::string::npos) rec.raw_query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.params) rec.params.emplace(k, v);

    auto u = rec.param("u"), t = rec.param("t"), s = rec.param("s");
    rec.auth_ok = u && t && s && !rec.param("p") && *u == user_ && *t == md5_hex(password_ + *s);

    Handler handler;
    bool check;
    const uint64_t generation = shaper_.generation();
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(rec);
      check = check_auth_;
      auto it = handlers_.find(rec.endpoint);
      if (it != handlers_.end()) handler = it->second;
    }
    FakeReply reply;
    if (check && !rec.endpoint.empty() && !rec.auth_ok) {
      reply.body = failed_envelope(40, "Wrong username or password.");
    } else if (handler) {
      reply = handler(rec);
    } else if (rec.endpoint == "ping") {
      reply.body = ok_envelope();
    } else {
      reply.status = 404;
      reply.body = failed_envelope(0, "Unknown method");
    }
    shaper_.serve(std::move(reply), generation, res);
  };
  server_->Get(".*", route);
  server_->Post(".*", route);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake Subsonic server: no free port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the loop runs, so the server is not handed out before.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSubsonicServer::~FakeSubsonicServer() {
  shaper_.stop();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeSubsonicServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeSubsonicServer::reply(const std::string& endpoint, FakeReply reply) {
  handle(endpoint, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeSubsonicServer::reply_ok(const std::string& endpoint, std::string_view members) {
  FakeReply r;
  r.body = ok_envelope(members);
  reply(endpoint, std::move(r));
}

void FakeSubsonicServer::handle(const std::string& endpoint, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[endpoint] = std::move(handler);
}

void FakeSubsonicServer::set_check_auth(bool on) {
  std::lock_guard lock(mutex_);
  check_auth_ = on;
}

std::vector<RecordedRequest> FakeSubsonicServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeSubsonicServer::requests_to(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.endpoint == endpoint) out.push_back(r);
  return out;
}

std::size_t FakeSubsonicServer::count(const std::string& endpoint) const {
  return requests_to(endpoint).size();
}

void FakeSubsonicServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeSubsonicServer::release_stalls() { shaper_.release_stalls(); }

std::size_t FakeSubsonicServer::held_replies() const { return shaper_.held(); }

}  // namespace halvo::testing
