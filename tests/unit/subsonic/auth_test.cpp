/*
 * Checks how the client signs and spells its request addresses, without reading a server's reply.
 * Parameter tables pin down the token, the trimming of the base address and the form encoding,
 * with each row's name becoming part of the test name. The remaining tests draw salts in bulk and
 * take built addresses apart through query_of, which gives both the values by name and the order
 * of the names. Salts are random, so a token is checked by computing it again from the salt found
 * beside it.
 */
#include <gtest/gtest.h>

#include <set>

#include "fake_subsonic.h"
#include "subsonic/client.h"

namespace halvo::subsonic {
namespace {

// Values stay percent-encoded. A repeated name keeps only its last value in the map, while order
// records each occurrence, so the size of order is the true number of pairs.
std::map<std::string, std::string> query_of(const std::string& url,
                                            std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> out;
  std::string q = url.substr(url.find('?') + 1);
  std::size_t start = 0;
  while (true) {
    std::size_t amp = q.find('&', start);
    std::string pair = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    std::size_t eq = pair.find('=');
    out[pair.substr(0, eq)] = pair.substr(eq + 1);
    if (order) order->push_back(pair.substr(0, eq));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

struct TokenCase {
  std::string name, password, salt, token;
};

class TokenTest : public ::testing::TestWithParam<TokenCase> {};

// The password comes first: for the "documented" row the hashed text is "sesamec19b2d".
TEST_P(TokenTest, IsLowerHexMd5OfPasswordThenSalt) {
  EXPECT_EQ(make_token(GetParam().password, GetParam().salt), GetParam().token);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, TokenTest,
    ::testing::Values(
        // The example of the Subsonic API documentation.
        TokenCase{"documented", "sesame", "c19b2d", "26719a1196d2a940705a59634eb18eab"},
        TokenCase{"empty_password_is_md5_of_salt", "", "abc", "9098b617171e5464c43a69093fed6963"},
        TokenCase{"non_ascii_password_as_utf8", "\xC3\xA4", "",
                  "8419b71c87a225a2c70b50486fbee545"}),
    [](const auto& info) { return info.param.name; });

TEST(Salt, TwelveCharactersFromTheAlphabetAndFresh) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::set<std::string> seen;
  std::set<char> letters;
  // Each salt is one of 62^12 possible texts, so a repeat within 500 draws points to a generator
  // that restarts or is badly seeded.
  for (int i = 0; i < 500; ++i) {
    std::string salt = draw_salt();
    ASSERT_EQ(salt.size(), 12u);
    for (char c : salt) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << salt;
      letters.insert(c);
    }
    seen.insert(salt);
  }
  EXPECT_EQ(seen.size(), 500u);
  // 6000 draws over 62 letters: every letter shows up, the last two included.
  EXPECT_EQ(letters.size(), 62u);
}

TEST(AuthParams, SixPairsFreshTokenNoPassword) {
  SubsonicClient client("http://x", "alice", "wonderland");
  auto a = client.auth_params();
  auto b = client.auth_params();
  std::map<std::string, std::string> m(a.begin(), a.end());
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m["u"], "alice");
  EXPECT_EQ(m["v"], "1.16.1");
  EXPECT_EQ(m["c"], "halvo");
  EXPECT_EQ(m["f"], "json");
  // Token and salt have to come from the same draw. A token made with another salt would fail here
  // even though both look valid.
  EXPECT_EQ(m["t"], make_token("wonderland", m["s"]));
  std::map<std::string, std::string> n(b.begin(), b.end());
  EXPECT_NE(m["s"], n["s"]);
  EXPECT_NE(m["t"], n["t"]);
  for (const auto& [k, v] : a) EXPECT_EQ(v.find("wonderland"), std::string::npos) << k;
}

struct SlashCase {
  std::string name, given, kept;
};

class TrailingSlashTest : public ::testing::TestWithParam<SlashCase> {};

// Only the unbroken run of slashes at the very end goes, so a blank after the slash shields it. An
// address of slashes alone becomes empty.
TEST_P(TrailingSlashTest, AllTrailingSlashesGoNothingElse) {
  EXPECT_EQ(SubsonicClient(GetParam().given, "u", "p").base_url(), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, TrailingSlashTest,
    ::testing::Values(SlashCase{"one", "http://h:4040/", "http://h:4040"},
                      SlashCase{"several_after_path", "http://h/music///", "http://h/music"},
                      SlashCase{"none", "http://h", "http://h"}, SlashCase{"empty", "", ""},
                      SlashCase{"only_slashes", "///", ""},
                      SlashCase{"blank_after_slash_stays", "http://h/ ", "http://h/ "}),
    [](const auto& info) { return info.param.name; });

struct EncodeCase {
  std::string name, text, encoded;
};

class FormEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Encoding works byte by byte: the two UTF-8 bytes C3 A4 become %C3%A4. A literal plus has to
// become %2B, because a bare plus stands for a blank.
TEST_P(FormEncodeTest, UrlStandardFormEncoding) {
  EXPECT_EQ(form_encode(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FormEncodeTest,
    ::testing::Values(EncodeCase{"unreserved", "aZ09*-._", "aZ09*-._"},
                      EncodeCase{"blank_is_plus", "rock roll", "rock+roll"},
                      EncodeCase{"separators", "a&b=c#d+e%f", "a%26b%3Dc%23d%2Be%25f"},
                      EncodeCase{"tilde_and_slash", "~/", "%7E%2F"},
                      EncodeCase{"utf8_bytes", "\xC3\xA4", "%C3%A4"}, EncodeCase{"empty", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(BuiltAddresses, StreamAddressHasIdFirstThenSixAuthPairs) {
  SubsonicClient client("http://h:1/", "alice", "pw");
  std::string url = client.stream_url("tr-1");
  ASSERT_TRUE(url.starts_with("http://h:1/rest/stream?id=tr-1&")) << url;
  std::vector<std::string> order;
  auto q = query_of(url, &order);
  // One id and six authentication pairs make seven.
  EXPECT_EQ(order.size(), 7u);
  EXPECT_EQ(order.front(), "id");
  EXPECT_EQ(q.count("p"), 0u);
  EXPECT_EQ(q["t"], make_token("pw", q["s"]));
}

TEST(BuiltAddresses, CoverAddressEndsWithSizeWhenGiven) {
  SubsonicClient client("http://h", "alice", "pw");
  // The first element spells out std::pair so that the braced ones after it take its type.
  // Negative and zero sizes are sent as given; only nullopt leaves the pair out.
  for (auto [size, tail] : {std::pair{300, "&size=300"}, {-1, "&size=-1"}, {0, "&size=0"}}) {
    std::string url = client.cover_art_url("al-1", size);
    EXPECT_TRUE(url.starts_with("http://h/rest/getCoverArt?id=al-1&")) << url;
    EXPECT_TRUE(url.ends_with(tail)) << url;
  }
  std::vector<std::string> order;
  query_of(client.cover_art_url("al-1", std::nullopt), &order);
  EXPECT_EQ(order.size(), 7u);
  EXPECT_NE(order.back(), "size");
}

// An id with query separators is encoded, so it can neither add nor cut a parameter.
TEST(BuiltAddresses, IdWithSeparatorsCannotChangeTheQuery) {
  testing::FakeSubsonicServer server;
  SubsonicClient client(server.base_url(), server.user(), server.password());
  // With a raw separator, "a&b c" would split into two pairs and give eight names instead of
  // seven.
  for (const std::string id : {"a&b c", "x=1&u=mallory", "q#frag", "plain-id_7"}) {
    std::vector<std::string> order;
    std::string url = client.stream_url(id);
    query_of(url, &order);
    EXPECT_EQ(order.size(), 7u) << url;
  }
  EXPECT_EQ(client.stream_url("plain-id_7").find("id=plain-id_7&") != std::string::npos, true);
}

}  // namespace
}  // namespace halvo::subsonic
