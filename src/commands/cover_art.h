#pragma once

// Cover-art commands. Covers reach the page as data URLs; a cover fetched once is kept in the
// data folder's cover files and shown from there afterwards, also while the server is away.
// A picture whose header states more pixels than the page can safely decode is neither answered
// nor kept, wherever it comes from: "Cover art too large: {width} x {height} pixels"; nor is one
// whose header states no size at all: "Cover art refused: its pixel size cannot be read".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/reply.h"
#include "state/state.h"
#include "subsonic/client.h"

namespace halvo::commands {

using state::StatePtr;

// The one way to a server's cover, for the page and the media controls alike: the bytes of the
// cover file of `id` at `px` in `app_dir` when it passes the checks, else the server's picture
// (from `client()`, asked only then), checked and then kept in the cover files.
Result<std::string> checked_cover(const std::filesystem::path& app_dir, const std::string& id,
                                  int32_t px,
                                  const std::function<Result<subsonic::SubsonicClient>()>& client);

// The cover file first, else the server (the bytes then stored); always typed image/jpeg.
CommandResult get_cover_art_cached(const StatePtr& state, std::string id,
                                   std::optional<int32_t> size);
// The server's authenticated cover address; nothing is fetched.
CommandResult get_cover_art_url(const StatePtr& state, std::string id, std::optional<int32_t> size);
// The server's image with the server's content type; nothing is stored.
CommandResult fetch_cover_art(const StatePtr& state, std::string id, std::optional<int32_t> size);

// Album artwork from the public artwork search, by artist and album name, for covers the
// server lacks. Needs no sign-in; the result is kept in the cover files when a data folder is
// set. The service's base address is the setting HALVO_ARTWORK_HOST.
CommandResult fetch_external_cover_art(const StatePtr& state, std::string artist, std::string album,
                                       std::optional<int32_t> size);

// Every "100x100bb" in the address becomes "<size>x<size>bb".
std::string resize_artwork_url(std::string_view url, int32_t size);

}  // namespace halvo::commands
