// A bounded, seeded mutation run over the reply and record readers. Each mutated reply must end
// in a value or in one error text (never a crash, a hang or a partial value); every value that
// reads must write out and read back as itself. Under the sanitizer build this also checks every
// memory access. HALVO_FUZZ_ITERATIONS and HALVO_FUZZ_SEED widen a run by hand.

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_subsonic.h"
#include "reply_fuzz.h"
#include "subsonic/client.h"

namespace halvo::subsonic {
namespace {

using halvo::testing::fuzz::corpus;
using halvo::testing::fuzz::Mutator;

std::size_t env_number(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

std::size_t iterations() { return env_number("HALVO_FUZZ_ITERATIONS", 4000); }
uint32_t seed() { return static_cast<uint32_t>(env_number("HALVO_FUZZ_SEED", 20261216)); }

TEST(FuzzReaders, SeededMutationsEndInAValueOrOneError) {
  for (const std::string& reply : corpus()) {
    auto broken = halvo::testing::fuzz::check_reply_text(reply);
    ASSERT_FALSE(broken.has_value()) << *broken;
  }
  Mutator mutator(seed());
  for (std::size_t i = 0; i < iterations(); ++i) {
    auto broken =
        halvo::testing::fuzz::check_reply_text(mutator.mutate(corpus()[i % corpus().size()]));
    ASSERT_FALSE(broken.has_value()) << "seed " << seed() << ": " << *broken;
  }
}

// Through the whole client: a malformed reply gives exactly one of the client's error texts.
TEST(FuzzReaders, ClientAnswersOnlyItsOwnTexts) {
  testing::FakeSubsonicServer server;
  SubsonicClient client(server.base_url(), server.user(), server.password());
  Mutator mutator(seed());
  for (std::size_t i = 0; i < iterations() / 20; ++i) {
    testing::FakeReply reply;
    reply.body = mutator.mutate(corpus()[i % corpus().size()]);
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
