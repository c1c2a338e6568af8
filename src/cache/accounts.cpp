#include "cache/accounts.h"

#include <fmt/format.h>
#include <sodium.h>

#include <mutex>

#include "cache/sqlite.h"
#include "util/data_dir.h"

namespace halvo::cache {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAccountKey = "account";
constexpr const char* kAccountsFolder = "accounts";
constexpr const char* kLibraryFileName = "library.db";
constexpr int kLookBusyTimeoutMs = 5000;
constexpr std::size_t kIdBytes = 16;

// Whether the library is this account's: it records this account, or it recorded none and now
// does. Sign-ins that overlap claim one at a time, so an unclaimed library goes to one of them.
Result<bool> claim(Cache& cache, const std::string& account) {
  static std::mutex claiming;
  std::lock_guard lock(claiming);
  auto recorded = cache.get_sync_meta(kAccountKey);
  if (!recorded) return fail(std::move(recorded.error()));
  if (*recorded) return **recorded == account;
  if (auto stored = cache.set_sync_meta(kAccountKey, account); !stored) {
    return fail(std::move(stored.error()));
  }
  return true;
}

}  // namespace

std::string account_id(std::string_view server, std::string_view user) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;  // the hash needs no random source; the call only sets the library up
  // The length of the address goes first, so no address and name run into another pair.
  const std::string text = fmt::format("{}:{}\n{}", server.size(), server, user);
  unsigned char digest[kIdBytes];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : digest) {
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0xF]);
  }
  return id;
}

std::optional<std::string> recorded_account(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sql::Connection db(raw);
  if (rc != SQLITE_OK) return std::nullopt;
  sqlite3_busy_timeout(raw, kLookBusyTimeoutMs);
  auto stmt = sql::Statement::prepare(raw, "SELECT value FROM sync_meta WHERE key = ?1");
  if (!stmt || !stmt->bind_text(1, kAccountKey)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
  if (!text) return std::nullopt;
  return std::string(text);
}

Result<AccountLibrary> open_account_library(const fs::path& data_dir, const std::string& account) {
  const fs::path own = data_dir / kAccountsFolder / account;
  // A look at the recorded account is enough to choose, without opening the library that stays
  // another account's; the claim after the open decides.
  const auto found = recorded_account(data_dir / kLibraryFileName);
  fs::path folder = !found || *found == account ? data_dir : own;
  for (;;) {
    if (folder == own) {
      for (const fs::path& dir : {data_dir / kAccountsFolder, own}) {
        // The libraries stay inside the data folder: a link would take one elsewhere.
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(dir, ec))) {
          return fail(fmt::format("Failed to create dir: {}: a link, not a folder", dir.string()));
        }
        if (auto made = util::make_private_dir(dir); !made) {
          return fail(fmt::format("Failed to create dir: {}", made.error()));
        }
      }
    }
    auto opened = open_library(folder);
    if (!opened) return fail(std::move(opened.error()));
    auto mine = claim(*opened->cache, account);
    if (!mine) {
      return fail(
          fmt::format("Could not record the account in {}: {}", folder.string(), mine.error()));
    }
    if (*mine) return AccountLibrary{std::move(*opened), folder};
    if (folder == own) {
      return fail(fmt::format("The library in {} belongs to another account", folder.string()));
    }
    // Another sign-in claimed the library that recorded no account a moment ago.
    folder = own;
  }
}

}  // namespace halvo::cache
