// MOS 6522 VIA, as much of it as a 1541/1571 board uses: two ports with their
// direction registers, CA1/CA2/CB1/CB2 per PCR, the interrupt flag and enable
// registers, timer 1 (one-shot and free-running) and timer 2 (one-shot).
//
// Time is the drive cycle (1 µs). Timers are evaluated lazily from the cycle
// passed to each access, so the chip costs nothing between accesses.
//
// Pins: an output bit drives its latch bit; an input bit floats high unless the
// board drives it. What the board drives is given with set_port_*_input(); on an
// output bit the level is the AND of both sides (a low wins), so a board that
// reports the wired level of a line and one that reports only its own drive both
// read correctly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

class Via6522 {
public:
    // Register numbers (address & 15).
    enum Reg : int {
        ORB = 0,
        ORA = 1,
        DDRB = 2,
        DDRA = 3,
        T1CL = 4,
        T1CH = 5,
        T1LL = 6,
        T1LH = 7,
        T2CL = 8,
        T2CH = 9,
        SR = 10,
        ACR = 11,
        PCR = 12,
        IFR = 13,
        IER = 14,
        ORA_NH = 15,
    };
    // IFR bits.
    enum Irq : uint8_t { CA2 = 0x01, CA1 = 0x02, SHIFT = 0x04, CB2 = 0x08, CB1 = 0x10, T2 = 0x20, T1 = 0x40 };

    explicit Via6522(std::string name);

    const std::string& name() const { return name_; }

    // Hardware reset: registers 0, ports inputs, timers stopped, interrupts off.
    void reset();

    uint8_t read(int reg, uint64_t cycle);
    // The value read() would return, without clearing flags or handshaking.
    uint8_t peek(int reg, uint64_t cycle) const;
    void write(int reg, uint8_t value, uint64_t cycle);

    // Levels the board drives onto the port pins (0xFF: nothing drives them).
    void set_port_a_input(uint8_t levels) { ext_a_ = levels; }
    void set_port_b_input(uint8_t levels) { ext_b_ = levels; }
    // Pin levels as the VIA drives them: output bits their latch, inputs float high.
    uint8_t port_a_output() const { return static_cast<uint8_t>((ora_ & ddra_) | ~ddra_); }
    uint8_t port_b_output() const { return static_cast<uint8_t>((orb_ & ddrb_) | ~ddrb_); }
    // Resolved pin levels (both sides).
    uint8_t port_a_pins() const { return static_cast<uint8_t>(port_a_output() & ext_a_); }
    uint8_t port_b_pins() const { return static_cast<uint8_t>(port_b_output() & ext_b_); }
    // Whether a read of `reg` shows port pins as they are at that moment: port
    // B, or port A while ACR does not latch it.
    bool reads_pins(int reg) const
    {
        reg &= 15;
        return reg == ORB || ((reg == ORA || reg == ORA_NH) && !(acr_ & 0x01));
    }

    // Control line inputs. An edge of the polarity PCR selects sets the flag
    // (and latches the port when ACR enables latching).
    void set_ca1(bool level);
    void set_cb1(bool level);
    // A short low pulse on CA1 (the drive's byte-ready): sets the CA1 flag for
    // either edge polarity, since both edges come within one bit cell.
    void pulse_ca1();

    // Control line outputs. Input modes float high; the handshake output mode
    // is low from a port access until the next active CA1/CB1 edge; the pulse
    // mode's one-cycle low is not visible at this resolution.
    bool ca2() const;
    bool cb2() const;

    // IRQ output (IFR & IER).
    bool irq(uint64_t cycle);

    uint8_t ora() const { return ora_; }
    uint8_t orb() const { return orb_; }
    uint8_t ddra() const { return ddra_; }
    uint8_t ddrb() const { return ddrb_; }
    uint8_t pcr() const { return pcr_; }
    uint8_t acr() const { return acr_; }

    // Accesses the chip does not model (shift register, pulse counting) are
    // reported here once each; default: standard error.
    void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

private:
    void update_timers(uint64_t cycle);
    uint16_t t1_value(uint64_t cycle) const;
    uint16_t t2_value(uint64_t cycle) const;
    uint8_t ifr_at(uint64_t cycle) const;
    uint8_t read_port_a() const;
    uint8_t read_port_b() const;
    void port_a_access();
    void port_b_access();
    void unmodelled(unsigned what, const char* text);

    std::string name_;
    std::function<void(const std::string&)> log_;
    unsigned logged_ = 0;

    uint8_t ora_ = 0, orb_ = 0, ddra_ = 0, ddrb_ = 0;
    uint8_t pcr_ = 0, acr_ = 0, ifr_ = 0, ier_ = 0, sr_ = 0;
    uint8_t ext_a_ = 0xFF, ext_b_ = 0xFF;
    uint8_t latch_a_ = 0xFF, latch_b_ = 0xFF;
    bool ca1_ = true, cb1_ = true;
    bool ca2_hs_low_ = false, cb2_hs_low_ = false;

    // Timer 1: the counter holds t1_n_ at cycle t1_base_ and counts down one per
    // cycle; it passes zero N + 1 cycles later (free-running: reloads, period N + 2).
    uint16_t t1_latch_ = 0, t1_n_ = 0;
    uint64_t t1_base_ = 0;
    uint64_t t1_next_irq_ = 0;
    bool t1_armed_ = false;
    // Timer 2: one-shot.
    uint8_t t2_latch_lo_ = 0;
    uint16_t t2_n_ = 0;
    uint64_t t2_base_ = 0;
    bool t2_armed_ = false;
};

}  // namespace sim
