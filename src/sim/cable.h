// The X1541-family serial cables: how the PC parallel port's control pins drive
// the IEC lines and how the lines reach its status pins.
//
// Pins are connector levels (1 = high), after the port's own inversions (see
// pc_port.h). On every type the status side is straight: a line pulled low reads
// a low pin. The output side differs:
//   XE1541, XM1541: passive; a low control pin pulls its line.
//   XA1541:         active (transistor per line); a high control pin pulls it.
// Together with the port's inversions this gives, at register level, the line
// masks and inversions the program loads for each type:
//             ATN  CLK  DATA RESET  drivers   (control pins)   ATN  CLK  DATA RESET (status pins)
//   XE1541    0x01 0x02 0x08 0x04   passive                    0x10 0x20 0x80 0x40
//   XA1541    0x01 0x02 0x04 0x08   active                     0x10 0x20 0x40 0x80
//   XM1541    0x01 0x02 0x04 0x08   passive                    0x10 0x20 0x40 0x80
// `none` is a cable whose IEC plug reaches no pin the program uses: the PC
// drives nothing and sees released lines, so no cable type is ever found.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/iec_bus.h"

namespace sim {

enum class CableType { xe1541, xa1541, xm1541, none };

struct CableWiring {
    uint8_t atn_out, clk_out, data_out, reset_out;  // control pins
    uint8_t atn_in, clk_in, data_in, reset_in;      // status pins
    bool active_drivers;                            // a high pin pulls the line
};

std::optional<CableWiring> cable_wiring(CableType type);

// One attached cable, its wiring resolved once (it sits on the per-access path).
class Cable {
public:
    explicit Cable(CableType type) : type_(type), wiring_(cable_wiring(type)) {}

    CableType type() const { return type_; }

    // Lines the PC pulls, from the levels of the control pins (bits 0-3).
    IecLines pulls(uint8_t control_pins) const
    {
        if (!wiring_) return {};
        const CableWiring& w = *wiring_;
        // A passive cable pulls a line while its pin is low, an active one while high.
        const uint8_t pulling = w.active_drivers ? control_pins : static_cast<uint8_t>(~control_pins);
        return {.atn = (pulling & w.atn_out) != 0,
                .clk = (pulling & w.clk_out) != 0,
                .data = (pulling & w.data_out) != 0,
                .reset = (pulling & w.reset_out) != 0};
    }

    // Levels of the status pins (bits 3-7) for the given line levels; pins the
    // cable does not use read high (the port's pull-ups).
    uint8_t status_pins(IecLines levels) const
    {
        uint8_t low = 0;
        if (wiring_) {
            const CableWiring& w = *wiring_;
            low = static_cast<uint8_t>((levels.atn ? w.atn_in : 0) | (levels.clk ? w.clk_in : 0) |
                                       (levels.data ? w.data_in : 0) | (levels.reset ? w.reset_in : 0));
        }
        return static_cast<uint8_t>(0xF8 & ~low);
    }

private:
    CableType type_;
    std::optional<CableWiring> wiring_;
};

inline IecLines cable_pulls(CableType type, uint8_t control_pins) { return Cable(type).pulls(control_pins); }
inline uint8_t cable_status_pins(CableType type, IecLines levels) { return Cable(type).status_pins(levels); }

std::string_view cable_name(CableType type);

}  // namespace sim
