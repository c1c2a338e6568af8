/*
 * Checks how minisign signature files and public keys are read, and which signatures are accepted.
 * A verification case signs with one of three keys, may then edit a line of the resulting file,
 * and the test parses it and verifies it with the trusted key. The malformed cases stop at the
 * parsers: they are put together from base64 filler of chosen lengths, since a parser looks at the
 * form and not at whether a signature matches. A signature file has four lines, counted from 0
 * here: comment, signature, trusted comment and global signature.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "release_feed.h"

namespace {

namespace minisign = halvo::update::minisign;
using halvo::testing::ReleaseKey;

// Split in two because a hex escape takes in every hex digit after it: in "\x7fELF" the E would
// become part of the number.
constexpr std::string_view kPackage =
    "\x7f"
    "ELF the new program";

// The setting is a whole key file in base64, and the key line within that file is base64 again, so
// one layer is removed here and the other by the parser. EXPECT is used because the ASSERT macros
// return without a value and do not compile in a function that returns one.
minisign::PublicKey key_of(const ReleaseKey& key) {
  auto file = minisign::decode_base64(key.public_key_setting());
  EXPECT_TRUE(file);
  auto parsed = minisign::parse_public_key(*file);
  EXPECT_TRUE(parsed) << parsed.error();
  return *parsed;
}

// A piece after the last newline is dropped, so only lines that end in '\n' count.
std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(file.substr(start, end - start));
  }
  return lines;
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, int index, const std::string& line) {
  auto lines = lines_of(file);
  // The index is not checked; the callers pass 0, 2 or 3 for a file of four lines.
  lines[index] = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct VerifyCase {
  const char* name;
  // Makes the signature file from the trusted key, another key with the trusted key's id, and a
  // key with an id of its own.
  std::function<std::string(const ReleaseKey& trusted, const ReleaseKey& same_id,
                            const ReleaseKey& other)>
      signature;
  // The bytes handed to verify, kept apart from those that `signature` signs; the tampered cases
  // make the two differ.
  std::string data;
  const char* error;  // nullptr: verifies
};

class Verify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, Answers) {
  const auto& c = GetParam();
  ReleaseKey trusted, same_id, other;
  same_id.key_id = trusted.key_id;
  // Flipping the lowest bit makes the ids differ whatever the two keys started with: 0x54 becomes
  // 0x55, for example.
  other.key_id[0] = static_cast<unsigned char>(trusted.key_id[0] ^ 1);
  auto signature = minisign::parse_signature(c.signature(trusted, same_id, other));
  // Holds for the refused cases too: their files are well formed, so the refusal has to come from
  // verify.
  ASSERT_TRUE(signature) << signature.error();
  auto result = minisign::verify(key_of(trusted), *signature, c.data);
  if (c.error == nullptr) {
    EXPECT_TRUE(result) << result.error();
  } else {
    ASSERT_FALSE(result);
    // Compares the start only, because the message about another key goes on with the key id.
    EXPECT_EQ(result.error().substr(0, std::string_view(c.error).size()), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, Verify,
    ::testing::Values(
        VerifyCase{"hashed", [](auto& k, auto&, auto&) { return k.sign(kPackage); },
                   std::string(kPackage), nullptr},
        VerifyCase{"legacy_unhashed",
                   [](auto& k, auto&, auto&) { return k.sign(kPackage, "c", false); },
                   std::string(kPackage), nullptr},
        VerifyCase{"empty_package", [](auto& k, auto&, auto&) { return k.sign(""); }, "", nullptr},
        VerifyCase{"tampered_package", [](auto& k, auto&, auto&) { return k.sign(kPackage); },
                   std::string(kPackage) + "!",
                   "The release signature does not match the downloaded package"},
        VerifyCase{"legacy_tampered",
                   [](auto& k, auto&, auto&) { return k.sign(kPackage, "c", false); },
                   "\x7f"
                   "ELF the old program",
                   "The release signature does not match the downloaded package"},
        VerifyCase{"other_key_same_id", [](auto&, auto& s, auto&) { return s.sign(kPackage); },
                   std::string(kPackage),
                   "The release signature does not match the downloaded package"},
        VerifyCase{"other_key_id", [](auto&, auto&, auto& o) { return o.sign(kPackage); },
                   std::string(kPackage), "The release was signed with another key (key id "},
        VerifyCase{"trusted_comment_changed",
                   [](auto& k, auto&, auto&) {
                     return with_line(k.sign(kPackage, "timestamp:1"), 2,
                                      "trusted comment: timestamp:2");
                   },
                   std::string(kPackage),
                   "The release signature's trusted comment was not signed by the release key"},
        VerifyCase{"global_signature_from_other_key",
                   [](auto& k, auto& s, auto&) {
                     // Both files carry the same trusted comment and key id, which leaves the
                     // global signature as the one part that does not come from the trusted key.
                     return with_line(k.sign(kPackage, "same"), 3,
                                      lines_of(s.sign(kPackage, "same"))[3]);
                   },
                   std::string(kPackage),
                   "The release signature's trusted comment was not signed by the release key"},
        VerifyCase{"untrusted_comment_free",
                   [](auto& k, auto&, auto&) {
                     return with_line(k.sign(kPackage), 0, "untrusted comment: anything at all");
                   },
                   std::string(kPackage), nullptr},
        VerifyCase{"windows_line_ends",
                   [](auto& k, auto&, auto&) {
                     // Turns each "\n" into "\r\n". A "\r" left on a line would spoil the base64
                     // or become part of the signed trusted comment.
                     std::string out;
                     for (char ch : k.sign(kPackage))
                       out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                     return out;
                   },
                   std::string(kPackage), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MinisignKeyId, ShownAsMinisignShowsIt) {
  // The id is shown from its last byte to its first, two digits a byte: 0x54 comes out first, and
  // 0x0f last with its leading zero.
  EXPECT_EQ(minisign::key_id_text({0x0f, 0x84, 0xb7, 0xdf, 0x63, 0xa2, 0xda, 0x54}),
            "54DAA263DFB7840F");
}

struct MalformedCase {
  const char* name;
  std::string text;
  // The part after the fixed opening words, which the test adds itself.
  const char* error;
};

// The prefix holds raw bytes that are encoded together with the filler, so zeros("ED", 72) is the
// base64 of 74 bytes.
std::string zeros(std::string_view prefix, std::size_t n) {
  return minisign::encode_base64(std::string(prefix) + std::string(n, '\0'));
}
// Two bytes of algorithm, 8 of key id and 64 of signature make 74.
const std::string kSig = zeros("ED", 8 + 64);
const std::string kGlobal = zeros("", 64);

class MalformedSignature : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedSignature, IsRefused) {
  auto parsed = minisign::parse_signature(GetParam().text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), std::string("The release signature is not valid: ") + GetParam().error);
}

// Most cases spoil one part of an otherwise well-formed file, so the message shows which rule was
// broken. "XX" with 72 bytes has the right length and fails on the algorithm alone. "untrusted
// comment:" on the third line contains "trusted comment:", so the prefix must be matched from the
// start of the line.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedSignature,
    ::testing::Values(
        MalformedCase{"empty", "", "expected four lines"},
        MalformedCase{"three_lines", "untrusted comment: x\n" + kSig + "\ntrusted comment: y\n",
                      "expected four lines"},
        MalformedCase{"no_comment",
                      "comment: x\n" + kSig + "\ntrusted comment: y\n" + kGlobal + "\n",
                      "the first line is not a comment"},
        MalformedCase{"no_trusted_comment",
                      "untrusted comment: x\n" + kSig + "\nuntrusted comment: y\n" + kGlobal + "\n",
                      "the third line is not a trusted comment"},
        MalformedCase{"signature_not_base64",
                      "untrusted comment: x\n*\ntrusted comment: y\n" + kGlobal + "\n",
                      "the signature line is not a base64 signature"},
        MalformedCase{
            "signature_short",
            "untrusted comment: x\n" + zeros("ED", 8) + "\ntrusted comment: y\n" + kGlobal + "\n",
            "the signature line is not a base64 signature"},
        MalformedCase{
            "unknown_algorithm",
            "untrusted comment: x\n" + zeros("XX", 72) + "\ntrusted comment: y\n" + kGlobal + "\n",
            "unknown signature algorithm"},
        MalformedCase{
            "global_short",
            "untrusted comment: x\n" + kSig + "\ntrusted comment: y\n" + zeros("", 63) + "\n",
            "the last line is not a base64 signature"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MinisignPublicKey, RefusesMalformedFiles) {
  // Two bytes of algorithm, 8 of key id and 32 of key: 42 bytes, or 56 base64 characters. Cut to
  // 21 characters below, it is five groups of four and one left over, which no base64 text can
  // have.
  const std::string line = zeros("Ed", 8 + 32);
  struct Case {
    std::string text;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"", "expected a comment line and a key line"},
           {line + "\n", "expected a comment line and a key line"},
           {"untrusted comment: k\n" + line.substr(0, 21) + "\n",
            "the key line is not valid base64"},
           {"untrusted comment: k\n" + zeros("Ed", 8) + "\n", "the key line has the wrong length"},
           {"untrusted comment: k\n" + zeros("ED", 40) + "\n", "not an Ed25519 key"}}) {
    auto parsed = minisign::parse_public_key(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), std::string("The update public key is not valid: ") + c.error);
  }
  // The unspoiled line is accepted, so the refusals above come from what each case changed.
  EXPECT_TRUE(minisign::parse_public_key("untrusted comment: k\n" + line + "\n"));
}

}  // namespace
