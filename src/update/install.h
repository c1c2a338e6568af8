#pragma once

// Putting a verified release in place of the running program. The program replaces itself
// only where that cannot break the system: in a folder this user may write, and never a file
// that a system package installed (the package manager would then hold a file it no longer
// knows). The new file is written beside the old one, flushed to disk and renamed over it, so
// the program on disk is at every moment either the old one or the new one, whole.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace halvo::update {

// The folder where dpkg lists the files of each installed package ("<package>.list").
inline constexpr const char* kPackageListFolder = "/var/lib/dpkg/info";

// Whether `program` may be replaced by this process; the failure says why not and what to do.
Status check_replaceable(const std::filesystem::path& program,
                         const std::filesystem::path& package_lists = kPackageListFolder);

// Writes `bytes` as the new `program` (same permission bits). On failure the old file is as it
// was and no temporary file is left behind.
Status replace_program(const std::filesystem::path& program, std::string_view bytes);

}  // namespace halvo::update
