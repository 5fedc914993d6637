#include "sim/cable.h"

namespace sim {

std::optional<CableWiring> cable_wiring(CableType type)
{
    switch (type) {
    case CableType::xe1541:
        return CableWiring{0x01, 0x02, 0x08, 0x04, 0x10, 0x20, 0x80, 0x40, false};
    case CableType::xa1541:
        return CableWiring{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, true};
    case CableType::xm1541:
        return CableWiring{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, false};
    case CableType::none:
        break;
    }
    return std::nullopt;
}

IecLines cable_pulls(CableType type, uint8_t control_pins)
{
    const auto w = cable_wiring(type);
    if (!w)
        return {};
    // A passive cable pulls a line while its pin is low, an active one while high.
    const uint8_t pulling = w->active_drivers ? control_pins : static_cast<uint8_t>(~control_pins);
    return {.atn = (pulling & w->atn_out) != 0,
            .clk = (pulling & w->clk_out) != 0,
            .data = (pulling & w->data_out) != 0,
            .reset = (pulling & w->reset_out) != 0};
}

uint8_t cable_status_pins(CableType type, IecLines levels)
{
    uint8_t pins = 0xF8;
    const auto w = cable_wiring(type);
    if (!w)
        return pins;
    if (levels.atn)
        pins &= static_cast<uint8_t>(~w->atn_in);
    if (levels.clk)
        pins &= static_cast<uint8_t>(~w->clk_in);
    if (levels.data)
        pins &= static_cast<uint8_t>(~w->data_in);
    if (levels.reset)
        pins &= static_cast<uint8_t>(~w->reset_in);
    return pins;
}

std::string_view cable_name(CableType type)
{
    switch (type) {
    case CableType::xe1541:
        return "XE1541";
    case CableType::xa1541:
        return "XA1541";
    case CableType::xm1541:
        return "XM1541";
    case CableType::none:
        break;
    }
    return "none";
}

}  // namespace sim
