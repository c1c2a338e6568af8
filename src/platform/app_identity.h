#pragma once

// The application's identity, compiled in.

#include <string_view>

namespace halvo::platform {

inline constexpr std::string_view kProductName = "Halvo";
inline constexpr std::string_view kPackageName = "halvo";
inline constexpr std::string_view kVersion = HALVO_VERSION;
inline constexpr std::string_view kDescription =
    "A blazingly fast Navidrome/Subsonic desktop music player";
// Reverse-domain identifier: also names the credential-store schema and the window's class.
inline constexpr std::string_view kAppIdentifier = "org.halvomusic.Halvo";
inline constexpr std::string_view kAuthors = "Halvo developers";

}  // namespace halvo::platform
