// The simulated disk's surface as a G64 (or, with both sides, a G71): what was
// written, for any tool to check.
#pragma once

#include <cstdint>
#include <vector>

#include "image/g64.h"
#include "sim/disk_surface.h"

namespace sim {

// One halftrack's flux read back as bits at the density it was written at: each
// interval between transitions is rounded to whole bit cells (a 1 after its
// 0s), starting after the first transition and going once round. An empty track
// gives no bytes; bits past the last whole byte are dropped.
std::vector<uint8_t> gcr_from_flux(const FluxTrack& track);

// Every formatted halftrack 2..84, each with the zone it was written at.
image::G64Image g64_from_surface(const DiskSurface& surface, int side = 0);
// Both sides, side 1 empty where nothing is recorded on it.
image::G71Image g71_from_surface(const DiskSurface& surface);

}  // namespace sim
