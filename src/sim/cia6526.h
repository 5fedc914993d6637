// MOS 6526 CIA, as the 1571 uses it for the parallel cable: ports A and B with
// their direction registers. Both ports read the pin levels. Timers, the
// time-of-day clock and the serial port are not modelled: their registers keep
// what is written, ICR reads 0, and the first access is reported once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

class Cia6526 {
public:
    enum Reg : int { PRA = 0, PRB = 1, DDRA = 2, DDRB = 3, ICR = 13 };

    explicit Cia6526(std::string name);

    void reset();
    uint8_t read(int reg);
    uint8_t peek(int reg) const;
    void write(int reg, uint8_t value);

    // Levels the board drives onto the pins (0xFF: nothing); on output bits the
    // level is the AND of both sides.
    void set_port_a_input(uint8_t levels) { ext_a_ = levels; }
    void set_port_b_input(uint8_t levels) { ext_b_ = levels; }
    uint8_t port_a_output() const { return static_cast<uint8_t>((pra_ & ddra_) | ~ddra_); }
    uint8_t port_b_output() const { return static_cast<uint8_t>((prb_ & ddrb_) | ~ddrb_); }
    uint8_t port_a_pins() const { return static_cast<uint8_t>(port_a_output() & ext_a_); }
    uint8_t port_b_pins() const { return static_cast<uint8_t>(port_b_output() & ext_b_); }

    uint8_t pra() const { return pra_; }
    uint8_t prb() const { return prb_; }
    uint8_t ddra() const { return ddra_; }
    uint8_t ddrb() const { return ddrb_; }

    void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

private:
    void unmodelled();

    std::string name_;
    std::function<void(const std::string&)> log_;
    bool logged_ = false;
    uint8_t pra_ = 0, prb_ = 0, ddra_ = 0, ddrb_ = 0;
    uint8_t ext_a_ = 0xFF, ext_b_ = 0xFF;
    std::array<uint8_t, 16> other_{};
};

}  // namespace sim
