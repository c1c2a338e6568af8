#include "net/transfer.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <array>
#include <charconv>
#include <chrono>
#include <mutex>

#include "util/text.h"

namespace halvo::net {

struct Pool::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Pool::Impl*>(user)->locks[data].lock();
}

void unlock_cb(CURL*, curl_lock_data data, void* user) {
  static_cast<Pool::Impl*>(user)->locks[data].unlock();
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool blank(char c) { return c == ' ' || c == '\t'; }
bool line_end(char c) { return c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (blank(s.back()) || line_end(s.back()))) s.remove_suffix(1);
  return s;
}

using Clock = std::chrono::steady_clock;

// What one transfer has seen so far, shared by libcurl's callbacks and the loop that drives it.
struct Transfer {
  const std::function<bool(const Head&)>& on_head;
  const std::function<bool(std::string_view)>& on_chunk;
  const Limits& limits;
  const bool follow_redirects;

  // Every byte of the reply (head lines and body), for the speed floor.
  uint64_t received = 0;
  std::optional<Clock::time_point> first_byte_at;
  uint64_t body_bytes = 0;
  std::string failure;  // why the transfer was ended here (speed floor, size cap)
  bool too_large = false;

  Head current;
  bool current_redirect = false;  // has a Location header
  bool current_chunked = false;
  std::optional<Head> last;   // the last complete head block
  bool last_interim = false;  // a 1xx, or a redirect that libcurl goes on to follow
  bool delivered = false;
  bool cancelled = false;

  void count(std::size_t n) {
    if (!first_byte_at) first_byte_at = Clock::now();
    received += n;
  }

  // Hands the final head to the caller; false ends the transfer.
  bool deliver() {
    delivered = true;
    if (!on_head(*last)) {
      cancelled = true;
      return false;
    }
    if (last->content_length && *last->content_length > limits.max_body_bytes) {
      fail_too_large();
      return false;
    }
    return true;
  }

  void fail_too_large() {
    too_large = true;
    failure = fmt::format("the reply is larger than {} bytes", limits.max_body_bytes);
  }

  // True when the reply has been arriving too slowly for longer than the grace period.
  bool too_slow(Clock::time_point now) {
    if (limits.min_bytes_per_second == 0 || !first_byte_at) return false;
    const auto spent = std::chrono::duration<double>(now - *first_byte_at);
    if (spent < limits.slow_grace) return false;
    if (static_cast<double>(received) >=
        spent.count() * static_cast<double>(limits.min_bytes_per_second))
      return false;
    failure =
        fmt::format("the reply arrives too slowly ({} bytes in {:.0f} s)", received, spent.count());
    return true;
  }

  void begin_head(std::string_view status_line) {
    current = Head{};
    current_redirect = false;
    current_chunked = false;
    std::size_t sp = status_line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = status_line.substr(sp + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), current.status);
    }
  }

  // False ends the transfer.
  bool end_head() {
    if (delivered) return true;  // trailers after a chunked body
    last = current;
    if (current_chunked) last->content_length.reset();
    const int s = current.status;
    last_interim = s < 200 || (follow_redirects && s >= 300 && s < 400 && current_redirect);
    // The final head goes to the caller at once, also when its body is slow to follow.
    return last_interim || deliver();
  }

  void header_field(std::string_view name, std::string_view value) {
    if (util::ascii_iequal(name, "content-type")) {
      if (!current.content_type) current.content_type = std::string(value);
    } else if (util::ascii_iequal(name, "content-length")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (!current.content_length && ec == std::errc() && end == value.data() + value.size())
        current.content_length = n;
    } else if (util::ascii_iequal(name, "location")) {
      current_redirect = true;
    } else if (util::ascii_iequal(name, "transfer-encoding")) {
      if (value.find("chunked") != std::string_view::npos) current_chunked = true;
    }
  }
};

