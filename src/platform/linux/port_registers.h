// Where the program's port accesses go on Linux.
//
// The program addresses a port by its base: data at base, status at base+1,
// control at base+2, the ECP extended control register at base+0x402, and it
// busy-waits by reading the unused port 0x340. Two ways reach the hardware:
// direct I/O after an ioperm grant (IopermRegisters), or the kernel's ppdev
// driver (PpdevRegisters in ppdev.h). Both make an access outside the known
// registers read 0xFF and write nothing, as an address that decodes to nothing.
#pragma once

#include "platform/linux/port_access.h"
#include "platform/linux/port_table.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::linux_hw {

// Port read by the calibrated busy-wait.
inline constexpr uint16_t DELAY_PORT = 0x340;

class PortRegisters {
public:
    virtual ~PortRegisters() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};

// Direct access: inb/outb on the granted ports. The program's ECR accesses at
// base+0x402 go to the port's real ECR (a PCI card's second region), or, for a
// port without a known ECR, read 0xFF and are not written: the ECP test then
// fails cleanly and the port is used as a standard one.
class IopermRegisters final : public PortRegisters {
public:
    // `granted` lists every port the process may touch.
    IopermRegisters(PortIo& io, const std::vector<ParallelPort>& ports, std::bitset<0x10000> granted);
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

private:
    // The program's ECR address of a port (base+0x402, as its 16-bit
    // arithmetic gives it) and where that access really goes (0: nowhere).
    struct EcrRoute {
        uint16_t program_address;
        uint16_t real_address;
    };
    uint16_t route(uint16_t port) const;

    PortIo& io_;
    std::bitset<0x10000> granted_;
    std::vector<EcrRoute> ecr_routes_;
};

}  // namespace platform::linux_hw
