// Arbitrary bytes as a disk image: either a surface or a one-line reason, never a
// crash or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "sim/disk_surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string error;
    auto surface = sim::load_disk_image(std::span<const uint8_t>(data, size), error);
    if (!surface && (error.empty() || error.find('\n') != std::string::npos)) std::abort();
    if (surface) {
        for (int side = 0; side < sim::SURFACE_SIDES; ++side)
            for (int h = 0; h < sim::SURFACE_HALFTRACKS; ++h) {
                const auto& t = surface->track(side, h).transitions;
                for (std::size_t i = 0; i < t.size(); ++i)
                    if (t[i] >= sim::REVOLUTION_TICKS || (i > 0 && t[i] <= t[i - 1])) std::abort();
            }
    }
    return 0;
}
