/*
 * Models a 6522 VIA at register level: two ports with their control lines, two timers and the
 * interrupt logic. Nothing ticks: a timer is kept as a start count and the cycle at which it holds
 * that count, and its value or timeout is worked out on demand from the caller's cycle number.
 * Register reads, writes and the interrupt query first fold timeouts already due into the flag
 * register, so calls should come in cycle order. Active edges on CA1 and CB1 raise flags, capture
 * the port pins and end a handshake begun by a port access.
 */
#include "sim/via6522.h"

#include <cstdio>
#include <utility>

namespace sim {

namespace {

// PCR control-line modes (CA2: bits 1-3, CB2: bits 5-7).
constexpr int MODE_INDEPENDENT_NEG = 1;
constexpr int MODE_INDEPENDENT_POS = 3;
constexpr int MODE_HANDSHAKE = 4;
constexpr int MODE_LOW = 6;
constexpr int MODE_HIGH = 7;

constexpr uint8_t ACR_PA_LATCH = 0x01;
constexpr uint8_t ACR_PB_LATCH = 0x02;
constexpr uint8_t ACR_SR_MODE = 0x1C;
constexpr uint8_t ACR_T2_COUNT = 0x20;
constexpr uint8_t ACR_T1_FREE = 0x40;

// In these modes a port access leaves the CA2 or CB2 flag standing; a write to IFR clears it.
bool independent(int mode) { return mode == MODE_INDEPENDENT_NEG || mode == MODE_INDEPENDENT_POS; }

bool control_level(int mode, bool handshake_low)
{
    switch (mode) {
    case MODE_LOW:
        return false;
    case MODE_HIGH:
        return true;
    case MODE_HANDSHAKE:
        return !handshake_low;
    default:
        return true;  // input modes float high; pulse mode rests high
    }
}

}  // namespace

Via6522::Via6522(std::string name) : name_(std::move(name)) {}

// Timer counts and latches keep their values; disarming is what stops them from raising flags. The
// CA1 and CB1 levels also stay, so a line that has not moved gives no edge afterwards.
void Via6522::reset()
{
    ora_ = orb_ = ddra_ = ddrb_ = 0;
    pcr_ = acr_ = ifr_ = ier_ = sr_ = 0;
    latch_a_ = latch_b_ = 0xFF;
    ca2_hs_low_ = cb2_hs_low_ = false;
    t1_armed_ = t2_armed_ = false;
}

void Via6522::unmodelled(unsigned what, const char* text)
{
    // `what` is a bit mask with one bit per feature, so a message appears once per object, even
    // across resets.
    if (logged_ & what) return;
    logged_ |= what;
    std::string msg = name_ + ": " + text + " not modelled";
    if (log_)
        log_(msg);
    else
        std::fprintf(stderr, "%s\n", msg.c_str());
}

uint16_t Via6522::t1_value(uint64_t cycle) const
{
    // Before the base cycle the counter runs down to the reload at base - 1.
    if (cycle < t1_base_) return static_cast<uint16_t>(t1_base_ - 2 - cycle);
    const uint64_t e = cycle - t1_base_;
    if (acr_ & ACR_T1_FREE) {
        // A free-running period lasts n + 2 cycles, with one cycle at 0xFFFF before the reload: n
        // = 3 reads 3, 2, 1, 0, 0xFFFF, 3.
        const uint64_t r = e % (uint64_t{t1_n_} + 2);
        return r <= t1_n_ ? static_cast<uint16_t>(t1_n_ - r) : 0xFFFF;
    }
    // One-shot: the cast wraps modulo 2^16, so the count runs on below 0 after the timeout.
    return static_cast<uint16_t>(t1_n_ - e);
}

uint16_t Via6522::t2_value(uint64_t cycle) const
{
    if (acr_ & ACR_T2_COUNT) return t2_n_;  // counts PB6 pulses: none arrive
    if (cycle < t2_base_) return t2_n_;
    return static_cast<uint16_t>(t2_n_ - (cycle - t2_base_));
}

// The const counterpart of update_timers, for peek: due timeouts show in the result but are not
// stored.
uint8_t Via6522::ifr_at(uint64_t cycle) const
{
    uint8_t f = ifr_;
    if (t1_armed_ && cycle >= t1_next_irq_) f |= T1;
    if (t2_armed_ && !(acr_ & ACR_T2_COUNT) && cycle >= t2_base_ + t2_n_ + 1) f |= T2;
    return f;
}

void Via6522::update_timers(uint64_t cycle)
{
    if (t1_armed_ && cycle >= t1_next_irq_) {
        ifr_ |= T1;
        if (acr_ & ACR_T1_FREE) {
            const uint64_t period = uint64_t{t1_n_} + 2;
            const uint64_t first = t1_base_ + t1_n_ + 1;
            if (t1_next_irq_ < first) t1_next_irq_ = first;  // the old period's zero pass fired
            // Missed timeouts merge into one flag, and the next one always lies after `cycle`.
            // With n = 10, a timeout due at 111 and cycle 140, 29 / 12 + 1 = 3 periods are added,
            // giving 147.
            if (cycle >= t1_next_irq_) t1_next_irq_ += ((cycle - t1_next_irq_) / period + 1) * period;
        } else {
            t1_armed_ = false;
        }
    }
    if (t2_armed_ && !(acr_ & ACR_T2_COUNT) && cycle >= t2_base_ + t2_n_ + 1) {
        ifr_ |= T2;
        t2_armed_ = false;
    }
}

uint8_t Via6522::read_port_a() const { return (acr_ & ACR_PA_LATCH) ? latch_a_ : port_a_pins(); }

uint8_t Via6522::read_port_b() const
{
    const uint8_t pins = (acr_ & ACR_PB_LATCH) ? latch_b_ : port_b_pins();
    // Output bits come from the register, input bits from the pins: DDRB 0xF0, ORB 0xA5 and pins
    // 0x3C read as 0xAC.
    return static_cast<uint8_t>((orb_ & ddrb_) | (pins & ~ddrb_));
}

void Via6522::port_a_access()
{
    const int mode = (pcr_ >> 1) & 7;
    ifr_ &= static_cast<uint8_t>(~(independent(mode) ? CA1 : (CA1 | CA2)));
    // CA2 now stays low until the next active CA1 edge or pulse_ca1().
    if (mode == MODE_HANDSHAKE) ca2_hs_low_ = true;
}

void Via6522::port_b_access()
{
    const int mode = (pcr_ >> 5) & 7;
    ifr_ &= static_cast<uint8_t>(~(independent(mode) ? CB1 : (CB1 | CB2)));
    if (mode == MODE_HANDSHAKE) cb2_hs_low_ = true;
}

uint8_t Via6522::peek(int reg, uint64_t cycle) const
{
    switch (reg & 15) {
    case ORB:
        return read_port_b();
    case ORA:
    case ORA_NH:
        return read_port_a();
    case DDRB:
        return ddrb_;
    case DDRA:
        return ddra_;
    case T1CL:
        return static_cast<uint8_t>(t1_value(cycle));
    case T1CH:
        return static_cast<uint8_t>(t1_value(cycle) >> 8);
    case T1LL:
        return static_cast<uint8_t>(t1_latch_);
    case T1LH:
        return static_cast<uint8_t>(t1_latch_ >> 8);
    case T2CL:
        return static_cast<uint8_t>(t2_value(cycle));
    case T2CH:
        return static_cast<uint8_t>(t2_value(cycle) >> 8);
    case SR:
        return sr_;
    case ACR:
        return acr_;
    case PCR:
        return pcr_;
    case IFR: {
        const uint8_t f = ifr_at(cycle);
        // Bit 7 is never stored: it is derived here from the flags that are also enabled.
        return static_cast<uint8_t>(f | ((f & ier_ & 0x7F) ? 0x80 : 0));
    }
    case IER:
        return static_cast<uint8_t>(ier_ | 0x80);
    }
    return 0xFF;  // unreachable: reg & 15 covers every case
}

uint8_t Via6522::read(int reg, uint64_t cycle)
{
    // Must precede the flag clearing below, or a timeout already past would raise the cleared flag
    // again at the next update.
    update_timers(cycle);
    reg &= 15;
    const uint8_t v = peek(reg, cycle);
    switch (reg) {
    case ORB:
        port_b_access();
        break;
    case ORA:
        port_a_access();
        break;
    case T1CL:
        ifr_ &= static_cast<uint8_t>(~T1);
        break;
    case T2CL:
        ifr_ &= static_cast<uint8_t>(~T2);
        break;
    case SR:
        unmodelled(1, "shift register");
        break;
    default:
        break;
    }
    return v;
}

void Via6522::write(int reg, uint8_t value, uint64_t cycle)
{
    // Settles past timeouts under the old ACR mode and counts before the write changes them.
    update_timers(cycle);
    switch (reg & 15) {
    case ORB:
        orb_ = value;
        port_b_access();
        break;
    case ORA:
        ora_ = value;
        port_a_access();
        break;
    case ORA_NH:
        ora_ = value;
        break;
    case DDRB:
        ddrb_ = value;
        break;
    case DDRA:
        ddra_ = value;
        break;
    case T1CL:
    case T1LL:
        t1_latch_ = static_cast<uint16_t>((t1_latch_ & 0xFF00) | value);
        break;
    case T1LH:
        t1_latch_ = static_cast<uint16_t>((t1_latch_ & 0x00FF) | (value << 8));
        ifr_ &= static_cast<uint8_t>(~T1);
        if (t1_armed_ && (acr_ & ACR_T1_FREE) && cycle >= t1_base_) {
            // The new latch takes effect at the next reload.
            const uint64_t period = uint64_t{t1_n_} + 2;
            const uint64_t reload = t1_base_ + ((cycle - t1_base_) / period + 1) * period;
            // With n = 10 and base 100, a write at 105 gives reload 112; the timeout at 111
            // belongs to the old count and stays. At 111 update_timers has already moved it to
            // 123, past the reload, so it is recomputed from the new latch.
            if (t1_next_irq_ >= reload) t1_next_irq_ = reload + t1_latch_ + 1;
            t1_base_ = reload;
            t1_n_ = t1_latch_;
        }
        break;
    case T1CH:
        t1_latch_ = static_cast<uint16_t>((t1_latch_ & 0x00FF) | (value << 8));
        t1_n_ = t1_latch_;
        // Writing 10 at cycle 100 reads as 10 at 101 and 0 at 111; the flag comes at 112.
        t1_base_ = cycle + 1;
        t1_next_irq_ = t1_base_ + t1_n_ + 1;
        t1_armed_ = true;
        ifr_ &= static_cast<uint8_t>(~T1);
        break;
    case T2CL:
        // Only stored; the write to T2CH combines both bytes and starts the timer.
        t2_latch_lo_ = value;
        break;
    case T2CH:
        t2_n_ = static_cast<uint16_t>((value << 8) | t2_latch_lo_);
        t2_base_ = cycle + 1;
        t2_armed_ = true;
        ifr_ &= static_cast<uint8_t>(~T2);
        break;
    case SR:
        sr_ = value;
        unmodelled(1, "shift register");
        break;
    case ACR:
        acr_ = value;
        if (value & ACR_SR_MODE) unmodelled(1, "shift register");
        if (value & ACR_T2_COUNT) unmodelled(2, "timer 2 pulse counting");
        break;
    case PCR:
        pcr_ = value;
        break;
    case IFR:
        ifr_ &= static_cast<uint8_t>(~(value & 0x7F));
        break;
    case IER:
        // Bit 7 chooses the action: 0x82 enables flag bit 1, 0x02 disables it, and other enables
        // stay as they were.
        if (value & 0x80)
            ier_ |= value & 0x7F;
        else
            ier_ &= static_cast<uint8_t>(~value);
        break;
    }
}

void Via6522::set_ca1(bool level)
{
    if (level == ca1_) return;
    ca1_ = level;
    if (level != static_cast<bool>(pcr_ & 0x01)) return;  // not the active edge
    ifr_ |= CA1;
    // Captured whether or not latching is on; ACR decides at read time which value is seen.
    latch_a_ = port_a_pins();
    ca2_hs_low_ = false;
}

// Acts as an active edge whatever PCR selects, and leaves the stored line level unchanged.
void Via6522::pulse_ca1()
{
    ifr_ |= CA1;
    latch_a_ = port_a_pins();
    ca2_hs_low_ = false;
}

void Via6522::set_cb1(bool level)
{
    if (level == cb1_) return;
    cb1_ = level;
    if (level != static_cast<bool>(pcr_ & 0x10)) return;
    ifr_ |= CB1;
    latch_b_ = port_b_pins();
    cb2_hs_low_ = false;
}

bool Via6522::ca2() const { return control_level((pcr_ >> 1) & 7, ca2_hs_low_); }
bool Via6522::cb2() const { return control_level((pcr_ >> 5) & 7, cb2_hs_low_); }

// A level, not an event: stays true until the flags are cleared or disabled.
bool Via6522::irq(uint64_t cycle)
{
    update_timers(cycle);
    return (ifr_ & ier_ & 0x7F) != 0;
}

}  // namespace sim
