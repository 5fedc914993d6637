#include "sim/read_write_head.h"

#include <array>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

// Counts of the second counter still to come before the next bit clock (at
// counts 2, 6, 10, 14), minus one, by its value mod 4.
constexpr uint64_t TO_BIT[4] = {1, 0, 3, 2};

// Noise in weak regions: transitions 16..191 ticks apart (a quarter of a bit
// cell to three of them), which reads as random bits at any bit rate.
constexpr uint32_t NOISE_MIN = 16;
constexpr uint32_t NOISE_SPAN = 176;
// Amplifier noise where nothing is recorded (ours): the comparator switches at
// least 2 µs apart (its hysteresis), plus an exponentially distributed wait of
// 8 µs on average. That reads as bits with many runs of three 0s (bad GCR: the
// stretch does not look formatted) and, now and then, ten 1s in a row: a false
// sync about every 0.1 s at bit rate 0, rarer at the higher rates.
constexpr uint64_t AMP_NOISE_MIN = 2 * 16;
constexpr double AMP_NOISE_MEAN = 8 * 16;
// The amplifier keeps its gain for about 20 µs after a transition (GCR never
// leaves more than three bit cells, 12 µs, without one); past that it hears its
// own noise, until a recorded transition 2 µs ahead takes over again (ours).
constexpr uint64_t NOISE_ONSET_TICKS = 20 * 16;
constexpr uint64_t NOISE_GUARD_TICKS = 2 * 16;

// The speed wobble, sampled every 4096 ticks (782 points a revolution, the last
// stretch shorter) and interpolated: a slope per stretch in 1/65536 units.
constexpr uint32_t WOBBLE_SHIFT = 12;
constexpr uint32_t WOBBLE_POINTS = (REVOLUTION_TICKS + (1u << WOBBLE_SHIFT) - 1) >> WOBBLE_SHIFT;

// The spindle's speed is stepped every millisecond while it changes; below 2 %
// of its speed the disk counts as standing.
constexpr uint64_t SPIN_STEP_US = 1000;
constexpr double SPIN_STOPPED = 0.02;

constexpr double TICKS_PER_NS = 16.0 / 1000.0;

// Quantiles of the standard normal distribution at (i + 0.5) / 1024: a random
// index gives a Gaussian sample (tails beyond 3.3 sigma cut).
constexpr std::size_t NORMAL_POINTS = 1024;
// Quantiles of the exponential distribution with mean 1, the same way.
const std::array<double, NORMAL_POINTS>& exponential_quantiles()
{
    static const std::array<double, NORMAL_POINTS> table = [] {
        std::array<double, NORMAL_POINTS> t{};
        for (std::size_t i = 0; i < NORMAL_POINTS; ++i) t[i] = -std::log1p(-(double(i) + 0.5) / double(NORMAL_POINTS));
        return t;
    }();
    return table;
}

const std::array<double, NORMAL_POINTS>& normal_quantiles()
{
    static const std::array<double, NORMAL_POINTS> table = [] {
        std::array<double, NORMAL_POINTS> t{};
        for (std::size_t i = 0; i < NORMAL_POINTS; ++i) {
            const double p = (double(i) + 0.5) / double(NORMAL_POINTS);
            double lo = -8.0, hi = 8.0;
            for (int k = 0; k < 60; ++k) {
                const double mid = (lo + hi) / 2;
                if (0.5 * std::erfc(-mid / std::numbers::sqrt2) < p)
                    lo = mid;
                else
                    hi = mid;
            }
            t[i] = (lo + hi) / 2;
        }
        return t;
    }();
    return table;
}

uint64_t mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z ? z : 1;
}

uint64_t xorshift(uint64_t& s)
{
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
}

}  // namespace

ReadWriteHead::ReadWriteHead(uint64_t seed) : rng_(seed ? seed : 1), jitter_rng_(mix(seed)) { update_next_event(); }

