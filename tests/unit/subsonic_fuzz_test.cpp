// A bounded, seeded mutation run over the reply and record readers. Each mutated reply must end
// in a value or in one error text (never a crash, a hang or a partial value); every value that
// reads must write out and read back as itself. Under the sanitizer build this also checks every
// memory access. HALVO_FUZZ_ITERATIONS and HALVO_FUZZ_SEED widen a run by hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "fake_subsonic.h"
#include "subsonic/client.h"
#include "subsonic/envelope.h"
#include "subsonic/records_json.h"

namespace halvo::subsonic {
namespace {

// An unset or empty variable gives the fallback. Text without a leading number reads as 0, because
// strtoull then converts nothing.
std::size_t env_number(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Twelve replies, built on the first call and shared after that. Records appear as objects and as
// positional arrays such as ["Jazz",1], and one playlist stands alone where the others come in a
// list. The tests index by iteration modulo the size, so adding a reply changes which text most
// iterations mutate.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> replies = {
      R"({"subsonic-response":{"status":"ok","version":"1.16.1","album":{"id":"a","name":"N \u00e9",)"
      R"("artistId":"r","coverArt":"c","songCount":2,"duration":300,"year":2001,"genre":"G",)"
      R"("song":[{"id":"1","title":"T\"1","albumId":"a","track":1,"size":123,"bitRate":320,)"
      R"("userRating":5,"playCount":9,"created":"2020"},["2","T2",null,null,null,null,2,null,)"
      R"(null,null,null,null,null,null,null,null,null,null,null,null]],"userRating":3}}})",
      R"({"subsonic-response":{"status":"ok","version":"1","artists":{"ignoredArticles":"The",)"
      R"("index":[{"name":"A","artist":[{"id":"1","name":"Al","albumCount":2,"coverArt":"c"}]},)"
      R"({"name":"B"},["C",[["3","Ce",1,null,"u"]]]]}}})",
      R"({"subsonic-response":{"status":"ok","version":"1","artist":{"id":"r","name":"R",)"
      R"("albumCount":1,"album":[{"id":"a","name":"N","created":"x","year":-1}]}}})",
      R"({"subsonic-response":{"status":"ok","version":"1","albumList2":{"album":[)"
      R"({"id":"a","name":"N"},["b","M",null,null,null,3,4,5,null,null,1]]}}})",
      R"({"subsonic-response":{"status":"ok","version":"1","genres":{"genre":[)"
      R"({"value":"Rock","songCount":3},["Jazz",1],{"value":"Pop","album_count":2}]}}})",
      R"({"subsonic-response":{"status":"ok","version":"1","songsByGenre":{"song":[)"
      R"({"id":"1","title":"T","discNumber":1}]}}})",
      R"({"subsonic-response":{"status":"ok","version":"1","searchResult3":{"artist":[)"
      R"({"id":"1","name":"A"}],"album":[{"id":"a","name":"N"}],"song":[{"id":"s","title":"T"}]}}})",
      R"({"subsonic-response":{"status":"ok","version":"1","playlists":{"playlist":[)"
      R"({"id":"p","name":"N","songCount":1,"public":true,"color":"red"},["q","M",1,2,"c","o"]]}}})",
      R"({"subsonic-response":{"status":"ok","version":"1","playlists":{"playlist":{"id":"p","name":"N"}}}})",
      R"({"subsonic-response":{"status":"ok","version":"1","playlist":{"id":"p","name":"N",)"
      R"("owner":"o","public":false,"entry":[{"id":"1","title":"T"},{"id":"1","title":"T"}]}}})",
      R"({"subsonic-response":{"status":"failed","version":"1","error":{"code":40,"message":"Wrong"}}})",
      R"([{"status":"failed","version":"1","error":[70,"Not found"]}])",
  };
  return replies;
}

// Works on its own copy and applies one to four edits, each to the result of the one before. All
// choices come from rng, so a seed repeats a run with the same standard library; how
// uniform_int_distribution uses the generator's numbers is left to the implementation.
std::string mutate(std::string s, std::mt19937& rng) {
  // Whole tokens reach states that single random bytes would rarely hit: unfinished escapes, half
  // a surrogate pair, cut UTF-8 sequences, and integers one past the signed 32-bit and 64-bit
  // limits, such as 2147483648.
  static const std::vector<std::string> tokens = {
      "null", "[", "]", "{", "}", ",", ":", "\"", "\\", "\\u00", "\\ud83c", "1e9", "-0", "0.5",
      "2147483648", "-2147483649", "9223372036854775808", "true", "\"id\":\"x\",", "\"coverArt\":",
      "\"cover_art\":null,", "\xC3", "\xE2\x82", "\x01", " ", "[[[[[[[[", "]]]]", "{\"a\":"};
  // Gives 0 to n - 1. An n of 0 is caught first, because n - 1 would wrap to the largest size_t.
  auto pick = [&](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; };
  int steps = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < steps; ++i) {
    // The end of the text is a valid place too, so an insert can append. A position past it would
    // make insert or erase throw.
    std::size_t at = pick(s.size() + 1);
    switch (pick(6)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1: s.insert(at, tokens[pick(tokens.size())]); break;
      case 2: s.erase(at, pick(16)); break;
      case 3: {
        std::size_t len = pick(24);
        if (at + len <= s.size()) s.insert(pick(s.size() + 1), s.substr(at, len));
        break;
      }
      case 4: s.resize(at); break;
      case 5:
        // The literal has 22 characters, so index 22 is its terminating zero and a NUL byte can
        // land in the text as well.
        if (!s.empty()) s[pick(s.size())] = "0123456789.eE-+\"{}[],:"[pick(23)];
        break;
    }
  }
  return s;
}

