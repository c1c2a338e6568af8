/*
 * Checks when GPU rendering counts as available, given a device folder and an optional software
 * switch. A table row is laid out as real files and folders in a temporary directory, so the
 * result does not depend on the devices of the machine running it.
 */
#include "platform/gpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

struct GpuCase {
  std::string name;
  std::vector<std::string> files;    // made in the device folder
  std::vector<std::string> folders;  // made in the device folder
  // nullopt reaches the call as a null pointer, "" as an empty string; with renderD128 present
  // both leave rendering available.
  std::optional<std::string> always_software;
  bool available;
};

class GpuRendering : public testing::TestWithParam<GpuCase> {};

TEST_P(GpuRendering, NeedsAnOpenableRenderNodeAndNoSoftwareSwitch) {
  const auto& c = GetParam();
  halvo::testing::TempDir dir;
  for (const auto& f : c.files) std::ofstream(dir / f) << "";
  // A directory cannot be opened for writing, so RenderNodeNotOpenable would fail if the check
  // merely looked for the name renderD128.
  for (const auto& f : c.folders) std::filesystem::create_directory(dir / f);
  EXPECT_EQ(halvo::platform::gpu_rendering_available(
                dir.path(), c.always_software ? c.always_software->c_str() : nullptr),
            c.available);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpuRendering,
    testing::Values(GpuCase{"EmptyFolder", {}, {}, std::nullopt, false},
                    GpuCase{"DisplayNodeOnly", {"card0"}, {}, std::nullopt, false},
                    GpuCase{"RenderNode", {"card0", "renderD128"}, {}, std::nullopt, true},
                    GpuCase{"RenderNodeNotOpenable", {}, {"renderD128"}, std::nullopt, false},
                    GpuCase{"SoftwareSwitchOn", {"renderD128"}, {}, "1", false},
                    GpuCase{"SoftwareSwitchWordInCapitals", {"renderD128"}, {}, "YES", false},
                    GpuCase{"SoftwareSwitchOff", {"renderD128"}, {}, "0", true},
                    GpuCase{"SoftwareSwitchEmpty", {"renderD128"}, {}, "", true}),
    [](const auto& info) { return info.param.name; });

TEST(GpuRenderingFolder, MissingFolderMeansSoftware) {
  halvo::testing::TempDir dir;
  EXPECT_FALSE(halvo::platform::gpu_rendering_available(dir / "no-such-folder", nullptr));
}

}  // namespace
