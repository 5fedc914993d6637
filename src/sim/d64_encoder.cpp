/*
 * Turns sector images into flux, one track at a time. Both encoders take the layout from the
 * image's size and the disk ID from its contents, then slice out each track's blocks, have the
 * formatter build the GCR and pass it through flux_from_encoded. Halftracks they don't write keep
 * an empty FluxTrack, which counts as unformatted.
 */
#include "sim/d64_encoder.h"

namespace sim {

FluxTrack flux_from_encoded(const EncodedTrack& track)
{
    return flux_from_gcr(track.gcr, track.gcr.size() * 8, track.density);
}

std::unique_ptr<DiskSurface> encode_d64(std::span<const uint8_t> image)
{
    const std::optional<D64Geometry> geometry = d64_geometry(image.size());
    if (!geometry) return nullptr;
    const std::size_t data_size = geometry->blocks() * D64_BLOCK_SIZE;
    const DiskId id = d64_disk_id(image);

    auto surface = std::make_unique<DiskSurface>();
    for (int t = 1; t <= geometry->tracks; ++t) {
        const std::size_t first = d64_block_index(t, 0);
        const auto count = static_cast<std::size_t>(d64_sectors(t));
        std::span<const uint8_t> errors;
        // Error bytes follow all the data, one per block in the same order, so a block's index is
        // also the offset of its error byte.
        if (geometry->error_bytes) errors = image.subspan(data_size + first, count);
        surface->track(2 * t) = flux_from_encoded(
            encode_track(t, image.subspan(first * D64_BLOCK_SIZE, count * D64_BLOCK_SIZE), id, errors));
    }
    return surface;
}

std::unique_ptr<DiskSurface> encode_d71(std::span<const uint8_t> image)
{
    const std::optional<bool> error_bytes = d71_error_bytes(image.size());
    if (!error_bytes) return nullptr;
    const DiskId id = d64_disk_id(image);
    auto surface = std::make_unique<DiskSurface>();
    surface->double_sided_image = true;
    for (int t = 1; t <= D71_TRACKS; ++t) {
        const std::size_t first = d71_block_index(t, 0);
        const gcr::SideTrack at = gcr::d71_side_track(t);
        // The block index runs over the whole image, but the sector count follows the track's
        // number on its own side.
        const auto count = static_cast<std::size_t>(d64_sectors(at.track));
        std::span<const uint8_t> errors;
        if (*error_bytes) errors = image.subspan(D71_BLOCKS * D64_BLOCK_SIZE + first, count);
        surface->track(at.side, 2 * at.track) = flux_from_encoded(
            encode_d71_track(t, image.subspan(first * D64_BLOCK_SIZE, count * D64_BLOCK_SIZE), id, errors));
    }
    return surface;
}

}  // namespace sim
