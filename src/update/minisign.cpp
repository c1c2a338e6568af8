/*
 * Parses minisign key and signature files into fixed-size arrays and verifies signatures with
 * libsodium. Both parsers split the text into lines, decode the base64 lines and check each
 * decoded length before they copy from fixed offsets. Parsing proves nothing about who signed;
 * only verify does, by checking one signature over the data and a second over the first signature
 * and the trusted comment. A caller may rely on trusted_comment only after verify has succeeded.
 */
#include "update/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <vector>

namespace halvo::update::minisign {
namespace {

// The space at the end belongs to the prefix; for the trusted comment, the text after it is
// exactly what the global signature covers.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kHashedAlgorithm = "ED";

void ensure_sodium() {
  // Safe to call from any thread and more than once; it fails only without a random source,
  // which verification does not need.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of a file; a "\r" before a line end is dropped and a final line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N bytes without a check of its own, so callers must have verified the length of
// `bytes`.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  text = trim(text);
  // Four characters hold three bytes. The extra three cover an incomplete last group, so 10
  // characters get a buffer of 9 bytes, which is cut to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // When it is given an end pointer, libsodium stops at the first character it cannot use and may
  // still report success. The comparison of `end` with the end of the text is what refuses
  // trailing junk. No characters are set to be ignored, so a line break inside the text fails as
  // well.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("not valid base64");
  }
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  // The computed length includes a terminating NUL: 3 bytes need 5 characters of room, and 4
  // remain after the resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto invalid = [](std::string_view why) {
    return fail(fmt::format("The update public key is not valid: {}", why));
  };
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return invalid("expected a comment line and a key line");
  }
  auto bytes = decode_base64(lines[1]);
  if (!bytes) return invalid("the key line is not valid base64");
  // The fixed offsets below depend on this exact length of 42 bytes: algorithm at 0, key id at 2,
  // key at 10.
  if (bytes->size() != 2 + 8 + 32) return invalid("the key line has the wrong length");
  if (std::string_view(*bytes).substr(0, 2) != kLegacyAlgorithm) {
    return invalid("not an Ed25519 key");
  }
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto invalid = [](std::string_view why) {
    return fail(fmt::format("The release signature is not valid: {}", why));
  };
  auto lines = lines_of(file_text);
  if (lines.size() != 4) return invalid("expected four lines");
  if (!lines[0].starts_with(kUntrusted)) return invalid("the first line is not a comment");
  if (!lines[2].starts_with(kTrusted)) return invalid("the third line is not a trusted comment");

  auto signature = decode_base64(lines[1]);
  // 74 bytes, laid out like the key line but with 64 bytes of signature from offset 10.
  if (!signature || signature->size() != 2 + 8 + 64) {
    return invalid("the signature line is not a base64 signature");
  }
  const auto algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != kHashedAlgorithm && algorithm != kLegacyAlgorithm) {
    return invalid("unknown signature algorithm");
  }
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return invalid("the last line is not a base64 signature");
  }
  Signature out;
  out.prehashed = algorithm == kHashedAlgorithm;
  copy_into(out.key_id, std::string_view(*signature).substr(2, 8));
  copy_into(out.signature, std::string_view(*signature).substr(10, 64));
  // Kept byte for byte, spaces at its end included, because verify needs the same bytes that were
  // signed.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(out.global_signature, *global);
  return out;
}

// Walks from the last byte to the first: an id of 01 02 03 04 05 06 07 08 prints as
// "0807060504030201".
std::string key_id_text(const KeyId& id) {
  std::string text;
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  ensure_sodium();
  // The id is only a label that gives a clearer message for a wrong key. A matching id proves
  // nothing until the signatures below are checked.
  if (signature.key_id != key.key_id) {
    return fail(fmt::format(
        "The release was signed with another key (key id {}) than the one this program trusts "
        "(key id {})",
        key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (signature.prehashed) {
    // The full 64-byte output without a key is BLAKE2b-512. A shorter hash would not match what
    // the signer signed.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                     key.key.data());
  } else {
    rc =
        crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (rc != 0) return fail("The release signature does not match the downloaded package");

  // Rebuilds the message of the global signature: the 64 raw signature bytes, directly followed by
  // the comment text. This ties the comment to this one signature, so a comment taken from another
  // release fails.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return fail("The release signature's trusted comment was not signed by the release key");
  }
  return {};
}

}  // namespace halvo::update::minisign
