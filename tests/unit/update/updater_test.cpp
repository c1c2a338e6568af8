/*
 * Runs the updater from check to installed file against an HTTPS feed on the loopback interface
 * and a program file in a temporary directory. A case arranges the feed and the settings in an
 * UpdateFixture, and only then is the Updater made. check() answers with JSON, whose "rid" is
 * handed to download_and_install() on the same Updater to pick the pending release. Refusals are
 * compared by the start of their text, and the program file is read back to see that it changed
 * only on success.
 */
#include "update/updater.h"

#include <elf.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "release_feed.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using halvo::testing::read_file;
using halvo::testing::release_manifest;
using halvo::testing::ReleaseFeed;
using halvo::testing::ReleaseKey;
using halvo::testing::TempDir;
using halvo::update::Settings;
using halvo::update::Updater;
using nlohmann::json;

// The head of this test program, up to the end of its program headers: the start of an
// executable for this machine, which a text after it tells from another release.
std::string program_for_this_machine(const std::string& tail) {
  // On Linux this path leads to the executable of the running process, so the header fits the
  // machine that runs the tests.
  const std::string self = read_file("/proc/self/exe");
  Elf64_Ehdr header;
  std::memcpy(&header, self.data(), sizeof header);
  // The program header table ends at its offset plus the count times the size of an entry: a table
  // at 64 with 13 entries of 56 bytes ends at 792. The code and data after it are mostly left out;
  // the result is there to be inspected and compared, not started.
  return self.substr(0, header.e_phoff + header.e_phnum * header.e_phentsize) + tail;
}

// `program` with one 16-bit field of its ELF header changed.
std::string with_header_field(std::string program, std::size_t offset, uint16_t value) {
  // Writes two bytes in the machine's own byte order, which is also that of the header taken from
  // this program. The string is a copy, so kNewProgram stays as it is for other cases.
  std::memcpy(program.data() + offset, &value, sizeof value);
  return program;
}

// The literal is split so that the E is not read as a third hex digit of the escape.
const std::string kOldProgram =
    "\x7f"
    "ELF old program";
const std::string kNewProgram = program_for_this_machine("new program");

// A loopback port with nothing listening on it.
int closed_port() {
  // The port in `addr` stays 0, which lets the kernel pick a free one; getsockname then reads
  // which. The socket never listens and is closed before the return, so a connection to the port
  // is refused.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// The running program as a file of its own, a feed on the loopback interface and the key that
// the program trusts.
struct UpdateFixture {
  // `dir` is declared before the paths made from it. The constructor body runs after the members
  // are built, when the feed's address and the key can be put into the settings.
  ReleaseFeed feed;
  ReleaseKey key;
  TempDir dir{"halvo-update"};
  fs::path program = dir / "halvo";
  fs::path lists = dir / "dpkg-info";
  Settings settings;

  UpdateFixture() {
    std::ofstream(program, std::ios::binary) << kOldProgram;
    fs::permissions(program, fs::perms(0755));
    fs::create_directories(lists);
    settings.feed_url = feed.url("/latest.json");
    settings.public_key = key.public_key_setting();
    // The feed's certificate comes from an authority that is not otherwise known. Without this
    // file the check ends in a certificate error, as one of the cases shows.
    settings.extra_ca_file = feed.ca_file().string();
  }

  // Publishes `version` with `package` signed by `signer` under `trusted_comment`.
  void publish(const std::string& version, const std::string& package, const ReleaseKey& signer,
               const std::string& trusted_comment = "timestamp:0\tfile:halvo") {
    // The signature covers `package` as given here. A case that later puts other bytes under the
    // same path leaves the old signature in the manifest, so the two no longer match. Publishing
    // again replaces both.
    feed.put("/download/halvo", package);
    feed.put("/latest.json", release_manifest(version, feed.url("/download/halvo"),
                                              signer.sign(package, trusted_comment)));
  }

  Updater updater() const {
    // The running version is fixed at 0.4.2, and the versions in the cases are chosen around it.
    // Each call makes a new Updater, which knows nothing of the handles given out by another, so a
    // test keeps one for both steps.
    return Updater(settings, program, *halvo::update::parse_version("0.4.2"), lists);
  }
};

void expect_prefix(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix is compared whole and fails as a mismatch. The full text is
  // printed, since the comparison itself shows only its start.
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
}

// ---------------------------------------------------------------- the check

struct CheckCase {
  const char* name;
  // Runs on a feed that has nothing published yet, so a case that does nothing here gets HTTP 404
  // for the manifest.
  std::function<void(UpdateFixture&)> setup;
  const char* offered;  // the version offered; nullptr: null or an error
  const char* error;    // the start of the error text; nullptr: no error
};

class UpdateCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(UpdateCheck, Answers) {
  const auto& c = GetParam();
  UpdateFixture f;
  c.setup(f);
  auto updater = f.updater();
  auto answer = updater.check();
  // Three outcomes: an expected error, an offer with a given version, or, with both fields
  // nullptr, a successful check that found nothing newer.
  if (c.error != nullptr) {
    ASSERT_FALSE(answer) << *answer;
    expect_prefix(answer.error(), c.error);
  } else if (c.offered != nullptr) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::parse(*answer)["version"], c.offered);
  } else {
    ASSERT_TRUE(answer) << answer.error();
    // The answer is JSON text, so "nothing to offer" is the word null and not an empty string.
    EXPECT_EQ(*answer, "null");
  }
  // A check only looks: whatever it answers, the program file must be as before.
  EXPECT_EQ(read_file(f.program), kOldProgram);
}