void ReadWriteHead::set_realism(const Realism& r)
{
    ahead_first_ = ahead_end_ = 0;  // the cursor starts afresh below
    rng_ = mix(r.seed ^ 0x6E6F697365ull);
    jitter_rng_ = mix(r.seed ^ 0x6A6974746572ull);
    noise_ = r.amplifier_noise;
    spin_up_ = r.spin_up;
    const double unit = double(uint64_t{1} << FP);
    jitter_d_ = static_cast<int64_t>(std::llround(std::max(0.0, r.jitter_ns) * TICKS_PER_NS * unit));
    settle_jitter_d_ =
        r.head_mechanics ? static_cast<int64_t>(std::llround(SETTLE_JITTER_NS * TICKS_PER_NS * unit)) : 0;
    auto shape = std::make_shared<Shape>();
    const auto& z = normal_quantiles();
    for (std::size_t i = 0; i < NORMAL_POINTS; ++i)
        shape->jitter[i] = static_cast<int64_t>(std::llround(z[i] * double(jitter_d_)));
    if (r.wow_percent > 0.0) {
        // A transition at angle p passes the head at p + A sin(2 pi p / rev + phase):
        // the local speed then deviates by at most A * 2 pi / rev = wow.
        const double amplitude = std::min(r.wow_percent, 50.0) / 100.0 * double(REV_D) / (2 * std::numbers::pi);
        const double phase = double(mix(r.seed ^ 0x776F77ull) >> 11) * 0x1.0p-53 * 2 * std::numbers::pi;
        const auto at = [&](uint64_t tick) {
            return static_cast<int64_t>(
                std::llround(amplitude * std::sin(2 * std::numbers::pi * double(tick) / REVOLUTION_TICKS + phase)));
        };
        for (uint32_t k = 0; k < WOBBLE_POINTS; ++k) {
            const uint64_t from = uint64_t{k} << WOBBLE_SHIFT;
            const uint64_t to = std::min<uint64_t>(from + (1u << WOBBLE_SHIFT), REVOLUTION_TICKS);
            shape->wobble.push_back(at(from));
            shape->wobble_slope.push_back((at(to) - at(from)) * 65536 / static_cast<int64_t>(to - from));
        }
    }
    shape_ = std::move(shape);
    reset_cursor(d_anchor_);
    update_next_event();
}

uint32_t ReadWriteHead::angle(Cycle now) const
{
    return static_cast<uint32_t>((to_surface(d_at(now)) >> FP) % REVOLUTION_TICKS);
}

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
    visible_exact_ = false;
    const uint64_t bit = next_inc_ + TO_BIT[count_ & 3] * period_;
    next_event_ = write_mode_ ? bit : std::min(bit, flux_);
    mech_cycle_ = std::min({spin_update_, arrival_, settled_, switched_});
    schedule();
}

// Disk time of the next byte-ready, found by running a copy of the counter
// chain over the transitions to come, which it draws ahead as far as it needs
// them (up to the size of the store); when it runs out of them, the time of
// the last one it has. In write mode, the next bit. A draw depends only on the
// cursor, and every change of the head's state that the cursor follows (its
// arrival, a move, a side switch, the end of write mode) starts a new cursor,
// which drops what was drawn: drawing early gives what drawing late would.
uint64_t ReadWriteHead::next_visible(bool& exact)
{
    exact = false;
    if (write_mode_ || next_event_ == NEVER) return next_event_;
    if (ahead_first_ == ahead_end_) ahead_first_ = ahead_end_ = 0;
    // Locals, as in run_read.
    const uint64_t period = period_;
    const uint64_t wait[4] = {TO_BIT[0] * period, TO_BIT[1] * period, TO_BIT[2] * period, TO_BIT[3] * period};
    uint64_t next_inc = next_inc_, flux = flux_;
    unsigned count = count_, bits = bits_, drawn = ahead_first_, end = ahead_end_;
    uint32_t shift = shift_;
    // Without transitions the bits read 1, 0, 0, 0: a byte within 8 bits. The
    // bound only keeps the look short; waking early costs nothing.
    for (int i = 0; i < 24; ++i) {
        const uint64_t bit_at = next_inc + wait[count & 3];
        if (flux <= bit_at) {
            if (drawn == end) {
                if (end == ahead_.size()) return flux;
                DrawnAhead& a = ahead_[end];
                a.rng = rng_;
                a.jitter_rng = jitter_rng_;
                a.d = next_flux();
                ahead_end_ = ++end;
            }
            count = 0;
            next_inc = flux + period;
            flux = ahead_[drawn++].d;
            continue;
        }
        count = (count + static_cast<unsigned>(TO_BIT[count & 3]) + 1) & 15;
        next_inc = bit_at + period;
        shift = (shift << 1) | (count == 2 ? 1u : 0u);
        if ((shift & 0x3FF) == 0x3FF)
            bits = 0;
        else if (++bits == 8) {
            exact = true;
            at_visible_ = {next_inc, flux, shift, count, drawn};
            return bit_at;
        }
    }
    return std::min(next_inc + wait[count & 3], flux);
}

