#pragma once

#include <filesystem>

#include "util/result.h"

namespace halvo::util {

// The per-user data folder: `halvo` under $XDG_DATA_HOME, or under ~/.local/share when that is
// unset or not an absolute path, or under the working folder "." when neither can be had.
// Computed afresh on each call.
std::filesystem::path resolve_data_dir();

// Makes `folder` readable by its owner only (0700); its missing parents, folders of the user's
// rather than the program's, are made as the user's own file-creation mask gives. A folder that
// was open to others, as earlier versions left it, is closed together with everything in it:
// group and other lose every right on each folder and file below. No link below `folder` is
// followed or changed. An entry that cannot be changed (another user's file) does not stop the
// pass: every other entry and the folder itself are closed all the same, and the folder being
// closed keeps others out of the entry too. Folders are closed after their contents, so a pass
// cut short is done again next time. Fails with the file system's text, naming the first entry
// that stays open.
Status make_private_dir(const std::filesystem::path& folder);

}  // namespace halvo::util
