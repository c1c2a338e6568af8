/*
 * Checks the text helpers on UTF-8 strings: cutting to a byte limit, trimming white space,
 * comparing without regard to ASCII case, and finding and repairing invalid bytes. Each group is a
 * table of cases run through one parameterised test, and the expected strings are written as bytes
 * so that the source file's encoding plays no part. The cases sit mainly at the borders where a
 * bytewise shortcut would give a wrong answer.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace {

struct CutCase {
  std::string text;
  // Counts bytes, not characters; it may exceed the length of the text, which then comes back
  // whole.
  std::size_t max;
  std::string expected;
};

class CutAtCharBoundary : public testing::TestWithParam<CutCase> {};

TEST_P(CutAtCharBoundary, NeverSplitsACharacter) {
  const auto& c = GetParam();
  EXPECT_EQ(halvo::util::cut_at_char_boundary(c.text, c.max), c.expected);
}

// In the € cases the character fills bytes 1 to 3 after "a", so a max of 4 keeps it whole while 3
// falls back to "a". The literal is split before "b" because b is a hex digit and would be read as
// part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutAtCharBoundary,
    testing::Values(CutCase{"abc", 5, "abc"}, CutCase{"abcdef", 3, "abc"},
                    CutCase{"ab\xC3\xA9", 3, "ab"},  // two-byte é cut in its middle
                    CutCase{"a\xE2\x82\xAC"
                            "b",
                            3, "a"},  // three-byte € cut after 2 bytes
                    CutCase{"a\xE2\x82\xAC"
                            "b",
                            4, "a\xE2\x82\xAC"},
                    CutCase{"", 0, ""}, CutCase{"\xC3\xA9", 0, ""}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::to_string(info.index); });

struct TrimCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  std::string expected;
};

class TrimWhiteSpace : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(halvo::util::trim_white_space(GetParam().text), GetParam().expected);
}

// The mixed runs put ASCII blanks next to multi-byte ones, so trimming has to go on until it meets
// a character that is not white space. Text made only of white space ends up empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimWhiteSpace,
    testing::Values(
        TrimCase{"ascii_blanks_and_controls", " \t\n\v\f\rRock \t", "Rock"},
        TrimCase{"inner_blanks_kept", "  Hard  Rock ", "Hard  Rock"},
        TrimCase{"no_break_and_ideographic", "\xC2\xA0\xE3\x80\x80Rock\xE2\x80\xAF", "Rock"},
        TrimCase{"mixed_run", "\xE2\x80\x83 \xC2\x85Jazz\xE2\x81\x9F\xE2\x80\xA8 ", "Jazz"},
        TrimCase{"only_white_space", " \xE1\x9A\x80\t\xE2\x80\x8A", ""}, TrimCase{"empty", "", ""},
        // Zero-width space and a no-break letter are not white space.
        TrimCase{"zero_width_space_kept", "\xE2\x80\x8BRock", "\xE2\x80\x8BRock"},
        TrimCase{"accented_letters_kept", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}),
    [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

// The three answers are separate because they can differ for one pair: "Rock" and "Roc" are not
// equal, yet the first contains the second and starts with it. An empty b is contained in any a
// and starts it.
struct FoldCase {
  const char* name;
  std::string a;
  std::string b;
  bool equal;
  bool contains;  // b occurs in a
  bool starts;    // a begins with b
};

class AsciiFolding : public testing::TestWithParam<FoldCase> {};

TEST_P(AsciiFolding, FoldsOnlyAsciiLetters) {
  const auto& c = GetParam();
  EXPECT_EQ(halvo::util::ascii_iequal(c.a, c.b), c.equal);
  EXPECT_EQ(halvo::util::ascii_icontains(c.a, c.b), c.contains);
  EXPECT_EQ(halvo::util::ascii_istarts_with(c.a, c.b), c.starts);
}

// '@' (0x40) and '`' (0x60) differ only in bit 0x20, just as 'A' and 'a' do, so a fold that sets
// this bit without checking for a letter would call them equal. The second bytes of the two
// umlauts, 0x9C and 0xBC, differ by the same bit.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiFolding,
    testing::Values(FoldCase{"ascii_case", "Rock", "rOCK", true, true, true},
                    FoldCase{"umlaut_case_not_folded",
                             "\xC3\x9C"
                             "ber",
                             "\xC3\xBC"
                             "ber",
                             false, false, false},
                    FoldCase{"different_length", "Rock", "Roc", false, true, true},
                    FoldCase{"inside_a_word", "Song ALREADY in playlist", "already", false, true,
                             false},
                    FoldCase{"at_the_end", "x duplicate", "DUPLICATE", false, true, false},
                    FoldCase{"longer_word", "dup", "duplicate", false, false, false},
                    FoldCase{"empty_word", "abc", "", false, true, true},
                    FoldCase{"scheme_prefix", "HTTPS://host/a", "https://", false, true, true},
                    FoldCase{"at_is_not_folded_to_backtick", "@", "`", false, false, false}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

// '@' and '[' are the direct neighbours of 'A' and 'Z' in ASCII, so they catch a range check that
// is off by one.
TEST(AsciiLower, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(halvo::util::ascii_lower("Text/HTML; Charset=\xC3\x9CTF-8 @["),
            "text/html; charset=\xC3\x9Ctf-8 @[");
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string repaired;  // equal to bytes when they are valid
};

class Utf8Check : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Check, RepairsEachMaximalInvalidSubpartOnce) {
  const auto& c = GetParam();
  // Validity has no field of its own: a case counts as valid exactly when its repaired text equals
  // its bytes.
  EXPECT_EQ(halvo::util::is_valid_utf8(c.bytes), c.bytes == c.repaired);
  EXPECT_EQ(halvo::util::to_valid_utf8(c.bytes), c.repaired);
  EXPECT_TRUE(halvo::util::is_valid_utf8(halvo::util::to_valid_utf8(c.bytes)));
}

// The UTF-8 bytes of U+FFFD, the replacement character. It is a macro so that it joins with the
// string literals beside it.
#define FFFD "\xEF\xBF\xBD"
// The number of replacements follows from how far a sequence could still have become valid. F0 9F
// 8E is a proper start of a four-byte character, so the three bytes yield one replacement and the
// x after them stays. E0 may not be followed by 80, so in E0 80 AF each byte is replaced on its
// own.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Check,
    testing::Values(Utf8Case{"ascii_longer_than_a_word", "abcdefghijklmnop", "abcdefghijklmnop"},
                    Utf8Case{"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
                    Utf8Case{"latin1_byte", "Bj\xF6rk", "Bj" FFFD "rk"},
                    Utf8Case{"cut_at_the_end", "ab\xE2\x82", "ab" FFFD},
                    Utf8Case{"overlong_slash", "\xC0\xAF", FFFD FFFD},
                    Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", FFFD FFFD FFFD},
                    Utf8Case{"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
                    Utf8Case{"past_10ffff", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
                    Utf8Case{"lead_byte_f8", "\xF8\x88\x80\x80\x80", FFFD FFFD FFFD FFFD FFFD},
                    Utf8Case{"lone_continuation_in_ascii", "abcdefgh\x80ijk",
                             "abcdefgh" FFFD "ijk"},
                    Utf8Case{"truncated_then_ascii", "\xF0\x9F\x8Ex", FFFD "x"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });
#undef FFFD

}  // namespace
