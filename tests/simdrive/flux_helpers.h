// Small surfaces for the drive tests: bytes laid down as flux at exact bit cells.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/disk_surface.h"
#include "sim/read_write_head.h"

namespace drivetest {

// Bits of `bytes` (MSB first) in cells of exactly bit_cell_ticks(density) from
// `start`; a 1 is a transition at the start of its cell. Stops at the end of
// the revolution.
inline sim::FluxTrack track_from_bytes(const std::vector<uint8_t>& bytes, int density, uint32_t start = 0)
{
    sim::FluxTrack t;
    t.density = density;
    const uint32_t cell = sim::bit_cell_ticks(density);
    uint64_t pos = start;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i, pos += cell) {
            if (pos >= sim::REVOLUTION_TICKS) return t;
            if (b >> i & 1) t.transitions.push_back(static_cast<uint32_t>(pos));
        }
    return t;
}

inline std::vector<uint8_t> repeat(std::vector<uint8_t> head, const std::vector<uint8_t>& body, std::size_t times)
{
    for (std::size_t i = 0; i < times; ++i) head.insert(head.end(), body.begin(), body.end());
    return head;
}

struct ByteReady {
    uint64_t cycle;  // first cycle that sees it
    uint8_t byte;    // latched byte
};

// Steps the electronics one cycle at a time over [from, to).
inline std::vector<ByteReady> byte_readies(sim::ReadWriteHead& head, uint64_t from, uint64_t to)
{
    std::vector<ByteReady> out;
    for (uint64_t c = from; c < to; ++c)
        if (head.advance(c)) out.push_back({c, head.latch()});
    return out;
}

}  // namespace drivetest
