/*
 * Gives each cable type its pin masks and its printable name. Cable looks the masks up once, when
 * constructed.
 */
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
    // Reached by `none`: without wiring, Cable::pulls() pulls no line and status_pins() reads
    // 0xF8, all pins high.
    return std::nullopt;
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
