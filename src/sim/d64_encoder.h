// D64 and D71 images onto a simulated surface. The tracks are built by the 1541 track
// formatter (gcr/track_format.h), whose names this header brings into `sim`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "gcr/track_format.h"
#include "sim/disk_surface.h"

namespace sim {

using gcr::d64_block_index;
using gcr::D64_BLOCK_SIZE;
using gcr::d64_disk_id;
using gcr::d64_geometry;
using gcr::D64_MAX_TRACKS;
using gcr::d64_sectors;
using gcr::d64_standard_density;
using gcr::D64Geometry;
using gcr::d71_block_index;
using gcr::D71_BLOCKS;
using gcr::d71_error_bytes;
using gcr::D71_TRACKS;
using gcr::DATA_GCR_BYTES;
using gcr::DiskId;
using gcr::encode_d71_track;
using gcr::encode_track;
using gcr::encode_track_gcr;
using gcr::EncodedTrack;
using gcr::GAP_BYTE;
using gcr::gcr_encode;
using gcr::gcr_encode_group;
using gcr::HEADER_GAP_BYTES;
using gcr::HEADER_GCR_BYTES;
using gcr::revolution_bytes;
using gcr::SectorPlace;
using gcr::SYNC_BYTES;
using gcr::TAIL_GAP;

// The formatter's revolution is the simulated one.
static_assert(revolution_bytes(0) == REVOLUTION_TICKS / (8 * bit_cell_ticks(0)));
static_assert(revolution_bytes(3) == REVOLUTION_TICKS / (8 * bit_cell_ticks(3)));

// The flux of an encoded track, bits spread over one revolution at its density.
FluxTrack flux_from_encoded(const EncodedTrack& track);

// Encodes a whole D64 image (any of the four sizes) onto a fresh surface: track t
// on halftrack 2t, odd halftracks and tracks above the image's last unformatted.
// Returns nullptr for a size that is not a D64 size.
std::unique_ptr<DiskSurface> encode_d64(std::span<const uint8_t> image);

// Encodes a D71 image (either size) as a 1571 formats it: track t of side s on
// halftrack 2t of that side, with the headers' disk ID from side 0's BAM.
// Returns nullptr for a size that is not a D71 size.
std::unique_ptr<DiskSurface> encode_d71(std::span<const uint8_t> image);

}  // namespace sim
