/*
 * Damages sample server replies and checks that the JSON readers cope with the result. A test
 * takes a text from corpus(), passes it through Mutator::mutate and gives the outcome to
 * check_reply_text, which runs it through the readers for envelopes and bare records. Rejecting a
 * text is fine as long as the error is well formed; accepting it obliges a writable value to
 * survive being written and read again. A broken rule is thrown as a Failure from any depth and
 * becomes the returned description.
 */
#include "reply_fuzz.h"

#include <fmt/core.h>

#include <string_view>

#include "subsonic/envelope.h"
#include "subsonic/records_json.h"
#include "util/text.h"

namespace halvo::testing::fuzz {
namespace {

using namespace halvo::subsonic;
using util::is_valid_utf8;

// The samples mix records written as objects with records written as bare arrays, a single object
// where a list is usual, failed replies and non-ASCII text. They serve both as starting points and
// as the source of spliced pieces, so no entry may be empty.
const std::vector<std::string> kCorpus = {
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","type":"navidrome","album":{"id":"al-1","name":"Été \u00e9 “live” 日本","artist":"A","artistId":"ar-1","coverArt":"al-1","songCount":2,"duration":300,"year":2001,"genre":"Rock","created":"2020-01-01T00:00:00Z","song":[{"id":"1","title":"T\"1 ♪","albumId":"al-1","artist":"Ä","track":1,"size":123456789012,"bitRate":320,"userRating":5,"playCount":9,"discNumber":1,"replayGain":{"trackGain":-6.5}},["2","T2 😀",null,null,null,null,2,null,null,null,null,null,null,null,null,null,null,null,null,null]],"userRating":3}}})",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","artists":{"ignoredArticles":"The El","index":[{"name":"A","artist":[{"id":"1","name":"Ål","albumCount":2,"coverArt":"c"}]},{"name":"Б"},["C",[["3","Çe",1,null,"u"]]]]}}})",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","artist":{"id":"r","name":"Røyksopp","albumCount":1,"album":[{"id":"a","name":"Melody A.M.","created":"2001","year":2001,"songCount":11}]}}})",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","albumList2":{"album":[{"id":"a","name":"N","artist":"Sigur Rós"},["b","M",null,null,null,3,4,5,null,null,1]]}}})",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","genres":{"genre":[{"value":"Rock","songCount":3,"albumCount":1},["Jazz",1],{"value":"Música","album_count":2}]}}})",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","searchResult3":{"artist":[{"id":"1","name":"Björk"}],"album":[{"id":"a","name":"Homogenic"}],"song":[{"id":"s","title":"Jóga","duration":305}]}}})",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","playlists":{"playlist":[{"id":"p","name":"Mix ✓","songCount":1,"duration":60,"public":true,"owner":"me","color":"red"},["q","M",1,2,"c","o"]]}}})",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","songsByGenre":{"song":[{"id":"1","title":"T","discNumber":1}]}}})",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","playlists":{"playlist":{"id":"p","name":"N"}}}})",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1","playlist":{"id":"p","name":"N","owner":"o","public":false,"entry":[{"id":"1","title":"T"},{"id":"1","title":"T"}]}}})",
    R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":70,"message":"Album not found ✗"}}})",
    R"([{"status":"failed","version":"1.16.1","error":[40,"Wrong username or password"]}])",
    R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})",
};

// Integers at and just past the 32-bit and 64-bit limits, such as 2147483647 and 2147483648,
// exponents beyond what a double can hold, and forms that JSON forbids, such as 01, 1. and .5. A
// few, such as -0 and 0e0, are odd but valid.
const std::vector<std::string> kHugeNumbers = {"2147483647",
                                               "2147483648",
                                               "-2147483649",
                                               "4294967296",
                                               "9223372036854775807",
                                               "9223372036854775808",
                                               "-9223372036854775809",
                                               "18446744073709551616",
                                               "123456789012345678901234567890",
                                               "1e400",
                                               "-1e-400",
                                               "1.0",
                                               "-0",
                                               "0e0",
                                               "01",
                                               "1.",
                                               ".5",
                                               "1e",
                                               "NaN",
                                               "Infinity",
                                               "-"};

// Besides punctuation, these hold escapes cut short, surrogate escapes without their partner,
// UTF-8 sequences missing their last bytes, and a surrogate encoded as three bytes, which UTF-8
// forbids. The entries ending in a comma are whole members, so one landing right after an opening
// brace can repeat a key.
const std::vector<std::string> kTokens = {"null",
                                          "true",
                                          "false",
                                          "[",
                                          "]",
                                          "{",
                                          "}",
                                          ",",
                                          ":",
                                          "\"",
                                          "\\",
                                          "\\u",
                                          "\\u00e",
                                          "\\ud83d",
                                          "\\udc00",
                                          "\\ud83d\\u0041",
                                          "\\u0000",
                                          "\xC3",
                                          "\xE2\x82",
                                          "\xF0\x9F\x98",
                                          "\xFF",
                                          "\xED\xA0\x80",
                                          "\x01",
                                          "\t",
                                          "\"\":",
                                          "\"id\":\"x\",",
                                          "\"coverArt\":\"c\",",
                                          "\"cover_art\":null,"};

