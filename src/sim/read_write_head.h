// Spindle, head and read/write electronics of a 1541-type drive over a flux
// surface.
//
// Read side, as the drive's counter chain works: a 16 MHz clock feeds a 4-bit
// counter preloaded from the bit-rate bits, so it overflows every 16 - d clocks
// (d = 0..3); its overflows clock a second 4-bit counter. A flux transition
// clears the second counter and reloads the first (ours: both, so the bit
// phase follows each transition exactly). The shift register is clocked when
// the second counter reaches 2, 6, 10 and 14, and takes the NOR of its two upper
// outputs as the bit: 1 at count 2, 0 at 6, 10 and 14. After a transition the
// bits read are therefore 1, 0, 0, 0, 1, 0, 0, 0 ... until the next one, a bit
// cell being 4 (16 - d) clocks: 64, 60, 56, 52 ticks for d = 0..3.
//
// SYNC is active while the last 10 bits read are all 1; it holds the bit
// counter at 0. Every 8 bits outside sync the byte is latched and byte-ready
// fires, so the first byte after a sync mark is the one whose first bit is the
// 0 that ended it.
//
// Write side: the bit clock runs free (no transitions are read); the write
// shift register is loaded from the data input every 8 bits, when byte-ready
// fires, and each 1 shifted out becomes a transition under the head. What is
// written replaces the flux of the span it covers.
//
// Time: the caller gives drive cycles (1 µs). Inside, events are kept in disk
// time: surface ticks (16 MHz at 300 rpm) scaled by 2^16, so that a motor speed
// other than 300 rpm keeps exact integer arithmetic. A drive cycle is 16 clocks
// of the 16 MHz crystal; the disk turns rpm/300 surface ticks per clock. The
// electronics are run lazily: advance(c) handles every event before cycle c.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/disk_surface.h"

namespace sim {

class ReadWriteHead {
public:
    using Cycle = uint64_t;

