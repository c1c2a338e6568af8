/*
 * Performs one blocking HTTP GET through libcurl and reports how it ended. get drives the transfer
 * on the calling thread; curl hands header lines to header_cb and body bytes to write_cb, and both
 * work on one Transfer, which holds back interim heads, passes the final head and the body to the
 * caller's callbacks, and notes why a transfer was stopped. When the loop ends, get turns that
 * state and curl's result into an Outcome. Across transfers, a Pool shares connections and an
 * Abort lets another thread wake and cancel a waiting one.
 */
#include "subsonic/http.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <array>
#include <charconv>
#include <chrono>
#include <mutex>

#include "util/text.h"

namespace halvo::subsonic::http {

// curl does no locking of its own on a share, so there is one mutex for each kind of shared data,
// indexed by curl_lock_data.
struct Pool::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

// The access mode is ignored: shared and exclusive requests both take the plain mutex, which is
// stricter than needed but correct.
void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Pool::Impl*>(user)->locks[data].lock();
}

void unlock_cb(CURL*, curl_lock_data data, void* user) {
  static_cast<Pool::Impl*>(user)->locks[data].unlock();
}

// curl_global_init has to run before other curl calls, and clients may be created on several
// threads; call_once makes later callers wait until the first has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

using Clock = std::chrono::steady_clock;

// State of one get call. It lives on that call's stack and refers to its arguments, so it must not
// outlive it. The curl callbacks run inside curl_multi_perform on the same thread, so nothing here
// needs a lock.
struct Transfer {
  const std::function<bool(const Head&)>& on_head;
  const std::function<bool(std::string_view)>& on_chunk;
  const Limits& limits;

  // Every byte of the reply (head lines and body), for the speed floor.
  uint64_t received = 0;
  // Unset until something arrives, so connecting and waiting for the server do not count against
  // the speed floor.
  std::optional<Clock::time_point> first_byte_at;
  // Bytes of the final response's body accepted so far; never above limits.max_body_bytes, which
  // write_cb relies on when it subtracts.
  uint64_t body_bytes = 0;
  std::string failure;  // why the transfer was ended here (speed floor, size cap)

  // The head block being read; it is copied to `last` at the blank line that ends it.
  Head current;
  bool current_redirect = false;  // has a Location header
  bool current_chunked = false;
  std::optional<Head> last;       // the last complete head block
  bool last_interim = false;      // a 1xx or a redirect that curl goes on to follow
  bool delivered = false;
  bool cancelled = false;

  void count(std::size_t n) {
    if (!first_byte_at) first_byte_at = Clock::now();
    received += n;
  }

  // Hands the final head over, and needs `last` to be set. The flag goes up before the callback,
  // so the head is delivered once. The size check comes after it: with a cap of 10,485,760 bytes
  // and an announced length of 11,000,000 the caller sees the head, then the transfer fails before
  // any of the body is passed on.
  bool deliver() {
    delivered = true;
    if (!on_head(*last)) {
      cancelled = true;
      return false;
    }
    if (last->content_length && *last->content_length > limits.max_body_bytes) {
      failure = too_large();
      return false;
    }
    return true;
  }

  std::string too_large() const {
    return fmt::format("the reply is larger than {} bytes", limits.max_body_bytes);
  }

  // True when the reply has been arriving too slowly for longer than the grace period.
  bool too_slow(Clock::time_point now) {
    // A floor of 0 turns the check off.
    if (limits.min_bytes_per_second == 0 || !first_byte_at) return false;
    const auto spent = std::chrono::duration<double>(now - *first_byte_at);
    if (spent < limits.slow_grace) return false;
    // The average since the first byte counts, not the current speed, so a fast start makes up for
    // a later lull. With 1024 bytes per second and a grace of 20 s, a reply needs 25,600 bytes
    // after 25 s; with 20,000 it is ended.
    if (static_cast<double>(received) >= spent.count() * static_cast<double>(limits.min_bytes_per_second))
      return false;
    failure = fmt::format("the reply arrives too slowly ({} bytes in {:.0f} s)", received,
                          spent.count());
    return true;
  }
};

