#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_dir.h"

namespace halvo::util {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A process killed at any moment while it replaces a file leaves the name holding one of the two
// versions whole: the old one or the new one, never a part or a mix. The versions differ in
// length, so a file cut short or grown over shows as neither.
TEST(AtomicFile, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
  halvo::testing::TempDir dir;
  const fs::path target = dir.path() / "file";
  const std::string versions[] = {std::string(300 * 1024, 'a'), std::string(200 * 1024, 'b')};
  ASSERT_TRUE(write_file_atomically(target, versions[0], {}));
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (int n = 0;; ++n) {
        if (!write_file_atomically(target, versions[n % 2], {})) ::_exit(3);
        if (n == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer ended early";
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(round * 397 % 5000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);

    const std::string left = read_whole(target);
    EXPECT_TRUE(left == versions[0] || left == versions[1])
        << "round " << round << ": " << left.size() << " bytes";
  }
}

// A write that fails leaves the target as it was and no temporary file beside it.
TEST(AtomicFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  halvo::testing::TempDir dir;
  const fs::path target = dir.path() / "file";
  ASSERT_TRUE(write_file_atomically(target, "old", {}));
  // A file cannot be renamed over a folder, so a target that is a folder fails at the rename,
  // after the bytes were written.
  const fs::path blocked_target = dir.path() / "blocked";
  fs::create_directory(blocked_target);
  auto failed = write_file_atomically(blocked_target, "new", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, AtomicWriteError::Step::Rename);
  EXPECT_TRUE(failed.error().describe().starts_with("renaming " + dir.path().string() + "/.tmp-"))
      << failed.error().describe();
  EXPECT_TRUE(fs::is_directory(blocked_target));
  EXPECT_EQ(read_whole(target), "old");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);  // the file and the folder
}

}  // namespace
}  // namespace halvo::util
