/*
 * Judges whether a signed download may stand in for the running program. check_package first
 * compares the offer with the signed comment and the running version, then has program_fault
 * inspect the ELF header. The trusted comment is taken at its word, so minisign::verify must have
 * accepted it beforehand. Nothing is executed or written; the result is only a status with the
 * first fault found.
 */
#include "update/package.h"

#include <elf.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

namespace halvo::update {
namespace {

#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#else
constexpr unsigned kMachine = EM_NONE;  // no release is built for this machine
#endif
// The pointer size of this build decides which ELF class is accepted and which header layout is
// read.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
using Header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;

// Why the bytes are not a program for this machine, or nothing.
std::optional<std::string> program_fault(std::string_view bytes) {
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
    return "it is not an ELF file";
  // Comes before the header is copied, since the multi-byte fields can be used as they are only if
  // word size and byte order match.
  if (static_cast<unsigned char>(bytes[EI_CLASS]) != kClass ||
      static_cast<unsigned char>(bytes[EI_DATA]) != kByteOrder)
    return "it is an ELF file of another word size or byte order";
  if (bytes.size() < sizeof(Header)) return "its ELF header is cut short";
  Header header;
  // Copied rather than cast, as the bytes carry no promise of the header's alignment.
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.e_machine != kMachine)
    return fmt::format("it is built for another architecture (ELF machine {})", header.e_machine);
  // ET_DYN covers position-independent executables and shared libraries alike; the entry point
  // test turns away libraries that have none.
  if ((header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_entry == 0)
    return "it is an ELF file but not an executable";
  // Computed in 64 bits. A table at offset 64 with 13 entries of 56 bytes ends at 792, so the file
  // must have at least 792 bytes.
  const uint64_t headers_end =
      uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * header.e_phentsize;
  if (header.e_phnum == 0 || headers_end > bytes.size())
    return "its program headers are missing or cut short";
  return std::nullopt;
}

// The value of field `name` in a trusted comment, or nothing.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
  while (!comment.empty()) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    // The colon must follow the name at once, so "version" does not match "versions:1". The size
    // test keeps that index in range.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return field.substr(name.size() + 1);
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

}  // namespace

Status check_package(std::string_view bytes, std::string_view offered_version,
                     std::string_view trusted_comment, const Version& running,
                     std::string_view platform) {
  const auto offered = parse_version(offered_version);
  if (!offered) return std::unexpected(offered.error());
  // A comment without this field passes. Versions are compared by precedence, not as text, so
  // "v0.6.0" and "0.6.0" agree.
  if (auto signed_version = comment_field(trusted_comment, "version")) {
    const auto named = parse_version(*signed_version);
    if (!named || *named != *offered) {
      return fail(fmt::format("The release signature is for the version {}, not for the offered {}",
                              *signed_version, offered_version));
    }
  }
  if (auto signed_platform = comment_field(trusted_comment, "platform");
      signed_platform && *signed_platform != platform) {
    return fail(fmt::format("The release signature is for the platform {}, not for {}",
                            *signed_platform, platform));
  }
  // newer_release applies the same rule to the feed. Together with a signed version field, it
  // stops an older release from being installed under a newer number.
  if (*offered <= running) {
    return fail(fmt::format("The release {} is not newer than the running version {}",
                            offered_version, version_text(running)));
  }
  if (auto fault = program_fault(bytes)) {
    return fail(fmt::format("The release {} is not a program for this computer: {}",
                            offered_version, *fault));
  }
  return {};
}

}  // namespace halvo::update
