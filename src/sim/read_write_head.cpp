#include "sim/read_write_head.h"

#include <cmath>

namespace sim {

namespace {

// Counts of the second counter still to come before the next bit clock (at
// counts 2, 6, 10, 14), minus one, by its value mod 4.
constexpr uint64_t TO_BIT[4] = {1, 0, 3, 2};

// Noise in weak regions: transitions 16..191 ticks apart (a quarter of a bit
// cell to three of them), which reads as random bits at any bit rate.
constexpr uint32_t NOISE_MIN = 16;
constexpr uint32_t NOISE_SPAN = 176;

}  // namespace

ReadWriteHead::ReadWriteHead(uint64_t seed) : rng_(seed ? seed : 1) { update_next_event(); }

uint32_t ReadWriteHead::angle(Cycle now) const { return static_cast<uint32_t>((d_at(now) % REV_D) >> FP); }

void ReadWriteHead::reanchor(Cycle c)
{
    d_anchor_ = d_at(c);
    c_anchor_ = std::max(c, c_anchor_);
}

// Counts the second counter's steps before `d` that made no bit (those that
// did were handled by run_read/run_write), so that its period can change.
void ReadWriteHead::normalise_chain(uint64_t d)
{
    if (next_inc_ >= d) return;
    const uint64_t n = (d - next_inc_ + period_ - 1) / period_;
    count_ = static_cast<unsigned>((count_ + n) & 15);
    next_inc_ += n * period_;
}

void ReadWriteHead::update_next_event()
{
    const uint64_t bit = next_inc_ + TO_BIT[count_ & 3] * period_;
    next_event_ = write_mode_ ? bit : std::min(bit, flux_);
    schedule();
}

unsigned ReadWriteHead::run_read(uint64_t dt)
{
    // Locals: the compiler cannot keep members in registers across the
    // transition loads (same types).
    unsigned ready = 0;
    uint64_t next_inc = next_inc_, flux = flux_;
    const uint64_t period = period_;
    unsigned count = count_, bits = bits_;
    uint32_t shift = shift_;
    bool sync = sync_;
    uint8_t latch = latch_;
    for (;;) {
        const uint64_t bit_at = next_inc + TO_BIT[count & 3] * period;
        if (flux <= bit_at) {
            // A transition clears the second counter (before a count of the
            // same clock) and reloads the first.
            if (flux >= dt) {
                next_event_ = flux;
                break;
            }
            count = 0;
            next_inc = flux + period;
            flux = next_flux();
            continue;
        }
        if (bit_at >= dt) {
            next_event_ = bit_at;
            break;
        }
        count = (count + static_cast<unsigned>(TO_BIT[count & 3]) + 1) & 15;
        next_inc = bit_at + period;
        shift = (shift << 1) | (count == 2 ? 1u : 0u);
        if ((shift & 0x3FF) == 0x3FF) {
            sync = true;
            bits = 0;
        } else {
            sync = false;
            if (++bits == 8) {
                bits = 0;
                latch = static_cast<uint8_t>(shift);
                ++ready;
            }
        }
    }
    next_inc_ = next_inc;
    flux_ = flux;
    count_ = count;
    bits_ = bits;
    shift_ = shift;
    sync_ = sync;
    latch_ = latch;
    return ready;
}

unsigned ReadWriteHead::run_write(uint64_t dt)
{
    unsigned ready = 0;
    for (;;) {
        const uint64_t bit_at = next_inc_ + TO_BIT[count_ & 3] * period_;
        if (bit_at >= dt) {
            next_event_ = bit_at;
            break;
        }
        count_ = static_cast<unsigned>((count_ + TO_BIT[count_ & 3] + 1) & 15);
        next_inc_ = bit_at + period_;
        if (write_shift_ & 0x80) {
            while (bit_at >= seg_rev_ + REV_D) {
                commit(seg_begin_, REVOLUTION_TICKS);
                seg_begin_ = 0;
                seg_rev_ += REV_D;
            }
            seg_flux_.push_back(static_cast<uint32_t>((bit_at - seg_rev_) >> FP));
        }
        write_shift_ = static_cast<uint8_t>(write_shift_ << 1);
        if (++bits_ == 8) {
            bits_ = 0;
            write_shift_ = write_data_;
            ++ready;
        }
    }
    return ready;
}

void ReadWriteHead::set_disk(std::shared_ptr<DiskSurface> disk, Cycle now)
{
    catch_up(now);
    const uint64_t d = d_at(now);
    if (write_mode_) close_segment(d);
    disk_ = std::move(disk);
    reset_cursor(d);
    update_next_event();
}

void ReadWriteHead::set_halftrack(int halftrack, Cycle now)
{
    halftrack = std::clamp(halftrack, 0, SURFACE_HALFTRACKS - 1);
    catch_up(now);
    if (halftrack == halftrack_) return;
    const uint64_t d = d_at(now);
    if (write_mode_) close_segment(d);
    halftrack_ = halftrack;
    reset_cursor(d);
    update_next_event();
}

void ReadWriteHead::set_motor(bool on, Cycle now)
{
    catch_up(now);
    if (on == motor_) return;
    reanchor(now);
    motor_ = on;
    cycle_d_ = on ? 16 * speed_ : 0;
    if (!on) {
        // Nothing passes the head: the read register empties.
        if (write_mode_) close_segment(d_anchor_);
        shift_ = 0;
        sync_ = false;
    }
    update_next_event();
}

void ReadWriteHead::set_rpm(double rpm, Cycle now)
{
    catch_up(now);
    reanchor(now);
    normalise_chain(d_anchor_);
    rpm = std::clamp(std::isfinite(rpm) ? rpm : 300.0, 1.0, 1000.0);
    speed_ = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(rpm / 300.0 * double(uint64_t{1} << FP))));
    period_ = static_cast<uint64_t>(16 - density_) * speed_;
    cycle_d_ = motor_ ? 16 * speed_ : 0;
    update_next_event();
}

