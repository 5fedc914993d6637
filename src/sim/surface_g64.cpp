#include "sim/surface_g64.h"

#include <algorithm>

namespace sim {

namespace {

constexpr int SYNC_ONES = 10;  // the drive's sync detector: ten 1 bits in a row

// The bits of one revolution, one per cell, starting after the first transition.
std::vector<bool> bits_of(const FluxTrack& track)
{
    const std::vector<uint32_t>& t = track.transitions;
    const uint32_t cell = bit_cell_ticks(track.density);
    std::vector<bool> bits;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const uint64_t from = t[i];
        const uint64_t to = i + 1 < t.size() ? t[i + 1] : uint64_t{t[0]} + REVOLUTION_TICKS;
        const uint64_t cells = std::max<uint64_t>(1, (to - from + cell / 2) / cell);
        bits.insert(bits.end(), static_cast<std::size_t>(cells - 1), false);
        bits.push_back(true);
    }
    return bits;
}

}  // namespace

std::vector<uint8_t> gcr_from_flux(const FluxTrack& track)
{
    std::vector<uint8_t> out;
    const std::vector<bool> bits = bits_of(track);
    if (bits.empty()) return out;
    const std::size_t n = bits.size();
    // Start after a sync mark, so that the bytes are framed as the drive frames
    // them from there on round.
    std::size_t start = 0;
    int run = 0;
    for (std::size_t i = 0; i < 2 * n; ++i) {
        if (bits[i % n]) {
            ++run;
        } else {
            if (run >= SYNC_ONES) {
                start = i % n;
                break;
            }
            run = 0;
        }
    }
    uint8_t byte = 0;
    int fill = 0;
    run = 0;
    // At the end of a sync the byte in progress holds only 1s: it is dropped
    // when enough of the sync went out before it, else filled up with 1s.
    auto end_sync = [&] {
        if (fill == 0) return;
        if (run - fill < SYNC_ONES + 6 || out.empty())
            out.push_back(static_cast<uint8_t>(byte << (8 - fill) | (0xFF >> fill)));
        byte = 0;
        fill = 0;
    };
    for (std::size_t k = 0; k < n; ++k) {
        const bool one = bits[(start + k) % n];
        if (!one && run >= SYNC_ONES) end_sync();
        run = one ? run + 1 : 0;
        byte = static_cast<uint8_t>(byte << 1 | (one ? 1 : 0));
        if (++fill == 8) {
            out.push_back(byte);
            byte = 0;
            fill = 0;
        }
    }
    if (run >= SYNC_ONES) end_sync();  // the sync before `start`
    if (out.size() > korvath::RAW_TRACK_SIZE) out.resize(korvath::RAW_TRACK_SIZE);
    return out;
}

image::G64Image g64_from_surface(const DiskSurface& surface, int side)
{
    image::G64Image g64;
    for (int h = 2; h < SURFACE_HALFTRACKS && h < korvath::HALFTRACK_SLOTS; ++h) {
        const FluxTrack& track = surface.track(side, h);
        image::G64Track& out = g64.tracks[static_cast<std::size_t>(h)];
        out.data = gcr_from_flux(track);
        out.speed_zone = static_cast<uint8_t>(track.density & 3);
    }
    return g64;
}

image::G71Image g71_from_surface(const DiskSurface& surface)
{
    image::G71Image g71;
    for (int side = 0; side < SURFACE_SIDES; ++side)
        g71.sides[static_cast<std::size_t>(side)] = g64_from_surface(surface, side);
    return g71;
}

}  // namespace sim
