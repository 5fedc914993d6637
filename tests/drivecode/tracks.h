// Flux tracks with controlled byte-ready timing for the drive program tests.
//
// The read electronics clock a 1 bit two counts (2 x (16 - d) ticks) after a
// transition and a 0 every four counts after that, until the next transition.
// So a transition may come anywhere from 2 to 6 counts after the one before
// and still read as a single 1, or from 6 to 10 counts and read as 1 0; a byte
// whose last bit is a 1 is ready a fixed time after that bit's transition.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/disk_surface.h"

namespace dp {

inline constexpr uint32_t TICKS_PER_CYCLE = 16;  // 16 MHz at 300 rpm

inline uint32_t count_ticks(int density) { return static_cast<uint32_t>(16 - density); }

class FluxBuilder {
public:
    explicit FluxBuilder(int density, uint64_t start = 0) : cell_(sim::bit_cell_ticks(density)), at_(start)
    {
        track_.density = density;
    }
    uint32_t cell() const { return cell_; }
    uint64_t last() const { return last_; }
    uint64_t position() const { return at_; }

    // The bits of `b`, MSB first, one cell each; a 1 is a transition.
    FluxBuilder& byte(uint8_t b, std::size_t times = 1)
    {
        for (std::size_t n = 0; n < times; ++n)
            for (int i = 7; i >= 0; --i, at_ += cell_)
                if (b >> i & 1) put(at_);
        return *this;
    }
    FluxBuilder& bytes(const std::vector<uint8_t>& bs)
    {
        for (uint8_t b : bs) byte(b);
        return *this;
    }
    // A transition `ticks` after the last one; the next cell starts a cell later.
    FluxBuilder& one_after(uint64_t ticks)
    {
        put(last_ + ticks);
        at_ = last_ + cell_;
        return *this;
    }
    // The next cell starts at `pos`.
    FluxBuilder& seek(uint64_t pos)
    {
        at_ = pos;
        return *this;
    }
    // Bytes of `fill` up to the end of the revolution.
    sim::FluxTrack finish(uint8_t fill = 0x55)
    {
        while (at_ + 8 * cell_ <= sim::REVOLUTION_TICKS) byte(fill);
        return track_;
    }

private:
    void put(uint64_t pos)
    {
        if (pos < sim::REVOLUTION_TICKS) track_.transitions.push_back(static_cast<uint32_t>(pos));
        last_ = pos;
    }

    sim::FluxTrack track_;
    uint32_t cell_;
    uint64_t at_;
    uint64_t last_ = 0;
};

// A disk with `track` on halftrack 36 (where the program starts).
inline std::shared_ptr<sim::DiskSurface> disk_with(sim::FluxTrack track, int halftrack = 36)
{
    auto disk = std::make_shared<sim::DiskSurface>();
    disk->track(halftrack) = std::move(track);
    return disk;
}

// Byte-ready every `interval` cycles all round: 1 0 pairs, a transition every
// interval / 4 cycles. Read at `density`, the pairs must be 6 to 10 counts long.
inline sim::FluxTrack spaced_track(double interval, int density)
{
    sim::FluxTrack t;
    t.density = density;
    const double pair = interval * TICKS_PER_CYCLE / 4;
    for (double pos = 0; pos < sim::REVOLUTION_TICKS; pos += pair) t.transitions.push_back(static_cast<uint32_t>(pos));
    return t;
}

// Byte-ready faster than the stream loop can take bytes, without a sync mark:
// 1 1 1 1 1 1 1 1 1 0 repeated (nine 1 bits, one short of a sync), read at
// density 3 with the 1 bits 28 ticks apart and the 1 0 in 80: a byte every
// 243 ticks, about 15 cycles.
inline sim::FluxTrack fast_track()
{
    sim::FluxTrack t;
    t.density = 3;
    uint64_t pos = 0;
    for (int bit = 0; pos < sim::REVOLUTION_TICKS; bit = (bit + 1) % 9) {
        t.transitions.push_back(static_cast<uint32_t>(pos));
        pos += bit == 8 ? 80 : 28;
    }
    return t;
}

// Blocks of: a sync mark and $52 (the mark for command 15), another sync mark,
// `lead` bytes of $55, $7F, a sync-length stretch without byte-ready, then $55
// again; each block `block_bytes` long. Command 15 with mark $52 streams from
// the first $55. The stretch is set so that the $55 after it is ready
// `gap_ticks` after the $7F (both end in a 1 bit, so the distance of their last
// transitions is that of their byte-readys). `shift` moves the whole track.
struct GapTrack {
    sim::FluxTrack flux;
    std::size_t lead = 0;  // stream bytes from the block's first byte to the $7F
};

// With `fast_after`, the $55 after the stretch is followed by bits 1 1 1 ...
// as close as the chain reads them (2 counts plus 2 ticks apart, a 1 0 after
// every nine 1s, so no sync): the next byte-readys come faster than any loop
// takes them.
inline GapTrack gap_track(int density, uint64_t gap_ticks, uint64_t shift, std::size_t lead = 48,
                          std::size_t block_bytes = 160, bool fast_after = false)
{
    FluxBuilder f(density, shift);
    const uint64_t c = f.cell(), p = count_ticks(density);
    const uint64_t one_min = 2 * p + 2, one_max = 6 * p - 2;     // a lone 1
    const uint64_t pair_min = 6 * p + 2, pair_max = 10 * p - 2;  // 1 then 0
    const uint64_t block = block_bytes * 8 * c;
    for (uint64_t start = shift; start + block <= sim::REVOLUTION_TICKS; start += block) {
        f.seek(start).byte(0xFF, 5).byte(0x52).byte(0x55, 8).byte(0xFF, 5).byte(0x55, lead).byte(0x7F);
        // $7F ends in seven 1 bits; three more make the sync. After the stretch
        // of k 1 bits, the $55: 0 1 0 1 0 1 0 1, its last 1 at 6 cells after its
        // second bit. gap = (k - 1) c + y + x + 6 c with y a lone 1, x a 1 0.
        const uint64_t rest = gap_ticks - 6 * c;
        uint64_t k = 3;
        while ((k - 1) * c + one_max + pair_max < rest) ++k;
        uint64_t span = rest - (k - 1) * c;  // y + x
        uint64_t x = std::max(pair_min, span - one_max);
        uint64_t y = span - x;
        if (y < one_min) {  // rest too short for k = 3: not a case the tests build
            y = one_min;
        }
        for (uint64_t j = 1; j < k; ++j) f.one_after(c);
        f.one_after(y).one_after(x).one_after(2 * c).one_after(2 * c).one_after(2 * c);
        if (fast_after)
            for (int j = 1; j <= 45; ++j) f.one_after(j % 10 == 0 ? pair_min : one_min);
        f.byte(0x55, 24);
    }
    GapTrack g;
    g.flux = f.finish();
    g.lead = lead;
    return g;
}

}  // namespace dp
