/*
 * Redirects and filters the program's port accesses before they reach direct I/O: in and out both
 * ask route() for the real port, and a 0 from it keeps the access off the hardware.
 */
#include "platform/linux/port_registers.h"

namespace platform::linux_hw {

IopermRegisters::IopermRegisters(PortIo& io, const std::vector<ParallelPort>& ports, std::bitset<0x10000> granted)
    : io_(io), granted_(granted)
{
    // The sum is cut to 16 bits: base 0xfffc gives 0x3fe.
    for (const ParallelPort& port : ports)
        ecr_routes_.push_back({static_cast<uint16_t>(port.base + ECR_OFFSET), port.ecr});
}

uint16_t IopermRegisters::route(uint16_t port) const
{
    for (const EcrRoute& r : ecr_routes_) {
        if (r.program_address == port) {
            port = r.real_address;
            break;
        }
    }
    // The grant is checked after the redirection, so it is the real ECR address that must be
    // granted.
    return port != 0 && granted_[port] ? port : 0;
}

uint8_t IopermRegisters::in(uint16_t port)
{
    const uint16_t real = route(port);
    // Without a register there the lines float high.
    return real != 0 ? io_.in(real) : 0xFF;
}

void IopermRegisters::out(uint16_t port, uint8_t value)
{
    if (const uint16_t real = route(port); real != 0) io_.out(real, value);
}

}  // namespace platform::linux_hw
