#pragma once

// Whether the web view can draw with the GPU. WebKit renders through a DRM render node; without
// one that this user may open, or with Mesa told to render in software (LIBGL_ALWAYS_SOFTWARE),
// its GL is Mesa's software rasteriser.

#include <filesystem>

namespace halvo::platform {

// `dri_dir` is normally "/dev/dri"; `always_software` the value of LIBGL_ALWAYS_SOFTWARE, or
// null when it is unset (read as Mesa reads it: "1", "true", "y" or "yes" in any case).
bool gpu_rendering_available(const std::filesystem::path& dri_dir, const char* always_software);

}  // namespace halvo::platform