// Reads the text as a reply with payload P under the key. A refusal must name a line; a payload
// must survive being written and read again. A failed assertion leaves only this function, so the
// caller has to ask whether one occurred.
template <class P>
void check_reply(const std::string& text, std::string_view key) {
  auto env = parse_response<P>(text, key);
  if (!env) {
    ASSERT_FALSE(env.error().empty());
    ASSERT_NE(env.error().find(" at line "), std::string::npos) << env.error();
    return;
  }
  // The types named here skip the round trip. The discarded branch is not instantiated for them,
  // so they need neither a serialize overload nor an equality operator.
  if constexpr (!std::is_same_v<P, NoPayload> && !std::is_same_v<P, ArtistsContainer> &&
                !std::is_same_v<P, AlbumListContainer> && !std::is_same_v<P, GenresContainer> &&
                !std::is_same_v<P, SongsByGenreContainer> &&
                !std::is_same_v<P, PlaylistsListContainer> && !std::is_same_v<P, PlaylistDetail>) {
    if (env->payload) {
      std::string written = serialize(*env->payload);
      auto again = parse_json<P>(written);
      ASSERT_TRUE(again.has_value()) << again.error() << "\n" << written;
      ASSERT_EQ(*again, *env->payload) << written;
    }
  }
}

// The same round trip for a bare record. A refused text ends the check, and its error text is not
// looked at.
template <class T>
void check_record(const std::string& text) {
  auto value = parse_json<T>(text);
  if (!value) return;
  std::string written = serialize(*value);
  auto again = parse_json<T>(written);
  ASSERT_TRUE(again.has_value()) << again.error() << "\n" << written;
  ASSERT_EQ(*again, *value) << written;
}

TEST(FuzzReaders, SeededMutationsEndInAValueOrOneError) {
  const std::size_t iterations = env_number("HALVO_FUZZ_ITERATIONS", 4000);
  std::mt19937 rng(static_cast<uint32_t>(env_number("HALVO_FUZZ_SEED", 20261216)));
  for (std::size_t i = 0; i < iterations; ++i) {
    // The replies take turns: 4000 iterations over 12 replies give the first four 334 mutations
    // each and the others 333.
    const std::string& seed = corpus()[i % corpus().size()];
    std::string text = mutate(seed, rng);
    SCOPED_TRACE(text);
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
    // Same key as the line above, but PlaylistDetail is left out of the round trip and the summary
    // is not.
    check_reply<PlaylistSummary>(text, "playlist");
    // The same text as a bare record, from its payload object on.
    std::size_t inner = text.find(":{", text.find("version"));
    // Adding 1 drops the colon and keeps the brace. Without a ":{" after the version the whole
    // text is used, as for the last corpus reply, whose error is an array. A missing version
    // passes npos on, and the outer find then finds nothing either.
    std::string record = inner == std::string::npos ? text : text.substr(inner + 1);
    check_record<Song>(record);
    check_record<AlbumDetail>(record);
    check_record<ArtistDetail>(record);
    check_record<PlaylistSummary>(record);
    check_record<Genre>(record);
    check_record<std::vector<Song>>(record);
    // Stops at the first bad text; a failed assertion in a helper would otherwise not end this
    // loop.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Through the whole client: a malformed reply gives exactly one of the client's error texts.
TEST(FuzzReaders, ClientAnswersOnlyItsOwnTexts) {
  testing::FakeSubsonicServer server;
  SubsonicClient client(server.base_url(), server.user(), server.password());
  std::mt19937 rng(7);
  // A twentieth of the reader run, 200 by default, each with its own client call. The generator
  // above has a fixed seed, so HALVO_FUZZ_SEED has no effect here.
  const std::size_t iterations = env_number("HALVO_FUZZ_ITERATIONS", 4000) / 20;
  for (std::size_t i = 0; i < iterations; ++i) {
    std::string text = mutate(corpus()[i % corpus().size()], rng);
    testing::FakeReply reply;
    reply.body = text;
    // Every corpus reply is sent as getAlbum's answer, whatever it holds, so the client also meets
    // replies that carry no album.
    server.reply("getAlbum", reply);
    auto r = client.get_album("a");
    if (r) continue;
    const std::string& e = r.error();
    bool known = e.starts_with("JSON parse error: ") || e.starts_with("Subsonic error ") ||
                 e == "Unknown subsonic error" || e == "Album not found";
    EXPECT_TRUE(known) << e;
    if (e.starts_with("JSON parse error: ")) {
      EXPECT_TRUE(e.ends_with(")")) << e;
    }
  }
}

}  // namespace
}  // namespace halvo::subsonic
