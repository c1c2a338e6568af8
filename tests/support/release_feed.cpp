/*
 * Produces signed test releases and serves them over TLS from this process. A ReleaseKey signs the
 * package bytes, release_manifest wraps the resulting signature text in JSON, and a ReleaseFeed
 * hands out whatever was put at a path. The certificates are built in memory when the feed is
 * constructed, and only the authority's certificate reaches the disk, for clients to trust. Server
 * threads and the test share the file and hit maps under one mutex.
 */
#include "release_feed.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace halvo::testing {
namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating zero, which must not stay in the string: 3 input bytes
  // give a length of 5, and 4 characters remain.
  out.pop_back();
  return out;
}

template <std::size_t N>
std::string_view bytes_of(const std::array<unsigned char, N>& a) {
  return {reinterpret_cast<const char*>(a.data()), N};
}

// Throws instead of recording a test failure, so a half-built certificate or server is never used
// further.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  // X509_add_ext stores a copy, so the original still belongs to this function.
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate names itself as issuer and is signed with its own key, which
// is how the authority is made. The server certificate passes the authority's certificate and key
// instead.
Cert make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                      bool authority) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // The shift leaves 31 random bits, and adding 1 keeps the serial from being zero.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                   1 + static_cast<long>(randombytes_random() >> 1));
  // Starting one hour in the past makes the certificate valid at once, even for a clock slightly
  // behind. It ends 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    // Clients compare the host they connect to with these names. url() uses the numeric address,
    // so the IP entry has to stay.
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, or 0 on failure.
  require(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "sign");
  return cert;
}

}  // namespace

ReleaseKey::ReleaseKey() {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id.data(), key_id.size());
}

std::string ReleaseKey::public_key_setting() const {
  std::string id_text;
  // The id is printed from its last byte to its first, as a little-endian number: bytes 01 02 ...
  // 08 read 0807060504030201.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) id_text += fmt::format("{:02X}", *it);
  // The key line encodes 2 + 8 + 32 = 42 bytes: algorithm tag, key id and public key. The whole
  // two-line text is then encoded once more.
  const std::string line = base64(std::string("Ed") + std::string(bytes_of(key_id)) +
                                  std::string(bytes_of(public_key_)));
  return base64(fmt::format("untrusted comment: minisign public key {}\n{}\n", id_text, line));
}

std::string ReleaseKey::sign(std::string_view data, std::string_view trusted_comment,
                             bool prehashed) const {
  std::array<unsigned char, 64> hash{};
  std::string_view message = data;
  if (prehashed) {
    // With no key given this is plain BLAKE2b, here 64 bytes long. The message view points into
    // hash, which therefore has to outlive the signing call.
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    message = bytes_of(hash);
  }
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key_.data());
  // The second signature covers the first one's 64 bytes followed by the trusted comment, so
  // changing the comment alone makes verification fail.
  const std::string global_input = std::string(bytes_of(signature)) + std::string(trusted_comment);
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key_.data());
  return fmt::format("untrusted comment: signature from a test key\n{}\ntrusted comment: {}\n{}\n",
                     base64(std::string(prehashed ? "ED" : "Ed") + std::string(bytes_of(key_id)) +
                            std::string(bytes_of(signature))),
                     trusted_comment, base64(bytes_of(global)));
}

std::string release_manifest(std::string_view version, std::string_view package_url,
                             std::string_view signature_file, std::string_view platform) {
  // The ordered type keeps the keys as written. The doubled braces after "platforms" make an
  // object with one key; a single pair would make a two-element array.
  nlohmann::ordered_json manifest = {
      {"version", version},
      {"notes", "Test release"},
      {"pub_date", "2025-01-31T12:00:00Z"},
      {"platforms",
       {{std::string(platform), {{"signature", base64(signature_file)}, {"url", package_url}}}}}};
  return manifest.dump(2);
}

ReleaseFeed::ReleaseFeed() {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  require(ca_key && server_key, "EVP_EC_gen");
  Cert ca = make_certificate(ca_key.get(), "Halvo test authority", nullptr, nullptr, true);
  Cert cert = make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);

  ca_file_ = dir_ / "ca.pem";
  FILE* f = std::fopen(ca_file_.c_str(), "w");
  require(f != nullptr && PEM_write_X509(f, ca.get()) == 1, "writing ca.pem");
  std::fclose(f);

  server_ = std::make_unique<httplib::SSLServer>(cert.get(), server_key.get());
  require(server_->is_valid(), "server context");
  // The pattern matches every path. A request is counted before the lookup, so hits() includes
  // those answered with 404.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    ++hits_[req.path];
    const auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  require(port_ > 0, "bind");
  // The port is already bound here, and the constructor returns only once the server runs, so a
  // test can send requests immediately.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseFeed::~ReleaseFeed() {
  // Stopping makes the listening call return, which lets the join finish. The join must come
  // before the members are destroyed, since the handler uses the mutex and both maps.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ReleaseFeed::url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", port_, path);
}

void ReleaseFeed::put(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(body);
}

// Later requests for the path get 404, while its hit count stays.
void ReleaseFeed::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

int ReleaseFeed::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

}  // namespace halvo::testing