unsigned ReadWriteHead::run_read(uint64_t dt)
{
    // Locals: the compiler cannot keep members in registers across the
    // transition loads (same types).
    unsigned ready = 0;
    uint64_t next_inc = next_inc_, flux = flux_;
    const uint64_t period = period_;
    const uint64_t wait[4] = {TO_BIT[0] * period, TO_BIT[1] * period, TO_BIT[2] * period, TO_BIT[3] * period};
    unsigned count = count_, bits = bits_;
    uint32_t shift = shift_;
    bool sync = sync_;
    uint8_t latch = latch_;
    if (visible_exact_ && next_event_ <= visible_ && visible_ < dt) {
        // next_visible has run the chain to the byte-ready before dt already.
        next_inc = at_visible_.next_inc;
        flux = at_visible_.flux;
        shift = at_visible_.shift;
        count = at_visible_.count;
        ahead_first_ = at_visible_.drawn;
        sync = false;
        bits = 0;
        latch = static_cast<uint8_t>(shift);
        ready = 1;
    }
    for (;;) {
        const uint64_t bit_at = next_inc + wait[count & 3];
        if (flux <= bit_at) {
            // A transition clears the second counter (before a count of the
            // same clock) and reloads the first.
            if (flux >= dt) {
                next_event_ = flux;
                break;
            }
            count = 0;
            next_inc = flux + period;
            flux = take_flux();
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
            const uint64_t at = to_surface(bit_at) >> FP;
            while (at >= seg_rev_ + REVOLUTION_TICKS) {
                commit(seg_begin_, REVOLUTION_TICKS);
                seg_begin_ = 0;
                seg_rev_ += REVOLUTION_TICKS;
            }
            seg_flux_.push_back(static_cast<uint32_t>(at - seg_rev_));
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

void ReadWriteHead::set_halftrack(int halftrack, Cycle now) { move_to(halftrack, now, now); }

void ReadWriteHead::move_to(int halftrack, Cycle now, Cycle arrival)
{
    halftrack = std::clamp(halftrack, 0, SURFACE_HALFTRACKS - 1);
    catch_up(now);
    const bool travel = arrival > now;
    if (halftrack == halftrack_ && !travel && !travelling_) return;
    const uint64_t d = d_at(now);
    if (write_mode_) close_segment(d);
    halftrack_ = halftrack;
    travelling_ = travel;
    arrival_ = travel ? arrival : NEVER;
    reset_cursor(d);
    update_next_event();
}

void ReadWriteHead::set_side(int side, Cycle now, Cycle effective)
{
    side = std::clamp(side, 0, SURFACE_SIDES - 1);
    catch_up(now);
    if (side == side_) return;
    const uint64_t d = d_at(now);
    if (write_mode_) close_segment(d);
    side_ = side;
    switched_ = effective > now ? effective : NEVER;
    reset_cursor(d);
    update_next_event();
}

// The spindle's speed takes effect from cycle c on.
void ReadWriteHead::apply_speed(Cycle c)
{
    reanchor(c);
    normalise_chain(d_anchor_);
    const bool was_turning = cycle_d_ != 0;
    speed_ = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(double(nominal_) * spin_)));
    period_ = static_cast<uint64_t>(16 - density_) * speed_;
    cycle_d_ = spin_ > 0.0 ? 16 * speed_ : 0;
    if (was_turning && !cycle_d_) stop_turning(d_anchor_);
    update_next_event();
}

// Nothing passes the head: the read register empties.
void ReadWriteHead::stop_turning(uint64_t d)
{
    if (write_mode_) close_segment(d);
    shift_ = 0;
    sync_ = false;
}

void ReadWriteHead::start_spin(Cycle c)
{
    spin_update_ = c + SPIN_STEP_US;
    mech_cycle_ = std::min(mech_cycle_, spin_update_);
}

void ReadWriteHead::mechanics(Cycle c)
{
    if (c == spin_update_) {
        const double target = motor_ ? 1.0 : 0.0;
        const double tau = motor_ ? SPIN_UP_TAU_US : SPIN_DOWN_TAU_US;
        spin_ = target + (spin_ - target) * std::exp(-double(SPIN_STEP_US) / tau);
        const bool done = motor_ ? 1.0 - spin_ < 1e-4 : spin_ < SPIN_STOPPED;
        if (done) spin_ = target;
        spin_update_ = done ? NEVER : c + SPIN_STEP_US;
        apply_speed(c);
    }
    if (c == arrival_) {
        travelling_ = false;
        arrival_ = NEVER;
        const uint64_t d = d_at(c);
        if (settle_jitter_d_) {
            settle_span_d_ = HEAD_SETTLE_US * 16 * nominal_;
            settle_end_d_ = d + settle_span_d_;
            settled_ = c + HEAD_SETTLE_US;
        }
        reset_cursor(d);
    }
    if (c == settled_) {
        settled_ = NEVER;
        update_plain();
    }
    if (c == switched_) {
        const uint64_t d = d_at(c);
        if (write_mode_) close_segment(d);  // what went out during the switch is lost
        switched_ = NEVER;
        reset_cursor(d);
    }
    update_next_event();
}

void ReadWriteHead::set_motor(bool on, Cycle now)
{
    catch_up(now);
    if (on == motor_) return;
    motor_ = on;
    if (spin_up_) {
        start_spin(now);
        schedule();
        return;
    }
    spin_ = on ? 1.0 : 0.0;
    apply_speed(now);
}

void ReadWriteHead::set_rpm(double rpm, Cycle now)
{
    catch_up(now);
    rpm = std::clamp(std::isfinite(rpm) ? rpm : 300.0, 1.0, 1000.0);
    nominal_ = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(rpm / 300.0 * double(uint64_t{1} << FP))));
    apply_speed(now);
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

