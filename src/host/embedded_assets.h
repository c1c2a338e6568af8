#pragma once

// The page's files, compiled into the program by the build (see embed_assets.cpp).

#include <span>

#include "platform/asset_table.h"

namespace halvo::host {

std::span<const platform::EmbeddedAsset> embedded_assets();

}  // namespace halvo::host
