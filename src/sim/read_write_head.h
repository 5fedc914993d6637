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
//
// Imperfections (all off until set_realism; see sim/realism.h for the figures):
// each transition read is displaced by Gaussian jitter; the disk's speed wobbles
// once per revolution, which moves the transitions' times by a slowly varying
// amount (the surface keeps its positions, so what is written at one speed
// reads back at another); where nothing is recorded for longer than the read
// amplifier keeps its gain, it reads amplifier noise; the spindle takes time to
// reach its speed and coasts when switched off; a head that is travelling
// between halftracks reads only noise, and one that is settling, extra jitter.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/disk_surface.h"
#include "sim/realism.h"

namespace sim {

class ReadWriteHead {
public:
    using Cycle = uint64_t;

    explicit ReadWriteHead(uint64_t seed = 0x1541'1571'0000'0001ULL);

    // Seed of the noise read in weak regions and where nothing is recorded.
    void set_seed(uint64_t seed)
    {
        rng_ = seed ? seed : 1;
        for (auto& a : ahead_) a.rng = rng_;  // a new cursor starts from it too
    }
    // Jitter, speed wobble, amplifier noise and spindle dynamics (the head
    // mechanics come through move_to). Set before the disk turns.
    void set_realism(const Realism& realism);

    // Every setter first runs the electronics up to `now`; byte-ready signals
    // found on the way are returned by the next advance().
    void set_disk(std::shared_ptr<DiskSurface> disk, Cycle now);
    const std::shared_ptr<DiskSurface>& disk() const { return disk_; }
    void set_halftrack(int halftrack, Cycle now);  // clamped to 0..84, at once
    // The head is on its way to `halftrack` and gets there at `arrival`; until
    // then it reads noise, then it settles for HEAD_SETTLE_US.
    void move_to(int halftrack, Cycle now, Cycle arrival);
    int halftrack() const { return halftrack_; }
    // Which of the two heads (disk side 0 or 1) reads and writes. The switch
    // takes effect at `effective`; until then the read amplifier, recovering
    // from it, gives nothing usable (noise) and nothing is written.
    void set_side(int side, Cycle now, Cycle effective);
    int side() const { return side_; }
    void set_motor(bool on, Cycle now);
    bool motor() const { return motor_; }
    // Spindle speed as a fraction of the set speed (1 once spun up, 0 stopped).
    double spin() const { return spin_; }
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
        const unsigned n = pending_ + run_all(c);
        pending_ = 0;
        schedule();
        return n;
    }
    // True when advance(c) has a byte-ready or a mechanical event to deliver:
    // one compare, since the CPU asks before every instruction. Bits and SYNC
    // changes in between are seen only through the outputs: before reading
    // them, catch up with `behind`.
    bool due(Cycle c) const { return c >= due_cycle_; }
    // True when the outputs are not yet those of cycle `c`.
    bool behind(Cycle c) const { return due(c) || (cycle_d_ && next_event_ < d_at(c)); }

    // Outputs, as of the last advance.
    bool sync() const { return sync_ && !write_mode_; }
    uint8_t latch() const { return latch_; }
    // The read shift register's last eight bits, as its outputs show them now.
    uint8_t shift_register() const { return static_cast<uint8_t>(shift_); }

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
        if (!cycle_d_) return 0;
        const uint64_t dt = d_at(c);
        if (next_event_ >= dt) return 0;
        return write_mode_ ? run_write(dt) : run_read(dt);
    }
    unsigned run_read(uint64_t dt);
    unsigned run_write(uint64_t dt);
    // Mechanical events (spindle speed steps, the head's arrival) in their order.
    unsigned run_all(Cycle c)
    {
        unsigned n = 0;
        while (mech_cycle_ < c) {
            n += run_to(mech_cycle_);
            mechanics(mech_cycle_);
        }
        return n + run_to(c);
    }
    void catch_up(Cycle c)
    {
        pending_ += run_all(c);
        schedule();
    }
    // The first cycle c with d_at(c) past the next byte-ready, or the next
    // mechanical event.
    void schedule()
    {
        Cycle due = NEVER;
        // A byte-ready found before stays where it is until it has passed or
        // something but the flux changes the chain (update_next_event).
        if (!(visible_exact_ && next_event_ <= visible_)) visible_ = next_visible(visible_exact_);
        const uint64_t visible = visible_;
        if (pending_) {
            due = 0;
        } else if (!cycle_d_ || visible == NEVER) {
            due = NEVER;
        } else if (visible < d_anchor_) {
            due = c_anchor_;
        } else {
            const uint64_t span = visible - d_anchor_;
            // 300 rpm: a cycle is exactly 2^20 units of disk time.
            due = c_anchor_ + 1 + (cycle_d_ == uint64_t{1} << 20 ? span >> 20 : span / cycle_d_);
        }
        due_cycle_ = std::min(due, mech_cycle_);
    }
    uint64_t next_visible(bool& exact);
    void reanchor(Cycle c);
    void normalise_chain(uint64_t d);
    void update_next_event();
    void apply_speed(Cycle c);
    void mechanics(Cycle c);
    void start_spin(Cycle c);
    void stop_turning(uint64_t d);