// Not derived from std::exception, so the handler in check_reply_text catches only broken rules.
// An exception thrown by a reader itself passes through to the caller.
struct Failure {
  std::string what;
};

// Makes any bytes printable in a test log: the bytes C3 A9 become \xc3\xa9. Only the first 2000
// bytes are shown, followed by the full size when there are more. A backslash is copied as it is.
std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 2000)) {
    if (c >= 0x20 && c < 0x7F)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("\\x{:02x}", c);
  }
  if (text.size() > 2000) out += fmt::format("... ({} bytes)", text.size());
  return out;
}

// Every rejection has to carry a text that says where in the input the problem lies, and that text
// must be valid UTF-8 even when it quotes damaged input.
void check_error(const std::string& error) {
  if (error.empty()) throw Failure{"empty error text"};
  if (error.find(" at line ") == std::string::npos)
    throw Failure{"error text without a place: " + error};
  if (!is_valid_utf8(error)) throw Failure{"error text is not UTF-8: " + shown(error)};
}

// Checks the round trip: the value is written, read back as the same type and compared. The
// comparison is between values, not texts, because a reader may accept spellings that the writer
// never produces.
template <class T>
void check_whole(const T& value) {
  std::string written = serialize(value);
  if (!is_valid_utf8(written)) throw Failure{"written value is not UTF-8: " + shown(written)};
  auto again = parse_json<T>(written);
  if (!again)
    throw Failure{"written value does not read back: " + again.error() + "\n" + shown(written)};
  if (!(*again == value)) throw Failure{"value changed on the way back: " + shown(written)};
}

// True when a serialize call compiles for the type. It lets check_reply take payloads that can
// only be read, for which the round trip is left out.
template <class P>
constexpr bool kWritable = requires(const P& p) {
  serialize(p);
};

template <class P>
void check_reply(const std::string& text, std::string_view key) {
  auto env = parse_response<P>(text, key);
  // Rejection is an accepted outcome, so the check ends here once the error text has passed.
  if (!env) return check_error(env.error());
  if (!is_valid_utf8(env->status) || !is_valid_utf8(env->version))
    throw Failure{"envelope text is not UTF-8"};
  if (env->error && !is_valid_utf8(env->error->message))
    throw Failure{"server message is not UTF-8"};
  if constexpr (kWritable<P>) {
    // A reply may be accepted without a payload, and then there is nothing to write back.
    if (env->payload) check_whole(*env->payload);
  }
}

template <class T>
void check_record(const std::string& text) {
  auto value = parse_json<T>(text);
  if (!value) return check_error(value.error());
  check_whole(*value);
}

void check_one(const std::string& raw) {
  // The client hands the readers only UTF-8 text (undecodable bytes replaced); so do we, and
  // also the raw bytes, which the readers must survive as well.
  std::string text = is_valid_utf8(raw) ? raw : util::to_valid_utf8(raw);
  if (!is_valid_utf8(text)) throw Failure{"to_valid_utf8 gave invalid UTF-8"};
  // Each text goes to all these readers, whichever payload it holds, so most calls look for a key
  // that the reply lacks or read a shape they were not made for.
  check_reply<NoPayload>(text, "");
  check_reply<ArtistsContainer>(text, "artists");
  check_reply<ArtistDetail>(text, "artist");
  check_reply<AlbumListContainer>(text, "albumList2");
  check_reply<AlbumDetail>(text, "album");
  check_reply<GenresContainer>(text, "genres");
  check_reply<SongsByGenreContainer>(text, "songsByGenre");
  check_reply<SearchResult>(text, "searchResult3");
  check_reply<PlaylistsListContainer>(text, "playlists");
  check_reply<PlaylistDetail>(text, "playlist");
  check_reply<PlaylistSummary>(text, "playlist");
  // The payload object on its own, as a bare record.
  std::size_t v = text.find("version");
  // Finds the first object value after the version. In "version":"1.16.1","album":{"id":"al-1" the
  // match is the colon after "album", and the + 1 below skips it, so the record starts at the
  // brace. Without a match the whole text is tried as a record.
  std::size_t inner = v == std::string::npos ? std::string::npos : text.find(":{", v);
  std::string record = inner == std::string::npos ? text : text.substr(inner + 1);
  check_record<Song>(record);
  check_record<Album>(record);
  check_record<AlbumDetail>(record);
  check_record<Artist>(record);
  check_record<ArtistDetail>(record);
  check_record<Genre>(record);
  check_record<PlaylistSummary>(record);
  check_record<SearchResult>(record);
  check_record<std::vector<Song>>(record);
  // Raw bytes: only survival and a located error are asked of the reader here; the client
  // never hands it such text.
  if (text != raw) {
    auto env = parse_response<AlbumDetail>(raw, "album");
    if (!env && env.error().find(" at line ") == std::string::npos)
      throw Failure{"error text without a place: " + shown(env.error())};
  }
}

}  // namespace