void ReadWriteHead::set_density(int density, Cycle now)
{
    density &= 3;
    catch_up(now);
    if (density == density_) return;
    normalise_chain(d_at(now));
    density_ = density;
    period_ = static_cast<uint64_t>(16 - density_) * speed_;
    update_next_event();
}

void ReadWriteHead::set_write_mode(bool on, Cycle now)
{
    catch_up(now);
    if (on == write_mode_) return;
    const uint64_t d = d_at(now);
    if (on) {
        write_mode_ = true;
        open_segment(d);
        write_shift_ = 0xFF;  // the rest of the byte in progress goes out as 1s
        sync_ = false;
    } else {
        close_segment(d);
        write_mode_ = false;
        shift_ = 0;
        sync_ = false;
        reset_cursor(d);
    }
    update_next_event();
}

void ReadWriteHead::set_write_data(uint8_t byte, Cycle now)
{
    catch_up(now);
    write_data_ = byte;
}

void ReadWriteHead::flush(Cycle now)
{
    catch_up(now);
    if (write_mode_) close_segment(d_at(now));
}

// --- flux cursor -----------------------------------------------------------

void ReadWriteHead::reset_cursor(uint64_t d)
{
    track_ = disk_ ? &disk_->track(halftrack_) : nullptr;
    weak_.clear();
    in_weak_ = false;
    idx_ = weak_idx_ = 0;
    rev_d_ = d / REV_D * REV_D;
    if (!track_) {
        flux_ = NEVER;
        return;
    }
    for (auto [b, e] : track_->weak) {
        b = std::min(b, REVOLUTION_TICKS);
        e = std::min(e, REVOLUTION_TICKS);
        if (b < e) {
            weak_.emplace_back(b, e);
        } else if (e < b) {  // wraps past angle 0
            weak_.emplace_back(b, REVOLUTION_TICKS);
            if (e > 0) weak_.emplace_back(0, e);
        }
    }
    std::sort(weak_.begin(), weak_.end());

    uint64_t pos = (d - rev_d_ + ((uint64_t{1} << FP) - 1)) >> FP;
    if (pos >= REVOLUTION_TICKS) {
        pos = 0;
        rev_d_ += REV_D;
    }
    const auto& t = track_->transitions;
    idx_ = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), static_cast<uint32_t>(pos)) - t.begin());
    while (weak_idx_ < weak_.size() && weak_[weak_idx_].second <= pos) ++weak_idx_;
    if (weak_idx_ < weak_.size() && weak_[weak_idx_].first <= pos) {
        in_weak_ = true;
        weak_pos_ = static_cast<uint32_t>(pos);
    }
    flux_ = next_flux();
}

