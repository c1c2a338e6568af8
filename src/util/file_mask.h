#pragma once

// The program keeps what it writes for itself owner-only through its file-creation mask. What it
// makes or starts for the user outside its own folders (a missing ~/.local/share, a browser
// opened from a link, the program started again) follows the mask the user started it with.

#include <sys/types.h>

#include <filesystem>

#include "util/result.h"

namespace halvo::util {

// The mask the process was started with, read before any code of the program ran.
mode_t user_creation_mask();

// From here on files and folders the process and the programs it starts create are the owner's
// alone (mask 077), until `give_back_user_creation_mask`.
void keep_files_owner_only();

// Sets the user's own mask again. Safe between fork and exec: it makes one system call.
void give_back_user_creation_mask();

// Makes `folder` with every missing parent, each with the rights the user's mask gives (0755
// under the usual 022), whatever the process's mask is now. Folders that exist are left as they
// are. Fails with the file system's text, naming the folder.
Status create_folders_as_user(const std::filesystem::path& folder);

}  // namespace halvo::util
