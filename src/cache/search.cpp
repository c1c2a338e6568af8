/*
 * Runs the full-text searches over artists, albums and tracks. The search text is cut into words
 * at white space, each word becomes a quoted prefix term, and the terms are joined into one
 * expression bound to the MATCH parameter. The public searches differ in their SQL, row reader and
 * error labels, and share one helper that prepares, binds and collects. Each joins the index to
 * its table by rowid, so the returned values come from the table itself.
 */
#include <fmt/core.h>

#include "cache/cache.h"
#include "cache/internal.h"

namespace halvo::cache {

using detail::labelled;
using sql::Statement;

namespace {

// Covers Unicode white space as well as ASCII, so an ideographic space (0x3000) also separates
// words. The zero-width space 0x200B lies just past the range and stays inside a word.
bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Decodes the code point at `pos` and its length in bytes. A malformed byte counts as one
// character that is not white space.
std::pair<uint32_t, size_t> decode(std::string_view text, size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  size_t len = c < 0x80             ? 1
               : (c & 0xE0) == 0xC0 ? 2
               : (c & 0xF0) == 0xE0 ? 3
               : (c & 0xF8) == 0xF0 ? 4
                                    : 0;
  // A stray continuation byte or a sequence cut off by the end of the text advances by one byte,
  // so the caller's loop still moves on.
  if (len == 0 || pos + len > text.size()) return {0xFFFD, 1};
  if (len == 1) return {c, 1};
  // The mask keeps the lead byte's payload bits, 0x0F for a length of 3. E3 80 80 goes from 0x3 to
  // 0xC0 to 0x3000.
  uint32_t cp = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto cc = static_cast<unsigned char>(text[pos + i]);
    // Length 1 makes the next byte get decoded afresh: in E3 20 the space still ends the word.
    if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (cc & 0x3F);
  }
  return {cp, len};
}

// FTS5 reads terms separated by spaces as an implicit AND, so a row must match every word. Blank
// text gives an empty expression.
std::string match_expression(std::string_view text) {
  std::string out;
  for (const auto& term : build_fts_query(text)) {
    if (!out.empty()) out.push_back(' ');
    out += term;
  }
  return out;
}

template <class T, class Convert>
Result<std::vector<T>> run_search(sqlite3* db, std::string_view query, std::string_view sql,
                                  std::string_view prepare_label, std::string_view query_label,
                                  Convert convert) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return labelled(prepare_label, stmt.error());
  // The temporary expression is gone before the first step, which works because bind_text has
  // SQLite copy it.
  if (auto st = stmt->bind_text(1, match_expression(query)); !st) {
    return labelled(query_label, st.error());
  }
  return detail::collect<T>(*stmt, "Row error: ", convert);
}

}  // namespace

// The text rock "n roll gives three terms: "rock"*, """n"* and "roll"*. Repeated words are kept.
std::vector<std::string> build_fts_query(std::string_view text) {
  std::vector<std::string> terms;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    // A quoted string is matched as the tokens it holds, so punctuation separates tokens and
    // operator words are plain words; the trailing star keeps the last token a prefix.
    std::string term = "\"";
    for (const char ch : word) {
      term.push_back(ch);
      if (ch == '"') term.push_back('"');
    }
    term += "\"*";
    terms.push_back(std::move(term));
    word.clear();
  };
  for (size_t pos = 0; pos < text.size();) {
    const auto [cp, len] = decode(text, pos);
    if (is_white_space(cp)) {
      flush();
    } else {
      // Appends the original bytes, so a malformed byte is passed on unchanged and not as 0xFFFD.
      word.append(text.substr(pos, len));
    }
    pos += len;
  }
  // The last word has no white space after it to trigger the flush.
  flush();
  return terms;
}

// Names holding an ampersand with spaces around it, such as "A & B", are left out, while "A&B" can
// still match.
Result<std::vector<subsonic::Artist>> Cache::search_artists(std::string_view query) const {
  return run_search<subsonic::Artist>(
      db_, query,
      "SELECT a.id, a.name, a.album_count, a.cover_art FROM artists_fts fts "
      "JOIN artists a ON a.rowid = fts.rowid WHERE artists_fts MATCH ?1 "
      "AND a.name NOT LIKE '% & %' LIMIT 20",
      "Artist search prepare error: ", "Artist search query error: ", detail::read_artist);
}

// The NULL test is needed because comparing NULL with != yields NULL, which would drop albums
// without an artist.
Result<std::vector<subsonic::Album>> Cache::search_albums(std::string_view query) const {
  return run_search<subsonic::Album>(
      db_, query,
      fmt::format("SELECT {} FROM albums_fts fts JOIN albums a ON a.rowid = fts.rowid "
                  "WHERE albums_fts MATCH ?1 "
                  "AND (a.artist IS NULL OR LOWER(a.artist) != 'various artists') LIMIT 20",
                  detail::kAlbumColumnsA),
      "Album search prepare error: ", "Album search query error: ", detail::read_album);
}

Result<std::vector<CachedTrack>> Cache::search_tracks(std::string_view query) const {
  return run_search<CachedTrack>(
      db_, query,
      fmt::format("SELECT {} FROM tracks_fts fts JOIN tracks t ON t.rowid = fts.rowid "
                  "WHERE tracks_fts MATCH ?1 LIMIT 100",
                  detail::kTrackColumnsT),
      "Search prepare error: ", "Search query error: ", detail::read_cached_track);
}

}  // namespace halvo::cache
