/*
 * Tests the search from typed text to capped results. The first suite checks how text is cut into
 * words and turned into quoted FTS prefix terms; the second runs such text against a small library
 * of artists, albums and tracks and compares the ids found. The remaining tests cover albums
 * without an artist, blank text and the result limits. The library's names are chosen so that a
 * case depends on one rule, so changing a name can change what several cases prove.
 */
#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

using Ids = std::vector<std::string>;

struct TermsCase {
  std::string name;
  std::string text;
  std::vector<std::string> expected;
};

class FtsTerms : public ::testing::TestWithParam<TermsCase> {};

// Each word is put in double quotes, which makes FTS5 read it as text and not as query syntax, and
// the star after the closing quote makes it a prefix. Two spaces in a row give no empty term
// between them.
TEST_P(FtsTerms, QuotesEveryWordAndKeepsThePrefix) {
  EXPECT_EQ(build_fts_query(GetParam().text), GetParam().expected);
}

// The unicode literal is split into pieces because a \x escape takes in as many hex digits as
// follow: joined, the letters of "ab" and "cd" would become part of the escape before them. A
// quote inside a word is doubled, so the word "hi" with its quotes ends up with three quotes on
// each side.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtsTerms,
    ::testing::Values(
        TermsCase{"two_words", "night  dri", {"\"night\"*", "\"dri\"*"}},
        TermsCase{"empty", "", {}}, TermsCase{"blanks_only", " \t\r\n", {}},
        TermsCase{"unicode_spaces",
                  "\xC2\xA0"
                  "ab\xE3\x80\x80"
                  "cd\xE2\x80\xAF",
                  {"\"ab\"*", "\"cd\"*"}},
        TermsCase{"inner_quote_doubled", "say \"hi\"", {"\"say\"*", "\"\"\"hi\"\"\"*"}},
        TermsCase{"operators_are_words", "rock AND roll", {"\"rock\"*", "\"AND\"*", "\"roll\"*"}},
        TermsCase{"punctuation_kept", "AC/DC don't", {"\"AC/DC\"*", "\"don't\"*"}}),
    [](const auto& info) { return info.param.name; });

class SearchLibrary : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    for (const auto& [id, name] :
         std::vector<std::pair<std::string, std::string>>{{"ar1", "Zo\xC3\xAB Keating"},
                                                          {"ar2", "Ash & Ember"},
                                                          {"ar3", "AC/DC"},
                                                          {"ar4", "R.E.M."},
                                                          {"ar5", "Guns N' Roses"}}) {
      ASSERT_TRUE(cache->upsert_artist(artist(id, name)));
    }
    // `by` may be empty, which stores an album with no artist at all; al4 is the one that uses it.
    const auto make_album = [](std::string id, std::string name, std::optional<std::string> by) {
      auto a = album(std::move(id), std::move(name));
      a.artist = std::move(by);
      return a;
    };
    for (const auto& a :
         {make_album("al1", "Night Drive", "Zo\xC3\xAB Keating"),
          make_album("al2", "Compilation", "Various Artists"),
          make_album("al3", "Mix", "VARIOUS artists"), make_album("al4", "Nameless", {}),
          make_album("al5", "Rock and Roll Hits", "Band"), make_album("al6", "ab/cd", "Band")}) {
      ASSERT_TRUE(cache->upsert_album(a));
    }
    // The word synthwave stands in no title here, so t1 can be found by it only through the genre.
    auto t1 = song("t1", "Night Drive");
    t1.genre = "Synthwave";
    auto t2 = song("t2", "Don't Stop");
    auto t3 = song("t3", "Compilation Song");
    t3.album = "Compilation";
    t3.artist = "Various Artists";
    for (const auto& t : {t1, t2, t3}) ASSERT_TRUE(cache->upsert_track(t));
  }
};

struct SearchCase {
  std::string name;
  char kind;  // 'r' artists, 'l' albums, 't' tracks
  std::string text;
  Ids expected;
};

class Search : public SearchLibrary, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, FindsWhatTheUserTyped) {
  const auto& c = GetParam();
  // The three searches return different row types; reducing each to ids gives the conditional
  // below one common type and keeps the error text of a failed search.
  const auto as_ids = [](const auto& r) -> Result<Ids> {
    if (!r) return fail(r.error());
    return ids(*r);
  };
  Result<Ids> found = c.kind == 'r'   ? as_ids(cache->search_artists(c.text))
                      : c.kind == 'l' ? as_ids(cache->search_albums(c.text))
                                      : as_ids(cache->search_tracks(c.text));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, c.expected);
}

