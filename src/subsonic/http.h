#pragma once

// The client's name for the core's HTTP transport.

#include "net/transfer.h"

namespace halvo::subsonic {
namespace http = ::halvo::net;
}  // namespace halvo::subsonic
