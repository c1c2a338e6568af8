#pragma once

// Reading an open file whole.

#include <string>

#include "util/result.h"

namespace halvo::util {

// What is left of the open file `fd` up to its end; fails with the system's text. The caller
// keeps and closes `fd`.
Result<std::string> read_to_end(int fd);

}  // namespace halvo::util
