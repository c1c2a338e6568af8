#pragma once

// Each account (a server address as the client writes it, and a user name) has a library of its
// own in the data folder. The library file found there before accounts were told apart stays
// with the account it records, or, recording none, with the first account that signs in; every
// other account has its library (and its covers) in `accounts/<id>`, where <id> is a hash of the
// account, never its address or name. Each library records its account in its sync bookkeeping.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cache/library_file.h"
#include "util/result.h"

namespace halvo::cache {

// 32 lower-case hex digits naming the account: the same address and user give the same id.
std::string account_id(std::string_view server, std::string_view user);

struct AccountLibrary {
  OpenedLibrary library;
  // The account's folder: its library file and its `covers`.
  std::filesystem::path folder;
};

// Opens the library of `account` (an account_id) under `data_dir`, with open_library's checks,
// and records the account in it. Folders it makes are owner-only. Fails with open_library's
// texts, "Failed to create dir: {}", or "Could not record the account in {}: {}".
Result<AccountLibrary> open_account_library(const std::filesystem::path& data_dir,
                                            const std::string& account);

// The account that the library file `file` records; none when it records none, when there is no
// such file, or when it cannot be read (a damaged file is judged by open_library).
std::optional<std::string> recorded_account(const std::filesystem::path& file);

}  // namespace halvo::cache