size_t header_cb(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  t.count(n);
  if (line.starts_with("HTTP/")) {
    t.begin_head(line);
  } else if (line == "\r\n" || line == "\n") {
    if (!t.end_head()) return 0;
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Only the line ending and the blanks around the value are dropped; a value with other
    // bytes is kept as it came, so the caller can judge it.
    t.header_field(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return n;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t.count(n);
  if (!t.last || t.last_interim) return n;  // the body of a response that is not the final one
  if (!t.delivered && !t.deliver()) return 0;
  if (n == 0) return 0;
  if (n > t.limits.max_body_bytes - t.body_bytes) {
    t.fail_too_large();
    return 0;
  }
  t.body_bytes += n;
  if (!t.on_chunk(std::string_view(data, n))) {
    t.cancelled = true;
    return 0;
  }
  return n;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

// The failure text without the address's query (a Subsonic query carries the user name, token
// and salt).
std::string describe(CURLcode rc, const char* errbuf, const std::string& url) {
  std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::size_t q = url.find('?');
  if (q != std::string::npos) {
    std::string_view query = std::string_view(url).substr(q + 1);
    replace_all(text, url, url.substr(0, q));
    replace_all(text, query, "");
    // Any single parameter value long enough to be a token or a salt.
    std::size_t start = 0;
    while (start <= query.size()) {
      std::size_t amp = query.find('&', start);
      std::string_view pair =
          query.substr(start, amp == std::string_view::npos ? query.npos : amp - start);
      std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.size() - eq - 1 >= 8)
        replace_all(text, pair.substr(eq + 1), "***");
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  return text;
}

}  // namespace

Pool::Pool() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->share = curl_share_init();
  if (impl_->share) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, lock_cb);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

Pool::~Pool() {
  if (impl_->share) curl_share_cleanup(impl_->share);
}

// A transfer in progress, as its Abort sees it.
struct Running {
  Running(Abort* abort, CURLM* multi) : abort_(abort) {
    if (abort_ == nullptr) return;
    std::lock_guard lock(abort_->mutex_);
    abort_->multi_ = multi;
  }
  ~Running() {
    if (abort_ == nullptr) return;
    std::lock_guard lock(abort_->mutex_);
    abort_->multi_ = nullptr;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool aborted() const { return abort_ != nullptr && abort_->triggered(); }

 private:
  Abort* abort_;
};

void Abort::trigger() {
  std::lock_guard lock(mutex_);
  triggered_ = true;
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool Abort::triggered() const {
  std::lock_guard lock(mutex_);
  return triggered_;
}

namespace {

// How often a waiting transfer looks at its speed floor when nothing arrives.
constexpr int kPollMs = 250;
constexpr long kMaxRedirects = 10;

// The request's header lines as libcurl takes them; nullptr for none (or when out of memory,
// which `ok` tells).
HeaderList header_list(const std::vector<std::string>& lines, bool& ok) {
  HeaderList list;
  ok = true;
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) {
      ok = false;
      return list;
    }
    (void)list.release();
    list.reset(next);
  }
  return list;
}

void configure(CURL* h, const Request& request, const Limits& limits, Transfer& t,
               curl_slist* headers, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (request.pool != nullptr && request.pool->impl().share)
    curl_easy_setopt(h, CURLOPT_SHARE, request.pool->impl().share);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An address of another scheme (file://, ftp://, ...) reads nothing, also through a redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's authorities stay trusted through the default folder; the extra bundle joins
  // them in place of the default bundle file, which holds the same authorities.
  if (!request.extra_ca_file.empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, request.extra_ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  if (!request.user_agent.empty())
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.accept_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (request.post_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.post_body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
}

struct Stopped {
  CURLcode rc = CURLE_OK;
  std::string multi_error;
};

// Runs the transfer until it ends, is aborted or falls below the speed floor. The multi
// interface rather than curl_easy_perform: its wait can be woken by an Abort, and the speed
// floor is checked between waits.
Stopped drive(CURLM* multi, Transfer& t, Abort* abort) {
  Stopped stopped;
  Running running(abort, multi);
  for (;;) {
    if (running.aborted()) {
      t.cancelled = true;
      return stopped;
    }
    int active = 0;
    CURLMcode mc = curl_multi_perform(multi, &active);
    if (mc != CURLM_OK) {
      stopped.multi_error = curl_multi_strerror(mc);
      return stopped;
    }
    if (active == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) stopped.rc = msg->data.result;
      }
      return stopped;
    }
    if (t.too_slow(Clock::now())) return stopped;
    mc = curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    if (mc != CURLM_OK) {
      stopped.multi_error = curl_multi_strerror(mc);
      return stopped;
    }
  }
}

Outcome broken(const Transfer& t, std::string error) {
  return {End::BodyBroken, std::move(error), t.too_large};
}

// A final head that arrived but was not handed over yet (an empty body, or a body that broke
// off before its first byte) goes to the caller now; nullopt when the caller took it.
std::optional<Outcome> deliver_late(Transfer& t) {
  if (t.deliver()) return std::nullopt;
  if (t.cancelled) return Outcome{End::Cancelled, {}};
  return broken(t, t.failure);
}

Outcome conclude(Transfer& t, const Stopped& stopped, const char* errbuf, const std::string& url) {
  if (t.cancelled) return {End::Cancelled, {}};
  std::string error = !t.failure.empty() ? t.failure : stopped.multi_error;
  if (error.empty() && stopped.rc == CURLE_OK) {
    if (!t.last) return {End::NoHead, "no response head"};
    if (!t.delivered) {
      if (auto refused = deliver_late(t)) return *refused;
    }
    return {End::Complete, {}};
  }
  if (error.empty()) error = describe(stopped.rc, errbuf, url);
  if (t.delivered) return broken(t, std::move(error));
  if (t.last && !t.last_interim) {
    if (auto refused = deliver_late(t)) return *refused;
    return broken(t, std::move(error));
  }
  return {End::NoHead, std::move(error)};
}

}  // namespace

Outcome transfer(const Request& request, const Limits& limits,
                 const std::function<bool(const Head&)>& on_head,
                 const std::function<bool(std::string_view)>& on_chunk, Abort* abort) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return {End::NoHead, "could not create an HTTP handle"};
  bool headers_ok = true;
  HeaderList headers = header_list(request.headers, headers_ok);
  if (!headers_ok) return {End::NoHead, "out of memory"};

  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t{on_head, on_chunk, limits, request.follow_redirects};
  configure(easy.get(), request, limits, t, headers.get(), errbuf);
  curl_multi_add_handle(multi.get(), easy.get());
  const Stopped stopped = drive(multi.get(), t, abort);
  curl_multi_remove_handle(multi.get(), easy.get());
  return conclude(t, stopped, errbuf, request.url);
}

std::optional<std::string> failure_text(const Outcome& outcome, std::string_view no_head,
                                        std::string_view body_broken) {
  switch (outcome.end) {
    case End::NoHead:
      return fmt::format("{}: {}", no_head, outcome.error);
    case End::BodyBroken:
      return fmt::format("{}: {}", body_broken, outcome.error);
    case End::Cancelled:
    case End::Complete:
      break;
  }
  return std::nullopt;
}

std::optional<Address> parse_address(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    curl_url_get(parsed.get(), which, &raw, 0);
    std::unique_ptr<char, CurlFree> owned(raw);
    return std::string(owned ? owned.get() : "");
  };
  return Address{part(CURLUPART_SCHEME), part(CURLUPART_HOST)};
}

Reply fetch(const Request& request, const Limits& limits,
            const std::function<bool(const Head&)>& read_body, Abort* abort) {
  Reply reply;
  reply.outcome = transfer(
      request, limits,
      [&](const Head& head) {
        reply.head = head;
        return !read_body || read_body(head);
      },
      [&](std::string_view chunk) {
        reply.body.append(chunk);
        return true;
      },
      abort);
  return reply;
}

}  // namespace halvo::net
