#include "sim/iec_bus.h"

#include "sim/drive.h"

namespace sim {

IecLines IecBus::drive_pulls() const
{
    if (!drive_) return {};
    return {.atn = false, .clk = drive_->pulls_clk(), .data = drive_->pulls_data(), .reset = false};
}

IecLines IecBus::levels() const
{
    const IecLines d = drive_pulls();
    return {.atn = pc_.atn, .clk = pc_.clk || d.clk, .data = pc_.data || d.data, .reset = pc_.reset};
}

void IecBus::sync_drive() const
{
    if (!drive_) return;
    drive_->set_bus_lines(pc_.atn, pc_.clk, pc_.data, pc_.reset);
}

}  // namespace sim
