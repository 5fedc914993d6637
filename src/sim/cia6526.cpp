/*
 * Serves the CIA's registers: writes fill the latches, port reads combine them with the levels the
 * board last set, and read() is peek() plus the one-time report.
 */
#include "sim/cia6526.h"

#include <cstdio>
#include <utility>

namespace sim {

Cia6526::Cia6526(std::string name) : name_(std::move(name)) {}

void Cia6526::reset()
{
    // Direction bits of 0 make every pin an input. The board's levels and logged_ are kept, so a
    // reset does not bring the report back.
    pra_ = prb_ = ddra_ = ddrb_ = 0;
    other_.fill(0);
}

void Cia6526::unmodelled()
{
    if (logged_) return;
    logged_ = true;
    std::string msg = name_ + ": timers, TOD and serial port not modelled";
    if (log_)
        log_(msg);
    else
        std::fprintf(stderr, "%s\n", msg.c_str());
}

uint8_t Cia6526::peek(int reg) const
{
    switch (reg & 15) {
    case PRA:
        return port_a_pins();
    case PRB:
        return port_b_pins();
    case DDRA:
        return ddra_;
    case DDRB:
        return ddrb_;
    case ICR:
        return 0;
    default:
        return other_[static_cast<std::size_t>(reg & 15)];
    }
}

uint8_t Cia6526::read(int reg)
{
    // Only read() reports; peek() is const and can look at any register unnoticed.
    if ((reg & 15) > DDRB) unmodelled();
    return peek(reg);
}

void Cia6526::write(int reg, uint8_t value)
{
    switch (reg & 15) {
    case PRA:
        pra_ = value;
        break;
    case PRB:
        prb_ = value;
        break;
    case DDRA:
        ddra_ = value;
        break;
    case DDRB:
        ddrb_ = value;
        break;
    default:
        other_[static_cast<std::size_t>(reg & 15)] = value;
        unmodelled();
        break;
    }
}

}  // namespace sim
