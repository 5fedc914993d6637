// Test-side reader: turns a flux track back into the bytes a 1541 delivers.
//
// Bits are recovered from the spacing of the transitions, counted in cells of the
// given density (by default the density the track was written at), so a track
// slightly longer or shorter than nominal still reads. Bytes are assembled MSB
// first; a run of ten or more 1 bits is a sync, and the byte after it starts at
// the first 0 bit, as the drive's byte counter does. Weak regions are ignored.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sim/disk_surface.h"

namespace disktest {

inline std::vector<uint8_t> read_track_bytes(const sim::FluxTrack& track, std::size_t count = 8192, int density = -1)
{
    std::vector<uint8_t> out;
    out.reserve(count);
    const auto& tr = track.transitions;
    if (tr.empty()) {
        out.assign(count, 0);
        return out;
    }
    const double cell = sim::bit_cell_ticks(density < 0 ? track.density : density);
    uint8_t byte = 0;
    int fill = 0, ones = 0;
    auto put_bit = [&](int bit) {
        if (bit) {
            ++ones;
        } else {
            if (ones >= 10 && fill > 0) {  // end of a sync: the partial byte is all 1s
                out.push_back(0xFF);
                fill = 0;
                byte = 0;
            }
            ones = 0;
        }
        byte = static_cast<uint8_t>(byte << 1 | bit);
        if (++fill == 8) {
            out.push_back(byte);
            fill = 0;
            byte = 0;
        }
    };
    auto cells = [&](double ticks) { return std::max<long>(1, std::lround(ticks / cell)); };
    // Zeros from the index hole to the first transition, then one interval after another.
    for (long z = std::lround(tr[0] / cell); z > 0 && out.size() < count; --z) put_bit(0);
    for (std::size_t k = 0; out.size() < count; ++k) {
        const std::size_t i = k % tr.size(), j = (k + 1) % tr.size();
        double gap = double(tr[j]) - double(tr[i]);
        if (j <= i) gap += sim::REVOLUTION_TICKS;
        put_bit(1);
        for (long z = cells(gap) - 1; z > 0 && out.size() < count; --z) put_bit(0);
    }
    out.resize(count);
    return out;
}

}  // namespace disktest