    // Flux cursor: transitions in absolute surface ticks (revolution x
    // REVOLUTION_TICKS + position), turned into disk time by the speed wobble
    // and the jitter.
    void reset_cursor(uint64_t d);
    uint64_t next_flux()
    {
        if (plain_) {
            const auto& t = track_->transitions;
            if (idx_ >= t.size()) {
                idx_ = 0;
                rev_base_ += REVOLUTION_TICKS;
            }
            return (rev_base_ + t[idx_++]) << FP;
        }
        return next_flux_real();
    }
    uint64_t next_flux_real();
    // The transition after the ones drawn so far: drawn ahead by next_visible,
    // or now.
    uint64_t take_flux() { return ahead_first_ == ahead_end_ ? next_flux() : ahead_[ahead_first_++].d; }
    void drop_drawn_ahead();
    // Recorded or weak-region transitions; NEVER if none.
    uint64_t next_recorded()
    {
        if (!weak_.empty()) return next_weak();
        if (!track_ || track_->transitions.empty()) return NEVER;
        const auto& t = track_->transitions;
        if (idx_ >= t.size()) {
            idx_ = 0;
            rev_base_ += REVOLUTION_TICKS;
        }
        return rev_base_ + t[idx_++];
    }
    uint64_t next_heard();     // the same with amplifier noise where nothing is recorded
    uint64_t next_weak();
    uint32_t noise_gap();
    uint64_t amplifier_gap();
    static uint64_t normal_index(uint64_t& rng);
    struct Shape;
    int64_t wobble(const Shape& shape, uint64_t surface_tick) const;
    uint64_t to_disk_time(uint64_t surface_tick) const;
    uint64_t to_surface(uint64_t d) const;  // surface tick under the head at disk time d
    void update_plain();

    void open_segment(uint64_t d);
    void close_segment(uint64_t d);
    void commit(uint32_t begin, uint32_t end);

    std::shared_ptr<DiskSurface> disk_;
    int halftrack_ = 36;
    int side_ = 0;
    bool motor_ = false;
    bool write_mode_ = false;
    int density_ = 0;
    uint64_t rng_;
    uint64_t jitter_rng_;

    // Realism.
    bool noise_ = false;
    bool spin_up_ = false;
    int64_t jitter_d_ = 0;                      // standard deviation of the jitter, disk time
    int64_t settle_jitter_d_ = 0;               // extra jitter at the start of the settle
    // What set_realism derives from the figures: shared by the copies of a
    // head, so that a copy (the state of the electronics) is cheap.
    struct Shape {
        std::array<int64_t, 1024> jitter{};  // jitter samples, disk time
        std::vector<int64_t> wobble;         // wobble at the start of each stretch, disk time; empty: none
        std::vector<int64_t> wobble_slope;
    };
    std::shared_ptr<const Shape> shape_ = std::make_shared<const Shape>();
    bool plain_ = false;  // next_flux may take the fast path

    // Cycle to disk time: d = d_anchor_ + (c - c_anchor_) * cycle_d_.
    uint64_t nominal_ = uint64_t{1} << FP;  // disk time per 16 MHz clock at the set speed
    uint64_t speed_ = uint64_t{1} << FP;    // the same at the spindle's present speed
    uint64_t cycle_d_ = 0;                  // disk time per cycle while turning, 0 when standing
    uint64_t d_anchor_ = 0;
    Cycle c_anchor_ = 0;
    double spin_ = 0.0;         // spindle speed / set speed
    Cycle mech_cycle_ = NEVER;  // next spindle update or head arrival
    Cycle spin_update_ = NEVER;
    Cycle arrival_ = NEVER;   // the travelling head gets to its halftrack
    Cycle settled_ = NEVER;   // ... and has settled
    Cycle switched_ = NEVER;  // a head switch takes effect
    bool travelling_ = false;
    uint64_t settle_end_d_ = 0;  // disk time at which the head has settled
    uint64_t settle_span_d_ = 1;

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
    // Transitions after flux_, drawn ahead, each with the noise generators as
    // they were before it was drawn (a new cursor draws from there again, as
    // if they had never been drawn).
    struct DrawnAhead {
        uint64_t d;
        uint64_t rng;
        uint64_t jitter_rng;
    };
    std::array<DrawnAhead, 8> ahead_{};
    unsigned ahead_first_ = 0, ahead_end_ = 0;
    uint64_t visible_ = NEVER;    // what next_visible found last ...
    bool visible_exact_ = false;  // ... a byte-ready (not only a time before the next one),
    struct ChainAt {              // ... and the counter chain just after it
        uint64_t next_inc = 0;
        uint64_t flux = 0;
        uint32_t shift = 0;
        unsigned count = 0;
        unsigned drawn = 0;  // ahead_ index of the transition after `flux`
    } at_visible_;
    uint64_t next_event_ = NEVER;  // min(next bit clock, next transition)
    unsigned pending_ = 0;
    Cycle due_cycle_ = NEVER;  // first cycle that needs advance (0 while pending_)