// curl calls this with one complete header line at a time, for every response of a redirect chain
// and also for trailers. Returning anything but the size handed in makes curl end the transfer,
// which is how a refused head stops it.
size_t header_cb(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t.count(line.size());
  // A status line starts a new response. Everything gathered from the one before is dropped, so
  // the type or length of a redirect cannot show up in the final head.
  if (line.starts_with("HTTP/")) {
    t.current = Head{};
    t.current_redirect = false;
    t.current_chunked = false;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // In "HTTP/1.1 404 Not Found" the blank is at 8 and the three characters behind it are the
      // status; a line without a reason phrase works as well.
      std::string_view code = line.substr(sp + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), t.current.status);
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t.delivered) return size * count;  // trailers after a chunked body
    t.last = t.current;
    // With chunked transfer a Content-Length does not tell the size of the body, so it is neither
    // reported nor checked against the cap. This waits for the blank line because the two headers
    // may come in either order.
    if (t.current_chunked) t.last->content_length.reset();
    int s = t.current.status;
    // A 3xx without a Location, such as a 304, cannot be followed and therefore counts as final.
    t.last_interim = s < 200 || (s >= 300 && s < 400 && t.current_redirect);
    // The final head goes to the caller at once, also when its body is slow to follow.
    if (!t.last_interim && !t.deliver()) return 0;
  } else {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    // Only the line ending and the blanks around the value are dropped; a value with other
    // bytes is kept as it came, so the caller can judge it.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
            value.back() == '\t'))
      value.remove_suffix(1);
    if (util::ascii_iequal(name, "content-type")) {
      if (!t.current.content_type) t.current.content_type = std::string(value);
    } else if (util::ascii_iequal(name, "content-length")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The first valid length wins, and the whole value must be digits: "12, 12" or an
      // overflowing number is treated as no length.
      if (!t.current.content_length && ec == std::errc() && end == value.data() + value.size())
        t.current.content_length = n;
    } else if (util::ascii_iequal(name, "location")) {
      t.current_redirect = true;
    } else if (util::ascii_iequal(name, "transfer-encoding")) {
      if (value.find("chunked") != std::string_view::npos) t.current_chunked = true;
    }
  }
  return size * count;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t.count(n);
  // Claiming the bytes as handled lets curl go on to the next response; returning less would end
  // the transfer.
  if (!t.last || t.last_interim) return n;  // the body of a response that is not the final one
  if (!t.delivered && !t.deliver()) return 0;
  // For an empty piece 0 is also the full size, so curl sees success and the caller is not called
  // with nothing.
  if (n == 0) return 0;
  // Compares with the room left instead of adding up, so the sum cannot overflow. With a cap of
  // 100 and 90 bytes taken, a piece of 11 fails and no part of it is passed on.
  if (n > t.limits.max_body_bytes - t.body_bytes) {
    t.failure = t.too_large();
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
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again and the loop ends.
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

// The failure text without the address's query (it carries the user name, token and salt).
std::string describe(CURLcode rc, const char* errbuf, const std::string& url) {
  // The error buffer usually says more than the general text for the code, but curl may leave it
  // empty.
  std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::size_t q = url.find('?');
  if (q != std::string::npos) {
    std::string_view query = std::string_view(url).substr(q + 1);
    // Goes from the longest match to the shortest: the full address is cut back to its part before
    // '?', then the query standing alone is removed, then single values. The other way round,
    // masked values would keep the longer texts from matching.
    replace_all(text, url, url.substr(0, q));
    replace_all(text, query, "");
    // Any single parameter value long enough to be a token or a salt.
    std::size_t start = 0;
    while (start <= query.size()) {
      std::size_t amp = query.find('&', start);
      std::string_view pair = query.substr(start, amp == std::string_view::npos ? query.npos : amp - start);
      std::size_t eq = pair.find('=');
      // The value's length decides: a 12-character salt or a 32-character token becomes "***",
      // while the 3 characters of "size=300" stay, as replacing such short pieces would garble
      // unrelated words of the message.
      if (eq != std::string_view::npos && pair.size() - eq - 1 >= 8)
        replace_all(text, pair.substr(eq + 1), "***");
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  return text;
}

}  // namespace

// Without a share object the pool still works: get then leaves the option out and each transfer
// uses its own connection. The lock callbacks are set before any data is shared, and they receive
// impl_'s address, which stays the same for the pool's life.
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

// Runs while impl_ is still alive, because the cleanup may call the lock callbacks, which use its
// mutexes. Transfers using this pool must have ended by then.
Pool::~Pool() {
  if (impl_->share) curl_share_cleanup(impl_->share);
}

// A transfer in progress, as its Abort sees it.
struct Running {
  // Makes the multi handle known to the Abort for as long as this object lives. An Abort has room
  // for one handle, so it can serve one transfer at a time. A null abort means the transfer cannot
  // be cancelled from outside.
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
  // Called with the mutex held, so the destructor of Running has to wait and the handle cannot be
  // freed during the call. curl_multi_wakeup may be used from another thread while the transfer is
  // polling.
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool Abort::triggered() const {
  std::lock_guard lock(mutex_);
  return triggered_;
}

namespace {

// How often a waiting transfer looks at its speed floor when nothing arrives.
constexpr int kPollMs = 250;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

// The HTTP status is not judged here: a 404 received in full ends as Complete. NoHead means that
// no final head arrived, BodyBroken that one did but the reply then failed, and Cancelled that a
// callback returned false or the Abort was triggered.
Outcome get(Pool& pool, const std::string& url, const Limits& limits,
            const std::function<bool(const Head&)>& on_head,
            const std::function<bool(std::string_view)>& on_chunk, Abort* abort) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return {End::NoHead, "could not create an HTTP handle"};
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t{on_head, on_chunk, limits};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (pool.impl().share) curl_easy_setopt(h, CURLOPT_SHARE, pool.impl().share);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // A server address of another scheme (file://, ftp://, ...) must read nothing.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  // Ends a transfer that stays below one byte per second for the whole stall time. This catches a
  // silent server, while too_slow catches one that keeps trickling.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  // The multi interface rather than curl_easy_perform: its wait can be woken by an Abort, and
  // the speed floor is checked between waits.
  curl_multi_add_handle(multi.get(), h);
  CURLcode rc = CURLE_OK;
  std::string multi_error;
  {
    // The block ends before the multi handle is taken apart, so an Abort triggered later finds no
    // handle to wake.
    Running running(abort, multi.get());
    for (;;) {
      // Checked ahead of the first curl_multi_perform, so an Abort triggered beforehand ends the
      // call without sending anything.
      if (running.aborted()) {
        t.cancelled = true;
        break;
      }
      int active = 0;
      CURLMcode mc = curl_multi_perform(multi.get(), &active);
      if (mc != CURLM_OK) {
        multi_error = curl_multi_strerror(mc);
        break;
      }
      if (active == 0) {
        int left = 0;
        // The transfer's own result comes only through this message; curl_multi_perform returns
        // CURLM_OK even when the transfer failed.
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        }
        break;
      }
      if (t.too_slow(Clock::now())) break;
      // Returns early when the connection has something to do or an Abort wakes it; otherwise the
      // pause bounds how late the speed floor is noticed.
      mc = curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
      if (mc != CURLM_OK) {
        multi_error = curl_multi_strerror(mc);
        break;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), h);

  // Comes first because a callback that stops the transfer makes curl report a write error, which
  // must not reach the caller as a failure.
  if (t.cancelled) return {End::Cancelled, {}};
  // The reason noted in Transfer goes before curl's, which for a transfer stopped by a callback
  // would just be that write error.
  std::string error = t.failure;
  if (error.empty()) error = multi_error;
  if (error.empty()) {
    if (rc == CURLE_OK) {
      if (!t.last) return {End::NoHead, "no response head"};
      if (t.delivered) return {End::Complete, {}};
      // The transfer ended well on a head that was held back as interim, so no further response
      // followed and this is the final one. It is delivered now; write_cb has dropped its body.
      if (t.deliver()) return {End::Complete, {}};
      if (t.cancelled) return {End::Cancelled, {}};
      return {End::BodyBroken, t.failure};
    }
    error = describe(rc, errbuf, url);
  }
  if (t.delivered) return {End::BodyBroken, error};
  if (t.last && !t.last_interim) {
    // The head came, the body broke off before its first byte.
    if (!t.deliver()) {
      if (t.cancelled) return {End::Cancelled, {}};
      return {End::BodyBroken, t.failure};
    }
    return {End::BodyBroken, error};
  }
  // An interim head does not count as an answer, so a chain that breaks after a redirect or passes
  // ten of them also ends here.
  return {End::NoHead, error};
}

// Fixed wording by number, so the text does not depend on what the server sent; HTTP/2 replies
// carry no phrase at all.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// 404 gives "404 Not Found", and a number outside the table, such as 299, gives "299 <unknown
// status code>".
std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

}  // namespace halvo::subsonic::http
