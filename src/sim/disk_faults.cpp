/*
 * Builds damaged or non-standard tracks by giving the normal formatter unusual densities or error
 * codes, or by filling a revolution with one byte. Weak regions are added afterwards to a finished
 * FluxTrack and leave its transitions alone.
 */
#include "sim/disk_faults.h"

#include <algorithm>
#include <vector>

#include "common/types.h"

namespace sim {

FluxTrack filled_track(uint8_t byte, int density)
{
    const std::vector<uint8_t> gcr(revolution_bytes(density & 3), byte);
    return flux_from_gcr(gcr, gcr.size() * 8, density);
}

namespace {

int header_track(int track, int side) { return side == 1 ? track + korvath::SIDE1_TRACK_OFFSET : track; }

}  // namespace

FluxTrack track_at_density(int track, std::span<const uint8_t> blocks, DiskId id, int density, int side)
{
    return flux_from_encoded(encode_track(track, blocks, id, {}, density & 3, header_track(track, side)));
}

FluxTrack no_sync_track(int track, std::span<const uint8_t> blocks, DiskId id, int side)
{
    const std::vector<uint8_t> errors(static_cast<std::size_t>(d64_sectors(track)), korvath::SEC_NO_SYNC);
    return flux_from_encoded(encode_track(track, blocks, id, errors, -1, header_track(track, side)));
}

void add_weak_region(FluxTrack& track, uint32_t begin, uint32_t end)
{
    begin = std::min(begin, REVOLUTION_TICKS);
    end = std::min(end, REVOLUTION_TICKS);
    // A wrapping region is stored as two: 3,100,000 to 50,000 becomes [3100000, 3200000) and [0,
    // 50000). Equal ends add nothing.
    if (begin > end) {
        if (begin < REVOLUTION_TICKS) track.weak.emplace_back(begin, REVOLUTION_TICKS);
        begin = 0;
    }
    if (begin < end) track.weak.emplace_back(begin, end);
    std::sort(track.weak.begin(), track.weak.end());
}

bool add_weak_sector(FluxTrack& track, const EncodedTrack& encoded, int sector)
{
    if (sector < 0 || static_cast<std::size_t>(sector) >= encoded.sectors.size()) return false;
    const std::optional<std::size_t> data = encoded.sectors[static_cast<std::size_t>(sector)].data;
    if (!data || encoded.gcr.empty()) return false;
    const uint64_t bits = encoded.gcr.size() * 8;
    // Same rounding as flux_from_gcr, so the region starts exactly on the tick of the block's
    // first cell. The product needs 64 bits: byte 1000 already gives 25,600,000,000.
    auto tick = [&](std::size_t byte) { return static_cast<uint32_t>(uint64_t{byte} * 8 * REVOLUTION_TICKS / bits); };
    add_weak_region(track, tick(*data), tick(*data + DATA_GCR_BYTES));
    return true;
}

}  // namespace sim