// A typed word may hold several tokens: "ab/cd" becomes a phrase of ab followed by cd, so it finds
// al6, as does the prefix "ab", while "abcd" is no token of it. In the same way "title:night"
// looks for the word title followed by night and finds nothing, where a column filter would have
// found t1. A lone "(" holds no token and gives an empty result, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Search,
    ::testing::Values(SearchCase{"diacritics_folded", 'r', "zoe", {"ar1"}},
                      SearchCase{"ampersand_names_left_out", 'r', "ash & ember", {}},
                      SearchCase{"slash", 'r', "AC/DC", {"ar3"}},
                      SearchCase{"full_stops", 'r', "r.e.m.", {"ar4"}},
                      SearchCase{"apostrophe", 'r', "Guns N' Roses", {"ar5"}},
                      SearchCase{"case_folded", 'l', "NIGHT", {"al1"}},
                      SearchCase{"every_word_a_prefix", 'l', "night dri", {"al1"}},
                      SearchCase{"word_order_free", 'l', "dri night", {"al1"}},
                      SearchCase{"all_words_must_match", 'l', "night drove", {}},
                      SearchCase{"album_by_artist_column", 'l', "zoe", {"al1"}},
                      SearchCase{"various_artists_left_out", 'l', "compilation", {}},
                      SearchCase{"various_artists_any_case", 'l', "mix", {}},
                      SearchCase{"operator_word_is_a_word", 'l', "rock AND roll", {"al5"}},
                      SearchCase{"slash_separates_tokens", 'l', "ab/cd", {"al6"}},
                      SearchCase{"joined_tokens_not_found", 'l', "abcd", {}},
                      SearchCase{"first_token_prefix", 'l', "ab", {"al6"}},
                      SearchCase{"genre_only_match", 't', "synthwave", {"t1"}},
                      SearchCase{"contraction", 't', "don't", {"t2"}},
                      SearchCase{"various_artists_tracks_found", 't', "compilation", {"t3"}},
                      SearchCase{"lone_punctuation_finds_nothing", 't', "(", {}},
                      SearchCase{"column_filter_is_text", 't', "title:night", {}},
                      SearchCase{"caret_is_text", 't', "^night", {"t1"}},
                      SearchCase{"quote_is_text", 't', "\"night", {"t1"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SearchLibrary, AlbumWithoutArtistIsFound) {
  // In SQL a comparison with NULL is not true, so a plain "is not Various Artists" condition would
  // drop this album as well.
  EXPECT_EQ(ids(*cache->search_albums("nameless")), Ids{"al4"});
}

TEST_F(SearchLibrary, EmptyOrBlankTextFailsWithRowError) {
  // Text without a single word is an error, unlike the lone punctuation above, which succeeds with
  // no rows.
  for (const std::string text : {"", "   "}) {
    auto r = cache->search_artists(text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Row error: ")) << r.error();
    auto l = cache->search_albums(text);
    ASSERT_FALSE(l);
    EXPECT_TRUE(l.error().starts_with("Row error: ")) << l.error();
    auto t = cache->search_tracks(text);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().starts_with("Row error: ")) << t.error();
  }
}

TEST_F(CacheTest, SearchResultsAreCapped) {
  // The library exceeds each limit: 25 albums and 25 artists against 20, and 150 tracks against
  // 100. One batch keeps the writes in a single transaction.
  ASSERT_TRUE(cache->write_batch([&]() -> Status {
    for (int i = 0; i < 150; ++i) {
      if (i < 25) {
        if (auto st = cache->upsert_album(album("al" + std::to_string(i), "Echo")); !st) return st;
        if (auto st = cache->upsert_artist(artist("ar" + std::to_string(i), "Echo")); !st)
          return st;
      }
      if (auto st = cache->upsert_track(song("t" + std::to_string(i), "Echo")); !st) return st;
    }
    return {};
  }));
  EXPECT_EQ(cache->search_albums("echo")->size(), 20u);
  EXPECT_EQ(cache->search_artists("echo")->size(), 20u);
  EXPECT_EQ(cache->search_tracks("echo")->size(), 100u);
}

}  // namespace
}  // namespace halvo::cache::testing