// The vector is filled during static initialisation, so initialisers of globals in other source
// files must not rely on it.
const std::vector<std::string>& corpus() { return kCorpus; }

// Gives a number from 0 to n - 1. For n = 0 it returns 0, because n - 1 would wrap round to the
// largest value; that 0 is no valid index, so callers indexing a possibly empty string check
// first.
std::size_t Mutator::pick(std::size_t n) {
  return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_) : 0;
}

// Applies one to three changes, each to the result of the one before, so damage can pile up. The
// text is taken by value, which leaves the corpus entry intact.
std::string Mutator::mutate(std::string s) {
  int steps = 1 + static_cast<int>(pick(3));
  for (int i = 0; i < steps; ++i) step(s);
  return s;
}

// Makes one random change in place. The position may equal the length, so insertions can also land
// at the very end. Several cases leave the text as it was when they find nothing to work on.
void Mutator::step(std::string& s) {
  std::size_t at = pick(s.size() + 1);
  switch (pick(11)) {
    case 0:  // bit flip
      if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
      break;
    case 1:  // byte insert
      s.insert(at, 1, static_cast<char>(pick(256)));
      break;
    case 2:  // byte run delete
      // Removes one to eight bytes; erase stops at the end of the text when fewer are left.
      s.erase(at, 1 + pick(8));
      break;
    case 3:  // token insert
      s.insert(at, kTokens[pick(kTokens.size())]);
      break;
    case 4: {  // splice: a piece of another reply
      const std::string& other = kCorpus[pick(kCorpus.size())];
      std::size_t from = pick(other.size());
      s.insert(at, other.substr(from, 1 + pick(64)));
      break;
    }
    case 5:  // truncation anywhere
      s.resize(at);
      break;
    case 6: {  // truncation inside a multi-byte character
      std::vector<std::size_t> inner;
      for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) inner.push_back(i);
      // The collected positions are continuation bytes, whose top two bits are 10. Cutting at one
      // drops it and keeps the lead byte: for C3 A9 at positions 5 and 6, resizing to 6 leaves a
      // lone C3.
      if (!inner.empty()) s.resize(inner[pick(inner.size())]);
      break;
    }
    case 7: {  // a key repeated in its object, with a value taken from elsewhere
      // Looks for the quote that closes a key, then back for the one that opens it. With
      // {"id":"1"} and position 0, q is 4 and open is 1, so the key text is "id": and the result
      // may be {"id":null,"id":"1"}.
      std::size_t q = s.find("\":", at);
      if (q == std::string::npos) break;
      std::size_t open = s.rfind('"', q - 1);
      if (open == std::string::npos) break;
      std::string key = s.substr(open, q - open + 2);
      static const std::vector<std::string> values = {"null", "1", "\"x\"", "[]", "{}", "true"};
      s.insert(open, key + values[pick(values.size())] + ",");
      break;
    }
    case 8: {  // a number replaced by one out of range or out of form
      // Replaces one run of digits, wherever it stands, including inside strings. A sign or
      // fraction around it stays, so -6.5 can turn into -1e400.5. A position in the middle of a
      // run changes only the digits from there on.
      std::size_t d = s.find_first_of("0123456789", at);
      if (d == std::string::npos) break;
      std::size_t end = s.find_first_not_of("0123456789", d);
      s.replace(d, (end == std::string::npos ? s.size() : end) - d,
                kHugeNumbers[pick(kHugeNumbers.size())]);
      break;
    }
    case 9: {  // deep nesting around the limit and far past it, closed or not
      static const std::size_t depths[] = {126, 127, 128, 129, 1000, 100000};
      std::size_t n = depths[pick(6)];
      char open = pick(2) ? '[' : '{';
      std::string deep;
      for (std::size_t i = 0; i < n; ++i) deep += open == '[' ? "[" : "{\"a\":";
      // Closing needs an innermost value and one closer for each level: two object levels give
      // {"a":{"a":1}}. Left unclosed, the text tests how a reader stops at the end of input while
      // still nested.
      if (pick(2)) deep += "1" + std::string(n, open == '[' ? ']' : '}');
      // Placing the nesting right after the next colon puts it where a value is expected, so a
      // reader is likely to descend into it instead of stopping at a misplaced bracket.
      std::size_t colon = s.find(':', at);
      s.insert(colon == std::string::npos ? at : colon + 1, deep + (pick(2) ? "," : ""));
      break;
    }
    case 10:  // white space and controls where none belong
      s.insert(at, pick(2) ? " \n\r\t" : std::string(1, static_cast<char>(pick(32))));
      break;
  }
}

// Returns nothing when every check held, otherwise the broken rule followed by the input in
// printable form. The input shown is the raw text, before any repair of its UTF-8.
std::optional<std::string> check_reply_text(const std::string& raw) {
  try {
    check_one(raw);
  } catch (const Failure& f) {
    return f.what + "\ninput: " + shown(raw);
  }
  return std::nullopt;
}

}  // namespace halvo::testing::fuzz