    // Flux cursor over the current track.
    const FluxTrack* track_ = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> weak_;  // sorted, non-wrapping
    uint64_t rev_base_ = 0;                            // surface tick of angle 0 of the cursor's revolution
    std::size_t idx_ = 0, weak_idx_ = 0;
    bool in_weak_ = false;
    uint64_t weak_pos_ = 0;
    uint64_t heard_ = 0;         // surface tick of the last transition heard
    bool in_noise_ = false;      // amplifier noise until recorded_ comes
    uint64_t recorded_ = NEVER;  // next recorded transition while in noise
    uint64_t last_d_ = 0;        // disk time of the last transition returned

    // Flux being written: [seg_begin_, ...) of the revolution whose angle 0 is
    // surface tick seg_rev_.
    uint64_t seg_rev_ = 0;
    uint32_t seg_begin_ = 0;
    std::vector<uint32_t> seg_flux_;
};

// Head stepper: two phase outputs; a step of +1 (mod 4) moves the head one
// halftrack inward (higher halftrack), -1 outward. Opposite phases (a step of 2)
// pull from both sides: the head stays (ours). Stops at halftracks 0 and 84.
//
// With mechanics (see sim/realism.h) the head travels HALFTRACK_TRAVEL_US per
// halftrack. A phase change pulls it towards the nearest position of the new
// phase from wherever it is on its way: a phase change that comes before the
// head has caught up can leave it nearer to a position behind it, and the step
// is lost.
class Stepper {
public:
    void set_mechanics(bool on) { mechanics_ = on; }

    // Returns true when the phase changed.
    bool set_phase(int phase, uint64_t cycle)
    {
        phase &= 3;
        const int step = (phase - phase_) & 3;
        phase_ = phase;
        if (step == 0) return false;
        if (!mechanics_) {
            if (step == 1) target_ = std::min(target_ + 1, SURFACE_HALFTRACKS - 1);
            if (step == 3) target_ = std::max(target_ - 1, 0);
            from_ = target_;
            arrival_ = cycle;
            return true;
        }
        const double at = position(cycle);
        // Positions of the new phase are 4 halftracks apart; the nearest one pulls.
        const int below = static_cast<int>(std::floor(at));
        int best = below;
        double best_distance = 5.0;
        for (int q = below - 2; q <= below + 3; ++q) {
            if (((q - phase) & 3) != 0) continue;
            const double distance = std::abs(q - at);
            if (distance < best_distance) {
                best = q;
                best_distance = distance;
            }
        }
        if (best_distance > 1.999) best = static_cast<int>(std::lround(at));  // pulled from both sides
        best = std::clamp(best, 0, SURFACE_HALFTRACKS - 1);
        from_ = at;
        target_ = best;
        start_ = cycle;
        arrival_ = cycle + static_cast<uint64_t>(std::llround(std::abs(best - at) * double(HALFTRACK_TRAVEL_US)));
        return true;
    }
    // Takes `phase` as the current one without moving (after a reset).
    void rebase(int phase) { phase_ = phase & 3; }
    // Where the head is going (where it is once it has arrived).
    int halftrack() const { return target_; }
    uint64_t arrival() const { return arrival_; }
    void set_halftrack(int halftrack, uint64_t cycle)
    {
        target_ = std::clamp(halftrack, 0, SURFACE_HALFTRACKS - 1);
        from_ = target_;
        arrival_ = cycle;
    }

private:
    double position(uint64_t cycle) const
    {
        if (cycle >= arrival_ || arrival_ == start_) return target_;
        const double done = double(cycle - start_) / double(arrival_ - start_);
        return from_ + (target_ - from_) * done;
    }

    bool mechanics_ = false;
    int phase_ = 0;
    int target_ = 36;
    double from_ = 36.0;
    uint64_t start_ = 0;
    uint64_t arrival_ = 0;
};

}  // namespace sim
