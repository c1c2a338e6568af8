#pragma once

// Replacing a file whole: the bytes go to a temporary file in the same folder, which is flushed
// to the disk and then renamed over the target, and the folder is flushed after it. A reader
// sees the old file or the whole new one, never a part, and after a crash the name holds one of
// the two; a failure leaves the target as it was and no temporary file behind.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::util {

struct AtomicWriteError {
  enum class Step { Create, Write, Mode, Flush, Close, Rename };
  Step step = Step::Create;
  std::filesystem::path temp;  // the temporary file (Create: the folder it was to go in)
  std::string message;         // the system's text, "No space left on device"

  // "cannot write to <folder>: <message>", "writing <temp>: <message>", ...
  std::string describe() const;
};

struct AtomicWriteOptions {
  // The temporary file's name is this followed by six random characters.
  std::string temp_prefix = ".tmp-";
  // Permission bits of the new file; without them it is readable by its owner alone.
  std::optional<mode_t> mode;
};

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view bytes,
                                                            const AtomicWriteOptions& options);

}  // namespace halvo::util