int64_t ReadWriteHead::wobble(const Shape& shape, uint64_t surface_tick) const
{
    // The cursor's revolution saves the division.
    const uint64_t rel = surface_tick - rev_base_;
    const auto p = static_cast<uint32_t>(rel < REVOLUTION_TICKS ? rel : surface_tick % REVOLUTION_TICKS);
    const uint32_t k = p >> WOBBLE_SHIFT, f = p & ((1u << WOBBLE_SHIFT) - 1);
    return shape.wobble[k] + ((shape.wobble_slope[k] * int64_t{f}) >> 16);
}

uint64_t ReadWriteHead::to_disk_time(uint64_t surface_tick) const
{
    const uint64_t d = surface_tick << FP;
    if (shape_->wobble.empty()) return d;
    return static_cast<uint64_t>(static_cast<int64_t>(d) + wobble(*shape_, surface_tick));
}

// Inverse of to_disk_time in disk-time units (two fixed-point steps: the
// wobble's slope is at most a few percent).
uint64_t ReadWriteHead::to_surface(uint64_t d) const
{
    if (shape_->wobble.empty()) return d;
    const auto at = [&](uint64_t units) {
        const int64_t x = static_cast<int64_t>(d) - wobble(*shape_, units >> FP);
        return x < 0 ? uint64_t{0} : static_cast<uint64_t>(x);
    };
    return at(at(d));
}

uint64_t ReadWriteHead::normal_index(uint64_t& rng) { return xorshift(rng) >> 54; }

void ReadWriteHead::update_plain()
{
    plain_ = !noise_ && jitter_d_ == 0 && shape_->wobble.empty() && weak_.empty() && !travelling_ &&
             settled_ == NEVER && switched_ == NEVER && track_ && !track_->transitions.empty();
}

void ReadWriteHead::drop_drawn_ahead()
{
    if (ahead_first_ == ahead_end_) return;
    rng_ = ahead_[ahead_first_].rng;
    jitter_rng_ = ahead_[ahead_first_].jitter_rng;
    ahead_first_ = ahead_end_ = 0;
}

void ReadWriteHead::reset_cursor(uint64_t d)
{
    drop_drawn_ahead();
    track_ = disk_ && !travelling_ && switched_ == NEVER ? &disk_->track(side_, halftrack_) : nullptr;
    weak_.clear();
    in_weak_ = in_noise_ = false;
    recorded_ = NEVER;
    idx_ = weak_idx_ = 0;
    last_d_ = d;
    const uint64_t at = (to_surface(d) + ((uint64_t{1} << FP) - 1)) >> FP;
    rev_base_ = at / REVOLUTION_TICKS * REVOLUTION_TICKS;
    heard_ = at;
    const auto pos = static_cast<uint32_t>(at - rev_base_);
    if (track_) {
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
        const auto& t = track_->transitions;
        idx_ = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), pos) - t.begin());
        while (weak_idx_ < weak_.size() && weak_[weak_idx_].second <= pos) ++weak_idx_;
        if (weak_idx_ < weak_.size() && weak_[weak_idx_].first <= pos) {
            in_weak_ = true;
            weak_pos_ = pos;
        }
    }
    update_plain();
    flux_ = next_flux();
}

