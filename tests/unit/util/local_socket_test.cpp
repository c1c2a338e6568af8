/*
 * Checks sockets made and found by folder and name, also where the full path is too long for a
 * socket address. Each run listens, connects, accepts and sends a few bytes through, which proves
 * that both ends met at the same socket.
 */
#include "util/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace halvo::util {
namespace {

namespace fs = std::filesystem;
using halvo::testing::names_in;
using halvo::testing::TempDir;

// Closes its descriptor at the end of the scope, also when an assertion returns early; a negative
// one, from a failed accept, is left alone.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The parameter is the least length of the folder's path; 0 keeps the temporary folder itself.
class LocalSocket : public ::testing::TestWithParam<std::size_t> {};

// Wherever the folder lies, however long its path (past the 107 bytes a socket's address holds),
// the socket is made in it and found there, and nothing is made anywhere else; a socket left by
// an earlier run is replaced.
TEST_P(LocalSocket, IsMadeAndFoundInTheFolder) {
  TempDir tmp;
  fs::path folder = tmp.path();
  while (folder.string().size() < GetParam()) folder /= std::string(40, 'd');
  fs::create_directories(folder);
  // Closing a listening socket does not remove its name, so the second run finds the first one's
  // socket in its way.
  for (int run = 0; run < 2; ++run) {
    auto listening = listen_in_folder(folder, "halvo.sock", 4);
    ASSERT_TRUE(listening) << listening.error();
    Fd server{*listening};
    // lstat does not follow links, so a link to a socket elsewhere would fail here.
    struct stat info {};
    ASSERT_EQ(::lstat((folder / "halvo.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"halvo.sock"});

    auto connected = connect_in_folder(folder, "halvo.sock", 3);
    ASSERT_TRUE(connected) << connected.error();
    Fd client{*connected};
    // One thread can do both ends, as the connection waits in the listener's queue until it is
    // accepted.
    Fd accepted{::accept(server.fd, nullptr, nullptr)};
    ASSERT_GE(accepted.fd, 0);
    ASSERT_EQ(::write(client.fd, "show\n", 5), 5);
    char got[5] = {};
    ASSERT_EQ(::read(accepted.fd, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), "show\n");
  }
  // Climbs to the temporary folder; each folder on the way may hold just the next one down. With
  // parameter 0 the loop does not run.
  for (fs::path above = folder; above != tmp.path();) {
    above = above.parent_path();
    EXPECT_EQ(names_in(above).size(), 1u) << above;
  }
}

INSTANTIATE_TEST_SUITE_P(PathLengths, LocalSocket, ::testing::Values(0, 200, 1000),
                         [](const auto& info) { return "Path" + std::to_string(info.param); });

TEST(LocalSocketFailure, NamesTheSocketAndTheCause) {
  TempDir tmp;
  const fs::path long_folder = tmp.path() / std::string(120, 'd');
  fs::create_directories(long_folder);
  // The error must give the socket's full path for the short folder and for the one past the
  // address limit alike.
  for (const auto& folder : {tmp.path(), long_folder}) {
    auto connected = connect_in_folder(folder, "halvo.sock", 3);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(),
              (folder / "halvo.sock").string() + ": cannot connect: No such file or directory");
  }
  auto listening = listen_in_folder(tmp.path() / "missing", "halvo.sock", 4);
  ASSERT_FALSE(listening);
  EXPECT_EQ(listening.error(), (tmp.path() / "missing" / "halvo.sock").string() +
                                   ": cannot listen: No such file or directory");
}

}  // namespace
}  // namespace halvo::util
