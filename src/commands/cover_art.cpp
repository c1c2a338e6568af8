#include "commands/cover_art.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <semaphore>

#include "cache/covers.h"
#include "net/transfer.h"
#include "subsonic/client.h"
#include "util/data_url.h"
#include "util/image_size.h"
#include "util/json_parse.h"
#include "util/text.h"

namespace halvo::commands {
namespace {

constexpr int32_t kDefaultCoverSize = 300;
constexpr int32_t kDefaultArtworkSize = 600;
// Covers from the cover files are always announced as JPEG, whatever their bytes are; the web
// view looks at the bytes.
constexpr const char* kCoverType = "image/jpeg";
constexpr const char* kDefaultArtworkHost = "https://itunes.apple.com";
// The search asks for one album; its JSON is a few KB.
constexpr uint64_t kMaxSearchReplyBytes = 1 << 20;

// The web view decodes a picture to four bytes a pixel whatever size it is shown at; a cover
// whose header states more pixels than this (about 7,000 x 7,000) never reaches the page.
constexpr uint64_t kMaxCoverPixels = 50'000'000;

// Downloads of covers at once. A view asks for every cover it shows; each download holds its
// whole picture (up to the cover cap) until it is answered.
constexpr std::ptrdiff_t kMaxCoverDownloads = 4;

std::counting_semaphore<kMaxCoverDownloads>& cover_downloads() {
  static std::counting_semaphore<kMaxCoverDownloads> slots(kMaxCoverDownloads);
  return slots;
}

// `download()` while holding one of the cover download slots.
template <class Download>
auto one_of_the_cover_downloads(Download&& download) {
  cover_downloads().acquire();
  struct Release {
    ~Release() { cover_downloads().release(); }
  } release;
  return download();
}

// Every picture the page or the media controls show passes here: one whose size its header does
// not state (a format not read here, SVG among them, or a damaged header) is refused like one too
// large, since a decoder may still make of it whatever size it likes.
Status check_cover(std::string_view bytes) {
  if (bytes.size() > subsonic::ClientLimits{}.max_cover_bytes) {
    return fail(fmt::format("Cover art too large: {} bytes", bytes.size()));
  }
  const auto size = util::stated_image_size(bytes);
  if (!size) return fail("Cover art refused: its pixel size cannot be read");
  if (size->pixels() > kMaxCoverPixels) {
    return fail(fmt::format("Cover art too large: {} x {} pixels", size->width, size->height));
  }
  return {};
}

// Every cover reaches the page through here.
CommandResult cover_reply(std::string_view content_type, std::string_view bytes) {
  if (auto ok = check_cover(bytes); !ok) return fail(ok.error());
  return text_reply(util::data_url(content_type, bytes));
}

// The artwork search's base address, without a trailing slash.
std::string artwork_host() {
  const char* set = std::getenv("HALVO_ARTWORK_HOST");
  std::string host = set && *set ? set : kDefaultArtworkHost;
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

bool http_address(std::string_view url) {
  return util::ascii_istarts_with(url, "http://") || util::ascii_istarts_with(url, "https://");
}

// The artwork search's replies have the time-outs and the speed floor of the server's own
// covers, and the image their cap.
net::Limits artwork_limits(uint64_t max_body_bytes) {
  return subsonic::reply_limits(subsonic::ClientLimits{}, max_body_bytes);
}

// One GET through `pool`; with `success_only`, a reply outside 200-299 ends at its head.
net::Reply download(net::Pool& pool, std::string url, const net::Limits& limits,
                    bool success_only) {
  net::Request request;
  request.url = std::move(url);
  request.follow_redirects = true;
  request.pool = &pool;
  return net::fetch(request, limits, [&](const net::Head& head) {
    return !success_only || net::is_success(head.status);
  });
}

// The artwork address of the search reply's first result.
Result<std::string> first_artwork_address(const std::string& body) {
  const auto parsed = util::parse_json(body);
  if (!parsed) return fail(fmt::format("iTunes JSON error: {}", parsed.error().message));
  const auto& reply = *parsed;
  if (reply.is_object()) {
    auto results = reply.find("results");
    if (results != reply.end() && results->is_array() && !results->empty() &&
        results->front().is_object()) {
      auto url = results->front().find("artworkUrl100");
      if (url != results->front().end() && url->is_string()) return url->get<std::string>();
    }
  }
  return fail("No iTunes artwork found");
}

// The album's artwork address from the search; its reply is read as JSON whatever its status.
Result<std::string> search_artwork(net::Pool& pool, const std::string& artist,
                                   const std::string& album) {
  const std::string url =
      artwork_host() + "/search?" +
      subsonic::encode_query({{"term", artist + " " + album}, {"entity", "album"}, {"limit", "1"}});
  net::Reply found = download(pool, url, artwork_limits(kMaxSearchReplyBytes), false);
  if (auto failed = net::failure_text(found.outcome, "iTunes search error", "iTunes JSON error"))
    return fail(std::move(*failed));
  return first_artwork_address(found.body);
}

// The image's bytes. Only a successful reply is an image: an error page is never kept as a
// cover.
Result<std::string> download_artwork(net::Pool& pool, const std::string& url) {
  // The address comes from an outside reply: it may lead to a web address only.
  if (!http_address(url)) {
    return fail("iTunes image download error: the artwork address is not http or https");
  }
  net::Reply image = one_of_the_cover_downloads([&] {
    return download(pool, url, artwork_limits(subsonic::ClientLimits{}.max_cover_bytes), true);
  });
  if (image.head && !net::is_success(image.head->status)) {
    return fail(
        fmt::format("iTunes image download error: HTTP {}", net::status_text(image.head->status)));
  }
  if (auto failed = net::failure_text(image.outcome, "iTunes image download error",
                                      "iTunes image read error"))
    return fail(std::move(*failed));
  return std::move(image.body);
}

using AppDir = std::optional<std::filesystem::path>;

// The cover file of `key` at `px` when it is there and passes the checks. One that does not pass
// (kept by an earlier version, or damaged), like one that went between the lookup and the read,
// counts as none: it is removed, and the cover is fetched again.
Result<std::optional<std::string>> usable_cover_file(const std::filesystem::path& app_dir,
                                                     const std::string& key, int32_t px) {
  auto bytes = cache::load_cached_cover(app_dir, key, px, subsonic::ClientLimits{}.max_cover_bytes);
  if (!bytes || !*bytes || check_cover(**bytes)) return bytes;
  cache::drop_cached_cover(cache::cover_cache_path(app_dir, key, px));
  return std::nullopt;
}

// The cover file of `key`, read with the data folder's lock held; nothing without a data folder
// or a usable file.
Result<std::optional<std::string>> read_artwork_file(state::AppState& state, const std::string& key,
                                                     int32_t px) {
  return state.app_dir.with([&](const AppDir& dir) -> Result<std::optional<std::string>> {
    if (!dir) return std::nullopt;
    return usable_cover_file(*dir, key, px);
  });
}

// Kept in the cover files when a data folder is set, with its lock held; a cover that cannot be
// kept is still shown.
void store_artwork_file(state::AppState& state, const std::string& key, int32_t px,
                        std::string_view bytes) {
  state.app_dir.with([&](const AppDir& dir) {
    if (dir) (void)cache::store_cached_cover(*dir, key, px, bytes);
  });
}

}  // namespace

// ---------------------------------------------------------------- the server's covers

Result<std::string> checked_cover(const std::filesystem::path& app_dir, const std::string& id,
                                  int32_t px,
                                  const std::function<Result<subsonic::SubsonicClient>()>& client) {
  // A cover on disk shows without the server, also while it cannot be reached.
  auto on_disk = usable_cover_file(app_dir, id, px);
  if (!on_disk) return fail(on_disk.error());
  if (*on_disk) return std::move(**on_disk);
  auto from = client();
  if (!from) return fail(from.error());
  auto art = one_of_the_cover_downloads([&] { return from->get_cover_art(id, px); });
  if (!art) return fail(art.error());
  // A picture that does not pass is not kept either; one that cannot be kept is still shown.
  if (auto ok = check_cover(art->bytes); !ok) return fail(ok.error());
  (void)cache::store_cached_cover(app_dir, id, px, art->bytes);
  return std::move(art->bytes);
}

CommandResult get_cover_art_cached(const StatePtr& state, std::string id,
                                   std::optional<int32_t> size) {
  const int32_t px = size.value_or(kDefaultCoverSize);
  // The folder is the account's: a cover is fetched only with the client of the same sign-in.
  // The number is read under the folder's lock, so that it is the number of that folder.
  uint64_t epoch = 0;
  auto dir = state->app_dir.with(
      [&](const std::optional<std::filesystem::path>& d) -> Result<std::filesystem::path> {
        epoch = state->account_epoch.load();
        if (!d) return fail(state::kAppDirNotInitialized);
        return *d;
      });
  if (!dir) return fail(dir.error());
  auto bytes = checked_cover(*dir, id, px, [&]() -> Result<subsonic::SubsonicClient> {
    auto session = state->copy_session();
    if (!session) return fail(std::move(session.error()));
    if (session->epoch != epoch) return fail(state::kAccountChanged);
    return std::move(session->client);
  });
  if (!bytes) return fail(bytes.error());
  return text_reply(util::data_url(kCoverType, *bytes));
}

CommandResult get_cover_art_url(const StatePtr& state, std::string id,
                                std::optional<int32_t> size) {
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  return text_reply(client->cover_art_url(id, size));
}

CommandResult fetch_cover_art(const StatePtr& state, std::string id, std::optional<int32_t> size) {
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  auto art = one_of_the_cover_downloads([&] { return client->get_cover_art(id, size); });
  if (!art) return fail(art.error());
  return cover_reply(art->content_type, art->bytes);
}

// ---------------------------------------------------------------- the artwork search

std::string resize_artwork_url(std::string_view url, int32_t size) {
  constexpr std::string_view kFrom = "100x100bb";
  const std::string to = fmt::format("{}x{}bb", size, size);
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = url.find(kFrom, start)) != std::string_view::npos;
       start = at + kFrom.size()) {
    out.append(url.substr(start, at - start));
    out.append(to);
  }
  out.append(url.substr(start));
  return out;
}

CommandResult fetch_external_cover_art(const StatePtr& state, std::string artist, std::string album,
                                       std::optional<int32_t> size) {
  const int32_t px = size.value_or(kDefaultArtworkSize);
  const std::string key = "ext_" + artist + "_" + album;
  // The folder lock is held across the file's lookup and read and across its write, never
  // across a request.
  auto on_disk = read_artwork_file(*state, key, px);
  if (!on_disk) return fail(on_disk.error());
  if (*on_disk) return text_reply(util::data_url(kCoverType, **on_disk));
  net::Pool pool;  // this call's own client: no connection is shared with the server's
  auto address = search_artwork(pool, artist, album);
  if (!address) return fail(address.error());
  auto image = download_artwork(pool, resize_artwork_url(*address, px));
  if (!image) return fail(image.error());
  if (auto ok = check_cover(*image); !ok) return fail(ok.error());
  store_artwork_file(*state, key, px, *image);
  return cover_reply(kCoverType, *image);
}

}  // namespace halvo::commands
