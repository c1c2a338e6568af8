#pragma once

// The seeded mutation run over the reply and record readers: a corpus of real reply shapes, a
// mutator, and the check that every mutated reply ends in one located error text or in a whole
// value that writes out as valid UTF-8 and reads back as itself.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace halvo::testing::fuzz {

// Real reply shapes: object and array record forms, camelCase and snake_case keys, escapes and
// non-ASCII text (so truncation can land inside a character), error replies in both shapes.
const std::vector<std::string>& corpus();

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  // One to three mutations of `s`: bit flips, inserted bytes and tokens, pieces of other
  // replies, truncations (also inside a character), repeated keys, numbers out of range, deep
  // nesting, stray white space and controls.
  std::string mutate(std::string s);

 private:
  std::size_t pick(std::size_t n);
  void step(std::string& s);

  std::mt19937 rng_;
};

// Reads `raw` with every reply and record reader, as the client hands them text (undecodable
// bytes replaced) and as raw bytes. Answers what did not hold, or nothing when all held.
std::optional<std::string> check_reply_text(const std::string& raw);

}  // namespace halvo::testing::fuzz