// Also the starting point of the install tests, which publish this release first and then spoil
// it.
const auto newer = [](UpdateFixture& f) { f.publish("0.5.0", kNewProgram, f.key); };
const auto only_version = [](const char* version) {
  // The lambda keeps the pointer and not the text, so `version` must outlive the case; the callers
  // pass string literals.
  return [version](UpdateFixture& f) { f.publish(version, kNewProgram, f.key); };
};

// Only a version above 0.4.2 is offered: 0.4.2-rc.1 comes before its release, and the build in
// 0.4.2+linux does not count. An offered version is passed on as published, with its "v" if it has
// one. The oversized manifest is 2 << 20 = 2097152 spaces, twice the limit of 1048576, and is
// refused for its size before anyone tries to read it as JSON.
INSTANTIATE_TEST_SUITE_P(
    Feeds, UpdateCheck,
    ::testing::Values(
        CheckCase{"same_version", only_version("0.4.2"), nullptr, nullptr},
        CheckCase{"older_version", only_version("0.3.9"), nullptr, nullptr},
        CheckCase{"pre_release_of_the_running_version", only_version("0.4.2-rc.1"), nullptr,
                  nullptr},
        CheckCase{"same_version_other_build", only_version("0.4.2+linux"), nullptr, nullptr},
        CheckCase{"newer_patch", only_version("0.4.3"), "0.4.3", nullptr},
        CheckCase{"newer_with_v", only_version("v0.10.0"), "v0.10.0", nullptr},
        CheckCase{"newer_pre_release", only_version("0.5.0-beta.1"), "0.5.0-beta.1", nullptr},
        CheckCase{"unreachable_feed",
                  [](UpdateFixture& f) {
                    f.settings.feed_url =
                        fmt::format("https://127.0.0.1:{}/latest.json", closed_port());
                  },
                  nullptr, "Could not download the release feed: "},
        CheckCase{"certificate_from_an_unknown_authority",
                  [](UpdateFixture& f) {
                    // A good release is published, so the missing authority is the one thing that
                    // can stop the check.
                    newer(f);
                    f.settings.extra_ca_file.clear();
                  },
                  nullptr, "Could not download the release feed: SSL certificate problem"},
        CheckCase{"plain_http_feed",
                  [](UpdateFixture& f) { f.settings.feed_url = "http://127.0.0.1:9/latest.json"; },
                  nullptr, "The address of the release feed is not an https address: "},
        CheckCase{"missing_manifest", [](UpdateFixture&) {}, nullptr,
                  "Could not download the release feed: the server answered HTTP 404"},
        CheckCase{"manifest_not_json",
                  [](UpdateFixture& f) { f.feed.put("/latest.json", "<html>"); }, nullptr,
                  "Could not read the release feed: not a JSON object"},
        CheckCase{"manifest_without_version",
                  [](UpdateFixture& f) { f.feed.put("/latest.json", R"({"platforms":{}})"); },
                  nullptr, "Could not read the release feed: no \"version\""},
        CheckCase{"manifest_with_bad_version",
                  [](UpdateFixture& f) { f.feed.put("/latest.json", R"({"version":"five"})"); },
                  nullptr, "Could not read the release feed: Invalid version \"five\""},
        CheckCase{"newer_without_this_platform",
                  [](UpdateFixture& f) {
                    // The manifest names another platform only, so the check ends before the
                    // package address matters; nothing is fetched from it.
                    f.feed.put("/latest.json", release_manifest("0.5.0", "https://x/halvo.exe",
                                                                "sig", "windows-x86_64"));
                  },
                  nullptr, "The release 0.5.0 has no package for linux-x86_64"},
        CheckCase{
            "entry_without_signature",
            [](UpdateFixture& f) {
              f.feed.put(
                  "/latest.json",
                  R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://x/y"}}})");
            },
            nullptr,
            "Could not read the release feed: the linux-x86_64 entry needs a \"url\" and a "
            "\"signature\""},
        CheckCase{"oversized_manifest",
                  [](UpdateFixture& f) { f.feed.put("/latest.json", std::string(2 << 20, ' ')); },
                  nullptr, "Could not download the release feed: larger than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCheck, OffersTheReleaseToThePage) {
  UpdateFixture f;
  f.publish("0.5.0", kNewProgram, f.key);
  auto updater = f.updater();
  auto first = updater.check();
  ASSERT_TRUE(first) << first.error();
  const auto offer = json::parse(*first);
  // Five of the fields are compared below and "rid" is the sixth, so the count catches a field
  // that was added or lost.
  EXPECT_EQ(offer.size(), 6u);
  EXPECT_EQ(offer["currentVersion"], "0.4.2");
  EXPECT_EQ(offer["version"], "0.5.0");
  EXPECT_EQ(offer["date"], "2025-01-31T12:00:00Z");
  EXPECT_EQ(offer["body"], "Test release");
  // Compared as parsed JSON, so spacing and key order do not matter. The manifest is built anew
  // with sign's default trusted comment, which therefore has to equal the default in publish, and
  // signing the same bytes twice has to give the same signature.
  EXPECT_EQ(offer["rawJson"], json::parse(release_manifest("0.5.0", f.feed.url("/download/halvo"),
                                                           f.key.sign(kNewProgram))));
  // Each check hands out a handle of its own.
  auto second = updater.check();
  ASSERT_TRUE(second);
  // A second check for the same release must not reuse the handle, or the page could not tell the
  // two offers apart.
  EXPECT_NE(json::parse(*second)["rid"], offer["rid"]);
}

// ---------------------------------------------------------------- download and install

struct InstallCase {
  const char* name;
  std::function<void(UpdateFixture&)> setup;  // after a good release was published
  const char* error;                          // nullptr: installs
  // False where the refusal has to come before the download: a program owned by a system package
  // and a public key that cannot be read.
  bool downloads = true;                      // whether the package is fetched at all
};

class UpdateInstall : public ::testing::TestWithParam<InstallCase> {};

TEST_P(UpdateInstall, ReplacesTheProgramOnlyAfterAGoodSignature) {
  const auto& c = GetParam();
  UpdateFixture f;
  // The good release goes first so that `setup` can replace the package, the manifest or a
  // setting; done the other way round, it would undo the case.
  newer(f);
  c.setup(f);
  auto updater = f.updater();
  auto offer = updater.check();
  // The offer succeeds even in the cases that fail later, among them the unreadable public key:
  // what they spoil comes to light only on installing.
  ASSERT_TRUE(offer) << offer.error();

  auto installed = updater.download_and_install(json::parse(*offer)["rid"].get<std::int64_t>());
  if (c.error == nullptr) {
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(f.program), kNewProgram);
    // The new file takes over the mode of the old one.
    EXPECT_EQ(fs::status(f.program).permissions(), fs::perms(0755));
  } else {
    ASSERT_FALSE(installed);
    expect_prefix(installed.error(), c.error);
    EXPECT_EQ(read_file(f.program), kOldProgram);
  }
  // Requests are counted, not successful downloads: the package that is not found counts as 1 as
  // well.
  EXPECT_EQ(f.feed.hits("/download/halvo"), c.downloads ? 1 : 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f.dir.path())) left.push_back(e.path().filename());
  // Directory order is unspecified, hence the sort. A temporary file left beside the program,
  // after success or failure, would appear as a third name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dpkg-info", "halvo"}));
}

// The signature is judged before the contents: the empty package and the old program are refused
// for their signature, not for their format. The format cases are therefore signed properly, or
// they would never reach that step. A program cut to 100 bytes keeps its 64-byte ELF header but
// has 36 bytes left, less than one program header of 56.
INSTANTIATE_TEST_SUITE_P(
    Packages, UpdateInstall,
    ::testing::Values(
        InstallCase{"good_signature", [](UpdateFixture&) {}, nullptr},
        InstallCase{"tampered_package",
                    [](UpdateFixture& f) { f.feed.put("/download/halvo", kNewProgram + "\n"); },
                    "The release signature does not match the downloaded package"},
        InstallCase{"other_package",
                    [](UpdateFixture& f) { f.feed.put("/download/halvo", kOldProgram); },
                    "The release signature does not match the downloaded package"},
        InstallCase{"empty_package", [](UpdateFixture& f) { f.feed.put("/download/halvo", ""); },
                    "The release signature does not match the downloaded package"},
        InstallCase{"package_not_found", [](UpdateFixture& f) { f.feed.remove("/download/halvo"); },
                    "Could not download the release 0.5.0: the server answered HTTP 404"},
        InstallCase{"program_owned_by_a_system_package",
                    [](UpdateFixture& f) {
                      // Lists the fixture's own program path, as a package that installed the file
                      // would.
                      std::ofstream(f.lists / "halvo.list") << f.program.string() << "\n";
                    },
                    "Halvo cannot update itself: ", false},
        InstallCase{"public_key_setting_not_base64",
                    [](UpdateFixture& f) { f.settings.public_key = "not a key"; },
                    "The update public key is not valid: not base64", false},
        // Signed by the release key, yet no program this computer would start.
        InstallCase{"signed_text_file",
                    [](UpdateFixture& f) { f.publish("0.5.0", "#!/bin/sh\necho hello\n", f.key); },
                    "The release 0.5.0 is not a program for this computer: it is not an ELF file"},
        InstallCase{"program_for_another_machine",
                    [](UpdateFixture& f) {
                      // The sum of both machine numbers less this machine's own leaves the other
                      // one: on x86-64, 62 + 183 - 62 = 183, which is AArch64, and the reverse
                      // there.
                      const uint16_t other =
                          EM_X86_64 + EM_AARCH64 -
                          reinterpret_cast<const Elf64_Ehdr*>(kNewProgram.data())->e_machine;
                      f.publish(
                          "0.5.0",
                          with_header_field(kNewProgram, offsetof(Elf64_Ehdr, e_machine), other),
                          f.key);
                    },
                    "The release 0.5.0 is not a program for this computer: it is built for another "
                    "architecture (ELF machine "},
        InstallCase{
            "object_file",
            [](UpdateFixture& f) {
              // Only the type field changes, to that of an object file. The machine still fits, so
              // the type is what gets it refused.
              f.publish("0.5.0",
                        with_header_field(kNewProgram, offsetof(Elf64_Ehdr, e_type), ET_REL),
                        f.key);
            },
            "The release 0.5.0 is not a program for this computer: it is an ELF file but not "
            "an executable"},
        InstallCase{"program_cut_short",
                    [](UpdateFixture& f) { f.publish("0.5.0", kNewProgram.substr(0, 100), f.key); },
                    "The release 0.5.0 is not a program for this computer: its program headers are "
                    "missing or cut short"},
        // The trusted comment is signed with the package: where it names the release, it must
        // be the offered one.
        InstallCase{"signature_names_the_offer",
                    [](UpdateFixture& f) {
                      // The fields are separated by tabs. "v0.5.0" must pass for the offered
                      // "0.5.0", so a leading "v" makes no difference here either.
                      f.publish("0.5.0", kNewProgram, f.key,
                                "timestamp:0\tfile:halvo\tversion:v0.5.0\tplatform:linux-x86_64");
                    },
                    nullptr},
        InstallCase{"signature_for_an_older_version",
                    [](UpdateFixture& f) {
                      // The signature is good and the manifest says 0.5.0; nothing but the version
                      // in the signed comment shows that this was made for another release.
                      f.publish("0.5.0", kNewProgram, f.key,
                                "timestamp:0\tfile:halvo\tversion:0.4.1");
                    },
                    "The release signature is for the version 0.4.1, not for the offered 0.5.0"},
        InstallCase{
            "signature_for_another_platform",
            [](UpdateFixture& f) {
              // The version agrees with the offer, which leaves the platform as the reason for the
              // refusal. Here it comes first, so the order of the fields does not matter.
              f.publish("0.5.0", kNewProgram, f.key, "platform:windows-x86_64\tversion:0.5.0");
            },
            "The release signature is for the platform windows-x86_64, not for linux-x86_64"}),
    [](const auto& info) { return std::string(info.param.name); });

// Signatures that the trusted key did not make, published before the check.
struct SignerCase {
  const char* name;
  // Is given the trusted key, because a case may need its id, and the package as it will be
  // served.
  std::function<std::string(const ReleaseKey& trusted, const std::string& package)> signature;
  const char* error;
};

class UpdateSigner : public ::testing::TestWithParam<SignerCase> {};

TEST_P(UpdateSigner, IsRefusedBeforeAnythingIsWritten) {
  const auto& c = GetParam();
  UpdateFixture f;
  // Fills the feed directly instead of through publish(), which would sign with a key; here the
  // signature may be any text.
  f.feed.put("/download/halvo", kNewProgram);
  f.feed.put("/latest.json", release_manifest("0.5.0", f.feed.url("/download/halvo"),
                                              c.signature(f.key, kNewProgram)));
  auto updater = f.updater();
  auto offer = updater.check();
  // The check does not look at the signature: even a text that is no signature is offered. It is
  // judged on installing, before the program is touched.
  ASSERT_TRUE(offer) << offer.error();
  auto installed = updater.download_and_install(json::parse(*offer)["rid"].get<std::int64_t>());
  ASSERT_FALSE(installed);
  expect_prefix(installed.error(), c.error);
  EXPECT_EQ(read_file(f.program), kOldProgram);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, UpdateSigner,
    ::testing::Values(
        SignerCase{"wrong_key_id",
                   [](const ReleaseKey&, const std::string& p) { return ReleaseKey().sign(p); },
                   "The release was signed with another key"},
        SignerCase{"bad_signature_under_the_right_key_id",
                   [](const ReleaseKey& trusted, const std::string& p) {
                     // A new key that carries the trusted key's id gets past the comparison of
                     // ids, so the signature itself has to be found wrong. The wrong_key_id case
                     // keeps its own id and is stopped one step earlier.
                     ReleaseKey forger;
                     forger.key_id = trusted.key_id;
                     return forger.sign(p);
                   },
                   "The release signature does not match the downloaded package"},
        SignerCase{"not_a_signature",
                   [](const ReleaseKey&, const std::string&) { return std::string("hello\n"); },
                   "The release signature is not valid: expected four lines"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateInstall, UnknownHandle) {
  UpdateFixture f;
  auto updater = f.updater();
  // No check has run on this Updater, so no handle is pending and any number would do; the message
  // repeats the one that was asked for.
  auto installed = updater.download_and_install(7);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "No update with the handle 7 is pending; check for updates again");
}

}  // namespace
