#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvo::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes out of scope.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "halvo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole content of `file` (empty when it cannot be read).
std::string read_file(const std::filesystem::path& file);

// The names of the entries of `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace halvo::testing