uint32_t ReadWriteHead::noise_gap() { return NOISE_MIN + static_cast<uint32_t>((xorshift(rng_) >> 32) % NOISE_SPAN); }

uint64_t ReadWriteHead::amplifier_gap()
{
    return AMP_NOISE_MIN + static_cast<uint64_t>(exponential_quantiles()[normal_index(rng_)] * AMP_NOISE_MEAN);
}

uint64_t ReadWriteHead::next_heard()
{
    if (!noise_) return next_recorded();
    if (!in_noise_) {
        const uint64_t q = next_recorded();
        if (q != NEVER && q < heard_ + NOISE_ONSET_TICKS + NOISE_GUARD_TICKS) {
            heard_ = std::max(heard_, q);
            return q;
        }
        in_noise_ = true;
        recorded_ = q;
        heard_ += NOISE_ONSET_TICKS - AMP_NOISE_MIN;
    }
    const uint64_t n = heard_ + amplifier_gap();
    if (recorded_ == NEVER || n + NOISE_GUARD_TICKS < recorded_) {
        heard_ = n;
        return n;
    }
    in_noise_ = false;
    heard_ = recorded_;
    return recorded_;
}

uint64_t ReadWriteHead::next_flux_real()
{
    const uint64_t p = next_heard();
    if (p == NEVER) return NEVER;
    const Shape& shape = *shape_;
    auto d = static_cast<int64_t>(p << FP);
    if (!shape.wobble.empty()) d += wobble(shape, p);
    if (jitter_d_) d += shape.jitter[normal_index(jitter_rng_)];
    if (static_cast<uint64_t>(d) < settle_end_d_) {
        const auto& z = normal_quantiles();
        const double fade = double(settle_end_d_ - static_cast<uint64_t>(d)) / double(settle_span_d_);
        d += static_cast<int64_t>(std::llround(z[normal_index(jitter_rng_)] * double(settle_jitter_d_) * fade));
    }
    // Jitter never turns two transitions round.
    const auto last = static_cast<int64_t>(last_d_);
    if (d <= last) d = last + 1;
    last_d_ = static_cast<uint64_t>(d);
    return last_d_;
}

uint64_t ReadWriteHead::next_weak()
{
    const auto& t = track_->transitions;
    for (;;) {
        if (in_weak_) {
            weak_pos_ += noise_gap();
            const uint32_t end = weak_[weak_idx_].second;
            if (weak_pos_ < end) return rev_base_ + weak_pos_;
            // What was recorded inside the region does not read.
            in_weak_ = false;
            while (idx_ < t.size() && t[idx_] < end) ++idx_;
            ++weak_idx_;
            continue;
        }
        const uint32_t weak_begin = weak_idx_ < weak_.size() ? weak_[weak_idx_].first : REVOLUTION_TICKS;
        if (idx_ < t.size() && t[idx_] < weak_begin) return rev_base_ + t[idx_++];
        if (weak_idx_ < weak_.size()) {
            in_weak_ = true;
            weak_pos_ = weak_begin;
            continue;
        }
        rev_base_ += REVOLUTION_TICKS;
        idx_ = weak_idx_ = 0;
    }
}

// --- writing -----------------------------------------------------------------

void ReadWriteHead::open_segment(uint64_t d)
{
    const uint64_t at = to_surface(d) >> FP;
    seg_rev_ = at / REVOLUTION_TICKS * REVOLUTION_TICKS;
    seg_begin_ = static_cast<uint32_t>(at - seg_rev_);
    seg_flux_.clear();
}

// Commits the written span up to `d`; writing goes on from there.
void ReadWriteHead::close_segment(uint64_t d)
{
    const uint64_t u = to_surface(d);
    while ((u >> FP) >= seg_rev_ + REVOLUTION_TICKS) {
        commit(seg_begin_, REVOLUTION_TICKS);
        seg_begin_ = 0;
        seg_rev_ += REVOLUTION_TICKS;
    }
    const auto end = static_cast<uint32_t>(((u + ((uint64_t{1} << FP) - 1)) >> FP) - seg_rev_);
    commit(seg_begin_, end);
    seg_begin_ = end;
}

// Replaces the flux of [begin, end) on the current track by seg_flux_.
void ReadWriteHead::commit(uint32_t begin, uint32_t end)
{
    if (!disk_ || disk_->write_protected || begin >= end || switched_ != NEVER) {
        seg_flux_.clear();
        return;
    }
    FluxTrack& tr = disk_->track(side_, halftrack_);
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
