/*
 * Checks which OpenGL renderer names count as software rendering, using a table of names and
 * expected answers.
 */
#include "qt/shell/scene_backend.hpp"

#include <gtest/gtest.h>

namespace cantaro::shell {
namespace {

TEST(SceneBackend, TakesOnlySoftwareRasterisersForSoftware) {
    // The Radeon name contains "LLVM 15.0.6" just as the llvmpipe one does, so a match on LLVM
    // alone would misjudge it.
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Gallium 0.4 on softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"AMD Radeon RX 580 (radeonsi, polaris10, LLVM 15.0.6)", false},
        {"", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(is_software_rasteriser(test.renderer), test.software) << test.renderer;
    }
}

}  // namespace
}  // namespace cantaro::shell
