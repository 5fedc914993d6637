/*
 * Pushes the PC's stored line pulls into the drive.
 */
#include "sim/iec_bus.h"

namespace sim {

void IecBus::sync_drive() const
{
    // Also null after disconnect().
    if (!drive_) return;
    drive_->set_bus_lines(pc_.atn, pc_.clk, pc_.data, pc_.reset);
}

}  // namespace sim
