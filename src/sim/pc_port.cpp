#include "sim/pc_port.h"

namespace sim {

ParallelPort::ParallelPort(uint16_t base, bool ecp, int ecr_mode)
    : base_(base),
      ecp_(ecp),
      // Power-on value of common chips: the mode, nErrIntrEn and serviceIntr set.
      ecr_(static_cast<uint8_t>(((ecr_mode & 7) << 5) | 0x14))
{
}

bool ParallelPort::drives_data() const
{
    if (ecp_ && ecr_mode() == 0) return true;
    return (control_ & DIRECTION_IN) == 0;
}

uint8_t ParallelPort::read(uint16_t port, uint8_t data_pins, uint8_t status_pins) const
{
    switch (port - base_) {
    case 0:
        return data_pins;
    case 1:
        return static_cast<uint8_t>(((status_pins ^ 0x80) & 0xF8) | 0x07);
    case 2:
        return static_cast<uint8_t>(control_ | 0xC0);
    case ECR_OFFSET:
        if (ecp_) return static_cast<uint8_t>(ecr_ | 0x01);  // FIFO empty, not full
        break;
    default:
        break;
    }
    return 0xFF;  // EPP and ECP FIFO/configuration registers are not modelled
}

void ParallelPort::write(uint16_t port, uint8_t value)
{
    switch (port - base_) {
    case 0:
        data_ = value;
        break;
    case 2:
        control_ = value;
        break;
    case ECR_OFFSET:
        if (ecp_) ecr_ = static_cast<uint8_t>(value & 0xFC);
        break;
    default:
        break;
    }
}

}  // namespace sim
