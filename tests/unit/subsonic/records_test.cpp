// The record reading and writing rules, one table of small fixtures per record: each case reads
// a JSON text and expects either the exact written form or the reader's error text.

#include <gtest/gtest.h>

#include <functional>

#include "subsonic/records_json.h"

namespace halvo::subsonic {
namespace {

using Roundtrip = std::function<Result<std::string>(std::string_view)>;

// Fixes the record type inside a plain text-to-text callable. This is what lets one table type and
// one test body serve Song, Album, std::vector<Song> and the other records: the cases differ in
// the callable they carry, not in their own type.
template <class T>
Roundtrip roundtrip() {
  return [](std::string_view text) -> Result<std::string> {
    auto value = parse_json<T>(text);
    // A failed read ends here with the reader's error, so nothing is written for a record that did
    // not read.
    if (!value) return fail(value.error());
    return serialize(*value);
  };
}

// One reading rule as data. A case expects either `written` or `error`, and the test body picks
// the branch by whether `error` is empty. The trailing `error` can be left out of the braces for a
// case that succeeds, as "only_required" does.
struct RecordCase {
  std::string name;
  Roundtrip read_and_write;
  std::string input;
  // Failing cases put an empty text here, which the test never looks at.
  std::string written;  // expected output when `error` is empty
  std::string error;    // expected beginning of the error text
};

// The same fixture serves the six instantiations below, from Song to Search. Their prefixes keep
// the test names apart, so "only_required" can appear under Song, Album and Artist.
class RecordRulesTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRulesTest, ReadsAndWrites) {
  const auto& c = GetParam();
  auto result = c.read_and_write(c.input);
  if (c.error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    // Compares the whole text, so key order, spacing and the explicit nulls are all part of the
    // expectation. Adding a field to a record or moving one changes the constants below as well.
    EXPECT_EQ(*result, c.written);
  } else {
    // If the read succeeds against expectation, the message shows what was written, which tells
    // which value slipped through. The ASSERT also keeps error() below from being called on a
    // success.
    ASSERT_FALSE(result.has_value()) << *result;
    // Tests the beginning only, so a case can stop at the part that matters, such as "invalid
    // value", and anything after it is left open.
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  }
}

// GoogleTest wants names that are unique within an instantiation and made of letters, digits and
// underscores. Case names must keep to that, so no spaces or hyphens.
std::string name_of(const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; }

// The written form of a song that has just an id and a title. Absent fields are written as null
// and not dropped, so all 20 keys are here. Their order is also the element order of the
// positional form tested below.
const std::string kSongNulls =
    R"({"id":"1","title":"T","album":null,"album_id":null,"artist":null,"artist_id":null,)"
    R"("track":null,"year":null,"genre":null,"size":null,"content_type":null,"suffix":null,)"
    R"("duration":null,"bit_rate":null,"path":null,"cover_art":null,"user_rating":null,)"
    R"("disc_number":null,"play_count":null,"created":null})";

// Builds the expected output for a song with one more field set. `value` goes in as raw JSON, so a
// text needs its own quotes: song_with("album_id", "\"a\"") gives "album_id":"a", while a number
// is passed bare.
std::string song_with(std::string_view key, std::string_view value) {
  std::string s = kSongNulls;
  // The quotes around the key keep similar names apart: the needle for album is "album":null,
  // which cannot match inside "album_id":null.
  std::string needle = "\"" + std::string(key) + "\":null";
  // The key must be one that is null in kSongNulls. For id, title or a misspelt key, find returns
  // npos and replace throws std::out_of_range.
  s.replace(s.find(needle), needle.size(), "\"" + std::string(key) + "\":" + std::string(value));
  return s;
}

// A song with the camel-case keys and three keys the record does not have: starred, isDir and the
// nested extra. The size, 123456789012, does not fit in 32 bits, so it also shows that this field
// is read as a wider integer.
const std::string kFullSongServer =
    R"({"id":"s1","title":"Song","album":"Al","albumId":"a1","artist":"Ar","artistId":"r1",)"
    R"("track":3,"year":1999,"genre":"Rock","size":123456789012,"contentType":"audio/mpeg",)"
    R"("suffix":"mp3","duration":215,"bitRate":320,"path":"a/b.mp3","coverArt":"c1",)"
    R"("userRating":4,"discNumber":1,"playCount":12,"created":"2020-01-02T03:04:05Z",)"
    R"("starred":"x","isDir":false,"extra":{"deep":[1,{"a":null}]}})";
// What the song above becomes: snake-case keys, the unknown ones gone, the values unchanged. It
// also serves as input in "written_form_reads_back", because the reader has to accept both
// spellings.
const std::string kFullSongWritten =
    R"({"id":"s1","title":"Song","album":"Al","album_id":"a1","artist":"Ar","artist_id":"r1",)"
    R"("track":3,"year":1999,"genre":"Rock","size":123456789012,"content_type":"audio/mpeg",)"
    R"("suffix":"mp3","duration":215,"bit_rate":320,"path":"a/b.mp3","cover_art":"c1",)"
    R"("user_rating":4,"disc_number":1,"play_count":12,"created":"2020-01-02T03:04:05Z"})";

// Both spellings of a key fill one field, so having both is a duplicate even if the first was
// null. Missing fields are tested after the last key: with "year":"1999" and no title, the year's
// error is reported. Number limits are tried at the edge, 2147483647 reading and 2147483648
// failing. An integer field refuses 215.0 and 1e3 although both are whole. In
// "empty_text_is_not_none" the offset of "T" is taken from kSongNulls, yet it fits the edited
// copy, because the title stands at index 18, ahead of the changed album.
INSTANTIATE_TEST_SUITE_P(
    Song, RecordRulesTest,
    ::testing::Values(
        RecordCase{"only_required", roundtrip<Song>(), R"({"id":"1","title":"T"})", kSongNulls},
        RecordCase{"server_keys_and_unknown_keys", roundtrip<Song>(), kFullSongServer,
                   kFullSongWritten},
        RecordCase{"written_form_reads_back", roundtrip<Song>(), kFullSongWritten,
                   kFullSongWritten},
        RecordCase{"positional_form", roundtrip<Song>(),
                   R"(["s1","Song","Al","a1","Ar","r1",3,1999,"Rock",123456789012,"audio/mpeg",)"
                   R"("mp3",215,320,"a/b.mp3","c1",4,1,12,"2020-01-02T03:04:05Z"])",
                   kFullSongWritten},
        RecordCase{"positional_null_is_none", roundtrip<Song>(),
                   R"(["1","T",null,null,null,null,null,null,null,null,null,null,null,null,null,)"
                   R"(null,null,null,null,null])",
                   kSongNulls},
        RecordCase{"positional_one_short", roundtrip<Song>(),
                   R"(["1","T",null,null,null,null,null,null,null,null,null,null,null,null,null,)"
                   R"(null,null,null,null])",
                   "", "invalid length 19, expected struct Song with 20 elements"},
        RecordCase{"positional_one_over", roundtrip<Song>(),
                   R"(["1","T",null,null,null,null,null,null,null,null,null,null,null,null,null,)"
                   R"(null,null,null,null,null,null])",
                   "", "invalid length 21"},
        RecordCase{"positional_null_id", roundtrip<Song>(),
                   R"([null,"T",null,null,null,null,null,null,null,null,null,null,null,null,null,)"
                   R"(null,null,null,null,null])",
                   "", "invalid type: null, expected a string"},
        RecordCase{"empty_text_is_not_none", roundtrip<Song>(),
                   R"({"id":"1","title":"","album":""})",
                   song_with("album", "\"\"").replace(kSongNulls.find("\"T\""), 3, "\"\"")},
        RecordCase{"alternative_key_alone", roundtrip<Song>(),
                   R"({"id":"1","title":"T","albumId":"a"})", song_with("album_id", "\"a\"")},
        RecordCase{"key_and_alternative", roundtrip<Song>(),
                   R"({"id":"1","title":"T","albumId":"a","album_id":"a"})", "",
                   "duplicate field `album_id`"},
        RecordCase{"alternative_after_null_key", roundtrip<Song>(),
                   R"({"id":"1","title":"T","cover_art":null,"coverArt":"c"})", "",
                   "duplicate field `cover_art`"},
        RecordCase{"same_key_twice", roundtrip<Song>(),
                   R"({"id":"1","title":"T","year":1,"year":1})", "", "duplicate field `year`"},
        RecordCase{"key_case_matters", roundtrip<Song>(), R"({"ID":"1","title":"T"})", "",
                   "missing field `id`"},
        RecordCase{"id_tested_before_title", roundtrip<Song>(), R"({"album":"x"})", "",
                   "missing field `id`"},
        RecordCase{"key_errors_before_missing_fields", roundtrip<Song>(),
                   R"({"id":"1","year":"1999"})", "",
                   "invalid type: string \"1999\", expected i32"},
        RecordCase{"i32_max", roundtrip<Song>(), R"({"id":"1","title":"T","year":2147483647})",
                   song_with("year", "2147483647")},
        RecordCase{"i32_min", roundtrip<Song>(), R"({"id":"1","title":"T","track":-2147483648})",
                   song_with("track", "-2147483648")},
        RecordCase{"i32_over", roundtrip<Song>(), R"({"id":"1","title":"T","year":2147483648})", "",
                   "invalid value: integer `2147483648`, expected i32"},
        RecordCase{"i64_max", roundtrip<Song>(),
                   R"({"id":"1","title":"T","size":9223372036854775807})",
                   song_with("size", "9223372036854775807")},
        RecordCase{"i64_over", roundtrip<Song>(),
                   R"({"id":"1","title":"T","size":9223372036854775808})", "",
                   "invalid value: integer `9223372036854775808`, expected i64"},
        RecordCase{"integer_with_fraction", roundtrip<Song>(),
                   R"({"id":"1","title":"T","duration":215.0})", "",
                   "invalid type: floating point `215.0`, expected i64"},
        RecordCase{"integer_with_exponent", roundtrip<Song>(),
                   R"({"id":"1","title":"T","track":1e3})", "",
                   "invalid type: floating point `1e3`, expected i32"},
        RecordCase{"integer_as_text", roundtrip<Song>(),
                   R"({"id":"1","title":"T","bitRate":"320"})", "",
                   "invalid type: string \"320\", expected i32"},
        RecordCase{"id_as_number", roundtrip<Song>(), R"({"id":1234,"title":"T"})", "",
                   "invalid type: integer `1234`, expected a string"},
        RecordCase{"text_as_flag", roundtrip<Song>(), R"({"id":"1","title":"T","genre":true})", "",
                   "invalid type: boolean `true`, expected a string"},
        RecordCase{"string_in_place_of_song", roundtrip<Song>(), R"("s1")", "",
                   "invalid type: string \"s1\", expected struct Song"},
        RecordCase{"null_in_place_of_song", roundtrip<Song>(), "null", "",
                   "invalid type: null, expected struct Song"},
        RecordCase{"number_in_place_of_song", roundtrip<Song>(), "7", "",
                   "invalid type: integer `7`, expected struct Song"},
        RecordCase{"escapes_when_written", roundtrip<Song>(),
                   "{\"id\":\"1\",\"title\":\"q\\\" b\\\\ t\\t n\\n c\\u0001 d\\u007f s\\/ "
                   "\\u00e4\xE2\x82\xAC \\ud83c\\udfb5\"}",
                   std::string(kSongNulls)
                       .replace(kSongNulls.find("\"T\""), 3,
                                "\"q\\\" b\\\\ t\\t n\\n c\\u0001 d\x7F s/ \xC3\xA4\xE2\x82\xAC "
                                "\xF0\x9F\x8E\xB5\"")},
        RecordCase{"list_of_songs", roundtrip<std::vector<Song>>(),
                   R"([{"id":"1","title":"T"},{"id":"1","title":"T"}])",
                   "[" + kSongNulls + "," + kSongNulls + "]"},
        RecordCase{"empty_list", roundtrip<std::vector<Song>>(), "[]", "[]"},
        RecordCase{"single_object_is_no_list", roundtrip<std::vector<Song>>(),
                   R"({"id":"1","title":"T"})", "", "invalid type: map, expected a sequence"},
        RecordCase{"one_bad_element_fails_the_list", roundtrip<std::vector<Song>>(),
                   R"([{"id":"1","title":"T"},{"id":"2"}])", "", "missing field `title`"},
        RecordCase{"trailing_text", roundtrip<Song>(), R"({"id":"1","title":"T"} x)", "",
                   "trailing characters"},
        RecordCase{"broken_json", roundtrip<Song>(), R"({"id":"1","title":)", "",
                   "EOF while parsing a value"}),
    name_of);

// The written form of an album with just its required id and name, 11 keys in all. The
// ArtistDetail case further down reuses it as a nested element.
const std::string kAlbumNulls =
    R"({"id":"a","name":"N","artist":null,"artist_id":null,"cover_art":null,"song_count":null,)"
    R"("duration":null,"year":null,"genre":null,"created":null,"user_rating":null})";
// Differs from kAlbumNulls in one place: `song` stands where `created` was. The count stays at 11,
// which is the length the positional AlbumDetail case asks for.
const std::string kAlbumDetailNulls =
    R"({"id":"a","name":"N","artist":null,"artist_id":null,"cover_art":null,"song_count":null,)"
    R"("duration":null,"year":null,"genre":null,"song":null,"user_rating":null})";

// Integers are held to their width and not to their meaning, so a year of -5 reads and a rating of
// 2147483648 does not. An empty song list is written as [] and an absent one as null, and that
// difference must survive the round trip. The 11 passed to replace is the length of "song":null
// with its quotes. A single song object is not taken as a list of one, and a bad track inside the
// list fails the whole album.
INSTANTIATE_TEST_SUITE_P(
    Album, RecordRulesTest,
    ::testing::Values(
        RecordCase{"only_required", roundtrip<Album>(), R"({"id":"a","name":"N"})", kAlbumNulls},
        RecordCase{"server_keys", roundtrip<Album>(),
                   R"({"id":"a","name":"N","artist":"R","artistId":"r","coverArt":"c",)"
                   R"("songCount":9,"duration":9223372036854775807,"year":-5,"genre":"G",)"
                   R"("created":"2001-01-01T00:00:00","userRating":2,"isDir":true})",
                   R"({"id":"a","name":"N","artist":"R","artist_id":"r","cover_art":"c",)"
                   R"("song_count":9,"duration":9223372036854775807,"year":-5,"genre":"G",)"
                   R"("created":"2001-01-01T00:00:00","user_rating":2})"},
        RecordCase{"fractional_year", roundtrip<Album>(), R"({"id":"a","name":"N","year":2001.0})",
                   "", "invalid type: floating point `2001.0`, expected i32"},
        RecordCase{"rating_over_32_bits", roundtrip<Album>(),
                   R"({"id":"a","name":"N","userRating":2147483648})", "", "invalid value"},
        RecordCase{"cover_art_twice", roundtrip<Album>(),
                   R"({"id":"a","name":"N","coverArt":"c","cover_art":null})", "",
                   "duplicate field `cover_art`"},
        RecordCase{"detail_only_required", roundtrip<AlbumDetail>(), R"({"id":"a","name":"N"})",
                   kAlbumDetailNulls},
        RecordCase{"detail_ignores_created", roundtrip<AlbumDetail>(),
                   R"({"id":"a","name":"N","created":"x"})", kAlbumDetailNulls},
        RecordCase{"detail_empty_song_list_stays_empty", roundtrip<AlbumDetail>(),
                   R"({"id":"a","name":"N","song":[]})",
                   std::string(kAlbumDetailNulls)
                       .replace(kAlbumDetailNulls.find("\"song\":null"), 11, "\"song\":[]")},
        RecordCase{"detail_song_as_object", roundtrip<AlbumDetail>(),
                   R"({"id":"a","name":"N","song":{"id":"1","title":"T"}})", "",
                   "invalid type: map, expected a sequence"},
        RecordCase{"detail_bad_track", roundtrip<AlbumDetail>(),
                   R"({"id":"a","name":"N","song":[{"id":"1"}]})", "", "missing field `title`"},
        RecordCase{"detail_positional_short", roundtrip<AlbumDetail>(),
                   R"(["a","N",null,null,null,null,null,null,null,null])", "",
                   "invalid length 10, expected struct AlbumDetail with 11 elements"},
        RecordCase{"detail_as_text", roundtrip<AlbumDetail>(), R"("a")", "",
                   "invalid type: string \"a\", expected struct AlbumDetail"}),
    name_of);

// Artist and ArtistDetail both have five fields but end differently: artist_image_url in the
// first, the album list in the second. That is why the detail drops artistImageUrl like any
// unknown key, and why its positional form takes a list as the fifth element. Albums inside an
// artist follow the album rules, so a nested one with just an id and a name is written out with
// its nulls.
INSTANTIATE_TEST_SUITE_P(
    Artist, RecordRulesTest,
    ::testing::Values(
        RecordCase{"only_required", roundtrip<Artist>(), R"({"id":"r","name":"N"})",
                   R"({"id":"r","name":"N","album_count":null,"cover_art":null,)"
                   R"("artist_image_url":null})"},
        RecordCase{"server_keys", roundtrip<Artist>(),
                   R"({"id":"r","name":"N","albumCount":-1,"coverArt":"c","artistImageUrl":"u"})",
                   R"({"id":"r","name":"N","album_count":-1,"cover_art":"c",)"
                   R"("artist_image_url":"u"})"},
        RecordCase{"positional_short", roundtrip<Artist>(), R"(["r","N"])", "",
                   "invalid length 2, expected struct Artist with 5 elements"},
        RecordCase{"count_twice", roundtrip<Artist>(),
                   R"({"id":"r","name":"N","album_count":null,"albumCount":1})", "",
                   "duplicate field `album_count`"},
        RecordCase{"detail_ignores_image", roundtrip<ArtistDetail>(),
                   R"({"id":"r","name":"N","artistImageUrl":"u","album":[{"id":"a","name":"N"}]})",
                   R"({"id":"r","name":"N","album_count":null,"cover_art":null,"album":[)" +
                       kAlbumNulls + "]}"},
        RecordCase{"detail_positional", roundtrip<ArtistDetail>(), R"(["r","N",2,"c",[]])",
                   R"({"id":"r","name":"N","album_count":2,"cover_art":"c","album":[]})"},
        RecordCase{"detail_positional_short", roundtrip<ArtistDetail>(), R"(["r","N",2,"c"])", "",
                   "invalid length 4, expected struct ArtistDetail with 5 elements"},
        RecordCase{"detail_upper_case_id", roundtrip<ArtistDetail>(), R"({"ID":"r","name":"N"})",
                   "", "missing field `id`"}),
    name_of);

// The two counts are plain integers with a default of 0, not optional values. Leaving one out is
// therefore fine, but an explicit null is a type error. The positional form follows the same
// default: ["Rock",4] gives a song_count of 4 and an album_count of 0. An empty array still fails,
// since `value` has no default, and so does a fourth element.
INSTANTIATE_TEST_SUITE_P(
    Genre, RecordRulesTest,
    ::testing::Values(RecordCase{"counts_default_to_zero", roundtrip<Genre>(),
                                 R"({"value":"Rock"})",
                                 R"({"value":"Rock","song_count":0,"album_count":0})"},
                      RecordCase{"server_keys", roundtrip<Genre>(),
                                 R"({"value":"Rock","songCount":-1,"albumCount":3})",
                                 R"({"value":"Rock","song_count":-1,"album_count":3})"},
                      RecordCase{"null_count_fails", roundtrip<Genre>(),
                                 R"({"value":"Rock","songCount":null})", "",
                                 "invalid type: null, expected i32"},
                      RecordCase{"both_spellings_fail", roundtrip<Genre>(),
                                 R"({"value":"Rock","songCount":1,"song_count":1})", "",
                                 "duplicate field `song_count`"},
                      RecordCase{"name_under_other_key", roundtrip<Genre>(), R"({"genre":"Rock"})",
                                 "", "missing field `value`"},
                      RecordCase{"positional_one", roundtrip<Genre>(), R"(["Rock"])",
                                 R"({"value":"Rock","song_count":0,"album_count":0})"},
                      RecordCase{"positional_two", roundtrip<Genre>(), R"(["Rock",4])",
                                 R"({"value":"Rock","song_count":4,"album_count":0})"},
                      RecordCase{"positional_empty", roundtrip<Genre>(), R"([])", "",
                                 "invalid length 0, expected struct Genre with 3 elements"},
                      RecordCase{"positional_four", roundtrip<Genre>(), R"(["Rock",1,2,3])", "",
                                 "invalid length 4"}),
    name_of);

// A playlist whose color was given as null. Leaving the key out does not produce this text,
// because an absent color is written as "default".
const std::string kPlaylistNulls =
    R"({"id":"p","name":"N","song_count":null,"duration":null,"created":null,"owner":null,)"
    R"("public":null,"color":null})";

// `color` is raw JSON as in song_with, so the caller supplies the quotes.
std::string playlist_with_color(std::string_view color) {
  std::string s = kPlaylistNulls;
  // 12 is the length of "color":null with its quotes, so the two must change together.
  s.replace(s.find("\"color\":null"), 12, "\"color\":" + std::string(color));
  return s;
}

// Color has three outcomes: absent gives "default", null stays null, and a text is kept. In the
// positional form the last two fields may be left off: six elements leave `public` null and the
// color at its default, and seven set `public` as well. Five are too few because `owner`, the
// sixth, has no default there, even though the object form can leave it out. The message for a
// short array names the full eight.
INSTANTIATE_TEST_SUITE_P(
    Playlist, RecordRulesTest,
    ::testing::Values(
        RecordCase{"absent_color_is_default", roundtrip<PlaylistSummary>(),
                   R"({"id":"p","name":"N"})", playlist_with_color("\"default\"")},
        RecordCase{"null_color_is_none", roundtrip<PlaylistSummary>(),
                   R"({"id":"p","name":"N","color":null})", kPlaylistNulls},
        RecordCase{"color_kept", roundtrip<PlaylistSummary>(),
                   R"({"id":"p","name":"N","color":"red"})", playlist_with_color("\"red\"")},
        RecordCase{"server_form", roundtrip<PlaylistSummary>(),
                   R"({"id":"p","name":"N","songCount":2,"duration":-1,"created":"c",)"
                   R"("owner":"o","public":true,"comment":"x"})",
                   R"({"id":"p","name":"N","song_count":2,"duration":-1,"created":"c",)"
                   R"("owner":"o","public":true,"color":"default"})"},
        RecordCase{"public_as_text", roundtrip<PlaylistSummary>(),
                   R"({"id":"p","name":"N","public":"true"})", "",
                   "invalid type: string \"true\", expected a boolean"},
        RecordCase{"duration_over_64_bits", roundtrip<PlaylistSummary>(),
                   R"({"id":"p","name":"N","duration":9223372036854775808})", "", "invalid value"},
        RecordCase{"positional_six", roundtrip<PlaylistSummary>(), R"(["p","N",1,2,"c","o"])",
                   R"({"id":"p","name":"N","song_count":1,"duration":2,"created":"c",)"
                   R"("owner":"o","public":null,"color":"default"})"},
        RecordCase{"positional_seven", roundtrip<PlaylistSummary>(),
                   R"(["p","N",1,2,"c","o",false])",
                   R"({"id":"p","name":"N","song_count":1,"duration":2,"created":"c",)"
                   R"("owner":"o","public":false,"color":"default"})"},
        RecordCase{"positional_five", roundtrip<PlaylistSummary>(), R"(["p","N",1,2,"c"])", "",
                   "invalid length 5, expected struct PlaylistSummary with 8 elements"},
        RecordCase{"positional_nine", roundtrip<PlaylistSummary>(),
                   R"(["p","N",1,2,"c","o",true,"red",0])", "", "invalid length 9"},
        RecordCase{"count_twice", roundtrip<PlaylistSummary>(),
                   R"({"id":"p","name":"N","songCount":null,"song_count":1})", "",
                   "duplicate field `song_count`"}),
    name_of);

// None of the three lists is required, so even an object with just unknown keys reads, with all
// three written as null. The elements keep the rules of their own records: an album without a name
// or an artist without an id fails the whole result, not just that entry.
INSTANTIATE_TEST_SUITE_P(
    Search, RecordRulesTest,
    ::testing::Values(RecordCase{"no_lists_are_none", roundtrip<SearchResult>(), R"({"x":1})",
                                 R"({"artist":null,"album":null,"song":null})"},
                      RecordCase{"only_songs", roundtrip<SearchResult>(),
                                 R"({"song":[{"id":"1","title":"T"}]})",
                                 R"({"artist":null,"album":null,"song":[)" + kSongNulls + "]}"},
                      RecordCase{"song_as_object", roundtrip<SearchResult>(),
                                 R"({"song":{"id":"1","title":"T"}})", "",
                                 "invalid type: map, expected a sequence"},
                      RecordCase{"album_without_name", roundtrip<SearchResult>(),
                                 R"({"album":[{"id":"a"}]})", "", "missing field `name`"},
                      RecordCase{"artist_without_id", roundtrip<SearchResult>(),
                                 R"({"artist":[{"name":"n"}]})", "", "missing field `id`"}),
    name_of);

// Command arguments arrive parsed; their keys are read in ascending byte order.
TEST(CommandArguments, FrontEndSongShapesRead) {
  // The title comes before the id here, but the output has the id first: the written order belongs
  // to the record and not to the input.
  auto minimal = deserialize_song(nlohmann::ordered_json::parse(R"({"title":"T","id":"1"})"));
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  // The same constant as in the text cases, so a song read from a parsed value must be written
  // exactly like one read from text.
  EXPECT_EQ(serialize(*minimal), kSongNulls);

  // This shape leaves out `size` and `path` altogether and sends other unset fields as null. Both
  // ways have to end as an empty optional.
  auto cached = deserialize_song(nlohmann::ordered_json::parse(
      R"({"id":"1","title":"T","album":"A","album_id":"a","artist":"R","artist_id":"r",)"
      R"("track":1,"year":2000,"genre":"G","content_type":null,"suffix":null,"duration":10,)"
      R"("bit_rate":128,"cover_art":"c","user_rating":5,"disc_number":1,"play_count":2,)"
      R"("created":null})"));
  ASSERT_TRUE(cached.has_value()) << cached.error();
  EXPECT_EQ(cached->size, std::nullopt);
  EXPECT_EQ(cached->path, std::nullopt);
  EXPECT_EQ(cached->user_rating, 5);
}

// The input puts "year" first on purpose. ordered_json keeps that order, where plain
// nlohmann::json would already sort the keys, so this test can tell sorted reading from reading in
// input order.
TEST(CommandArguments, FirstFailureInKeyOrder) {
  // "bit_rate" sorts before "year", so its failure is the one reported.
  auto r = deserialize_song(
      nlohmann::ordered_json::parse(R"({"id":"1","title":"T","year":"x","bit_rate":1.5})"));
  ASSERT_FALSE(r.has_value());
  // A reader that followed the input order would report the text "x" instead, with "invalid type:
  // string".
  EXPECT_TRUE(r.error().starts_with("invalid type: floating point")) << r.error();
}

TEST(CommandArguments, TrackListsMustBeArrays) {
  // A lone song object is refused and not wrapped into a list of one.
  EXPECT_FALSE(deserialize_songs(nlohmann::ordered_json::parse(R"({"id":"1","title":"T"})")));
  // One element that is no song fails the list as a whole; the good first song is not returned
  // alone.
  EXPECT_FALSE(deserialize_songs(nlohmann::ordered_json::parse(R"([{"id":"1","title":"T"},5])")));
  // An empty array is a valid list with no tracks, not an error.
  auto empty = deserialize_songs(nlohmann::ordered_json::parse("[]"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // The value is 2^63, one more than a signed 64-bit integer holds. The JSON library still parses
  // it, as an unsigned number, so the record reader has to test the range itself; a bare
  // conversion would turn it negative.
  auto big = deserialize_song(
      nlohmann::ordered_json::parse(R"({"id":"1","title":"T","size":9223372036854775808})"));
  EXPECT_FALSE(big.has_value());
  // The library stores 5.0 as floating point, and the reader goes by that kind and not by the
  // value, as the text reader does with 215.0.
  auto whole =
      deserialize_song(nlohmann::ordered_json::parse(R"({"id":"1","title":"T","year":5.0})"));
  EXPECT_FALSE(whole.has_value());
}

}  // namespace
}  // namespace halvo::subsonic