    explicit ReadWriteHead(uint64_t seed = 0x1541'1571'0000'0001ULL);

    // Seed of the noise read in weak regions.
    void set_seed(uint64_t seed) { rng_ = seed ? seed : 1; }

    // Every setter first runs the electronics up to `now`; byte-ready signals
    // found on the way are returned by the next advance().
    void set_disk(std::shared_ptr<DiskSurface> disk, Cycle now);
    const std::shared_ptr<DiskSurface>& disk() const { return disk_; }
    void set_halftrack(int halftrack, Cycle now);  // clamped to 0..84
    int halftrack() const { return halftrack_; }
    void set_motor(bool on, Cycle now);
    bool motor() const { return motor_; }
    void set_rpm(double rpm, Cycle now);  // clamped to 1..1000
    void set_density(int density, Cycle now);
    int density() const { return density_; }
    void set_write_mode(bool on, Cycle now);
    bool write_mode() const { return write_mode_; }
    // Byte on the write data input (VIA2 port A pins), loaded at the next byte boundary.
    void set_write_data(uint8_t byte, Cycle now);

    // Runs every event before cycle `c`; returns the byte-ready signals fired.
    unsigned advance(Cycle c)
    {
        const unsigned n = pending_ + run_to(c);
        pending_ = 0;
        schedule();
        return n;
    }
    // True when advance(c) has something to do: one compare, since the CPU
    // asks before every instruction.
    bool due(Cycle c) const { return c >= due_cycle_; }

    // Outputs, as of the last advance.
    bool sync() const { return sync_ && !write_mode_; }
    uint8_t latch() const { return latch_; }

    // Commits what has been written so far to the surface.
    void flush(Cycle now);

    // Head position on the track, in surface ticks [0, REVOLUTION_TICKS).
    uint32_t angle(Cycle now) const;

private:
    static constexpr uint64_t FP = 16;  // fraction bits of disk time
    static constexpr uint64_t REV_D = uint64_t{REVOLUTION_TICKS} << FP;
    static constexpr uint64_t NEVER = ~uint64_t{0};

    uint64_t d_at(Cycle c) const { return d_anchor_ + (c > c_anchor_ ? c - c_anchor_ : 0) * cycle_d_; }
    unsigned run_to(Cycle c)
    {
        if (!motor_) return 0;
        const uint64_t dt = d_at(c);
        if (next_event_ >= dt) return 0;
        return write_mode_ ? run_write(dt) : run_read(dt);
    }
    unsigned run_read(uint64_t dt);
    unsigned run_write(uint64_t dt);
    void catch_up(Cycle c)
    {
        pending_ += run_to(c);
        schedule();
    }
    // The first cycle c with d_at(c) > next_event_.
    void schedule()
    {
        if (pending_) {
            due_cycle_ = 0;
        } else if (!motor_ || next_event_ == NEVER) {
            due_cycle_ = NEVER;
        } else if (next_event_ < d_anchor_) {
            due_cycle_ = c_anchor_;
        } else {
            const uint64_t span = next_event_ - d_anchor_;
            // 300 rpm: a cycle is exactly 2^20 units of disk time.
            due_cycle_ = c_anchor_ + 1 + (cycle_d_ == uint64_t{1} << 20 ? span >> 20 : span / cycle_d_);
        }
    }
    void reanchor(Cycle c);
    void normalise_chain(uint64_t d);
    void update_next_event();

    void reset_cursor(uint64_t d);
    uint64_t next_flux()
    {
        if (!weak_.empty()) return next_flux_weak();
        if (!track_ || track_->transitions.empty()) return NEVER;
        const auto& t = track_->transitions;
        if (idx_ >= t.size()) {
            idx_ = 0;
            rev_d_ += REV_D;
        }
        return rev_d_ + (uint64_t{t[idx_++]} << FP);
    }
    uint64_t next_flux_weak();
    uint32_t noise_gap();

    void open_segment(uint64_t d);
    void close_segment(uint64_t d);
    void commit(uint32_t begin, uint32_t end);

    std::shared_ptr<DiskSurface> disk_;
    int halftrack_ = 36;
    bool motor_ = false;
    bool write_mode_ = false;
    int density_ = 0;
    uint64_t rng_;

    // Cycle to disk time: d = d_anchor_ + (c - c_anchor_) * cycle_d_.
    uint64_t speed_ = uint64_t{1} << FP;  // disk time per 16 MHz clock
    uint64_t cycle_d_ = 0;                // disk time per cycle while turning
    uint64_t d_anchor_ = 0;
    Cycle c_anchor_ = 0;

    // Counter chain.
    uint64_t period_ = 16 * (uint64_t{1} << FP);  // first counter's period, disk time
    uint64_t next_inc_ = 0;                       // next count of the second counter
    unsigned count_ = 0;                          // second counter, 0..15
    uint32_t shift_ = 0;
    unsigned bits_ = 0;  // bit counter, 0..7
    bool sync_ = false;
    uint8_t latch_ = 0;
    uint8_t write_shift_ = 0xFF;
    uint8_t write_data_ = 0xFF;
    uint64_t flux_ = NEVER;        // next transition under the head
    uint64_t next_event_ = NEVER;  // min(next bit clock, next transition)
    unsigned pending_ = 0;
    Cycle due_cycle_ = NEVER;  // first cycle that sees next_event_ (0 while pending_)

    // Flux cursor over the current track.
    const FluxTrack* track_ = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> weak_;  // sorted, non-wrapping
    uint64_t rev_d_ = 0;                               // disk time of angle 0 of the cursor's revolution
    std::size_t idx_ = 0, weak_idx_ = 0;
    bool in_weak_ = false;
    uint32_t weak_pos_ = 0;

    // Flux being written: [seg_begin_, ...) of the revolution starting at seg_rev_.
    uint64_t seg_rev_ = 0;
    uint32_t seg_begin_ = 0;
    std::vector<uint32_t> seg_flux_;
};

// Head stepper: two phase outputs; a step of +1 (mod 4) moves the head one
// halftrack inward (higher halftrack), -1 outward. Opposite phases (a step of 2)
// pull from both sides: the head stays (ours). Stops at halftracks 0 and 84.
class Stepper {
public:
    // Returns true when the phase changed.
    bool set_phase(int phase)
    {
        phase &= 3;
        const int step = (phase - phase_) & 3;
        phase_ = phase;
        if (step == 1) halftrack_ = std::min(halftrack_ + 1, SURFACE_HALFTRACKS - 1);
        if (step == 3) halftrack_ = std::max(halftrack_ - 1, 0);
        return step != 0;
    }
    // Takes `phase` as the current one without moving (after a reset).
    void rebase(int phase) { phase_ = phase & 3; }
    int halftrack() const { return halftrack_; }
    void set_halftrack(int halftrack) { halftrack_ = std::clamp(halftrack, 0, SURFACE_HALFTRACKS - 1); }

private:
    int phase_ = 0;
    int halftrack_ = 36;
};

}  // namespace sim
