#pragma once

// Release signatures in minisign's formats, verified with Ed25519.
//
// A public key file is a comment line and a key line; the key line is the base64 text of
// "Ed", an 8-byte key id and the 32-byte public key. A signature file is four lines:
//   untrusted comment: <text>
//   base64("Ed" or "ED", key id, 64-byte signature)
//   trusted comment: <text>
//   base64(64-byte global signature)
// "ED" signs the BLAKE2b-512 hash of the data, the older "Ed" the data itself. The global
// signature signs the signature followed by the trusted comment's text, so that comment cannot
// be changed either; the untrusted one can.

#include <array>
#include <string>
#include <string_view>

#include "util/result.h"

namespace halvo::update::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The text of a public key file (its comment line and its key line).
Result<PublicKey> parse_public_key(std::string_view file_text);

// The text of a signature file.
Result<Signature> parse_signature(std::string_view file_text);

// The key id as minisign shows it: 16 upper-case hex digits of the id read as a little-endian
// 64-bit number.
std::string key_id_text(const KeyId& id);

// Checks that `signature` was made for `data` by the holder of `key`, trusted comment included.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Standard base64 with padding; blanks and line ends around the text are ignored.
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace halvo::update::minisign