uint32_t ReadWriteHead::noise_gap()
{
    // xorshift64*
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    return NOISE_MIN + static_cast<uint32_t>(((rng_ * 0x2545F4914F6CDD1DULL) >> 32) % NOISE_SPAN);
}

uint64_t ReadWriteHead::next_flux_weak()
{
    const auto& t = track_->transitions;
    for (;;) {
        if (in_weak_) {
            weak_pos_ += noise_gap();
            const uint32_t end = weak_[weak_idx_].second;
            if (weak_pos_ < end) return rev_d_ + (uint64_t{weak_pos_} << FP);
            // What was recorded inside the region does not read.
            in_weak_ = false;
            while (idx_ < t.size() && t[idx_] < end) ++idx_;
            ++weak_idx_;
            continue;
        }
        const uint32_t weak_begin = weak_idx_ < weak_.size() ? weak_[weak_idx_].first : REVOLUTION_TICKS;
        if (idx_ < t.size() && t[idx_] < weak_begin) return rev_d_ + (uint64_t{t[idx_++]} << FP);
        if (weak_idx_ < weak_.size()) {
            in_weak_ = true;
            weak_pos_ = weak_begin;
            continue;
        }
        rev_d_ += REV_D;
        idx_ = weak_idx_ = 0;
    }
}

// --- writing -----------------------------------------------------------------

void ReadWriteHead::open_segment(uint64_t d)
{
    seg_rev_ = d / REV_D * REV_D;
    seg_begin_ = static_cast<uint32_t>((d - seg_rev_) >> FP);
    seg_flux_.clear();
}

// Commits the written span up to `d`; writing goes on from there.
void ReadWriteHead::close_segment(uint64_t d)
{
    while (d >= seg_rev_ + REV_D) {
        commit(seg_begin_, REVOLUTION_TICKS);
        seg_begin_ = 0;
        seg_rev_ += REV_D;
    }
    const auto end = static_cast<uint32_t>((d - seg_rev_ + ((uint64_t{1} << FP) - 1)) >> FP);
    commit(seg_begin_, end);
    seg_begin_ = end;
}

// Replaces the flux of [begin, end) on the current track by seg_flux_.
void ReadWriteHead::commit(uint32_t begin, uint32_t end)
{
    if (!disk_ || disk_->write_protected || begin >= end) {
        seg_flux_.clear();
        return;
    }
    FluxTrack& tr = disk_->track(halftrack_);
    auto& v = tr.transitions;
    const auto lo = std::lower_bound(v.begin(), v.end(), begin);
    const auto hi = std::lower_bound(lo, v.end(), end);
    const auto at = v.erase(lo, hi);
    v.insert(at, seg_flux_.begin(), seg_flux_.end());
    seg_flux_.clear();

    if (!tr.weak.empty()) {
        std::vector<std::pair<uint32_t, uint32_t>> kept;
        auto keep = [&](uint32_t b, uint32_t e) {
            if (b >= e) return;
            if (e <= begin || b >= end) {
                kept.emplace_back(b, e);
                return;
            }
            if (b < begin) kept.emplace_back(b, begin);
            if (e > end) kept.emplace_back(end, e);
        };
        for (auto [b, e] : tr.weak) {
            b = std::min(b, REVOLUTION_TICKS);
            e = std::min(e, REVOLUTION_TICKS);
            if (e < b) {
                keep(b, REVOLUTION_TICKS);
                keep(0, e);
            } else {
                keep(b, e);
            }
        }
        tr.weak = std::move(kept);
    }
    tr.density = density_;
}

}  // namespace sim
