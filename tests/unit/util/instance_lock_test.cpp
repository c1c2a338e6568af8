/*
 * Checks the lock that lets one holder at a time use a folder. A lock is taken, tried again while
 * held, and let go by destroying its object; the outcome tells taken, held by another and failed
 * apart.
 */
#include "util/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "temp_dir.h"

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace halvo::util {
namespace {

using Outcome = InstanceLock::Outcome;

TEST(InstanceLock, OneHolderPerFolderUntilItLetsGo) {
  halvo::testing::TempDir dir;
  halvo::testing::TempDir other;
  // Optional, so that reset() can let the lock go in mid-test.
  std::optional<InstanceLock> first(InstanceLock::take(dir.path()));
  ASSERT_EQ(first->outcome(), Outcome::Taken) << first->error();
  EXPECT_EQ(std::filesystem::status(dir / "halvo.lock").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A second take is refused even within the same process.
  EXPECT_EQ(InstanceLock::take(dir.path()).outcome(), Outcome::Held);
  EXPECT_EQ(InstanceLock::take(other.path()).outcome(), Outcome::Taken);

  first.reset();
  EXPECT_EQ(InstanceLock::take(dir.path()).outcome(), Outcome::Taken);
}

// The program starts other programs (the web view's processes, itself again after an update);
// one that outlives it must not keep the folder locked.
TEST(InstanceLock, AProgramStartedWhileHeldDoesNotKeepIt) {
  halvo::testing::TempDir dir;
  std::optional<InstanceLock> held(InstanceLock::take(dir.path()));
  ASSERT_EQ(held->outcome(), Outcome::Taken);
  pid_t child = 0;
  char sleep_cmd[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_cmd, seconds, nullptr};
  // Without file actions the child inherits each descriptor not marked close-on-exec.
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

  // Let go while the child still runs. The outcome is checked after the child is reaped, so a
  // failure leaves no process behind.
  held.reset();
  const auto again = InstanceLock::take(dir.path());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(again.outcome(), Outcome::Taken);
}

TEST(InstanceLock, AFolderThatIsMissingFailsWithItsName) {
  halvo::testing::TempDir dir;
  const auto lock = InstanceLock::take(dir.path() / "missing");
  EXPECT_EQ(lock.outcome(), Outcome::Failed);
  EXPECT_NE(lock.error().find("missing/halvo.lock"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace halvo::util
