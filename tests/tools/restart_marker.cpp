// A stand-in for a new release in the end-to-end test of the self-update. Installed and started
// in the program's place, it writes the file it runs from and its arguments, one a line, to the
// file named by HALVO_TEST_RESTART_MARKER, and ends.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* marker = std::getenv("HALVO_TEST_RESTART_MARKER");
  if (marker == nullptr) return 2;
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::ofstream out(marker);
  out << self << '\n';
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  return 0;
}
