// The hardware backend for DOS: the PC's real parallel ports under DJGPP, as
// the program was first made for.
//
//  - Ports: inportb/outportb on every port, the ECR at base+0x402 included, and
//    port 0x340 read as the busy-wait unit (nothing decodes it on a PC).
//  - disable()/enable(): the processor's interrupt flag (cli/sti), so the
//    stream transfers run with nothing in between.
//  - clock(): the C library's clock, 91 units per second from the BIOS timer;
//    delay(): the BIOS wait.
//  - dosmemget(): conventional memory itself, so the port table is the BIOS's
//    own (0x0408 and the equipment byte 0x0411). NB: a BIOS may count more
//    parallel ports in the equipment byte than its table lists (DOSBox counts
//    three and lists one). A zero entry is no port, and probing it would write
//    the DMA controller at 0x0000-0x0002, so the count is read as the number of
//    leading non-zero entries when that is smaller.
//  - Ctrl-C and Ctrl-Break raise the interrupt signal, which the program's
//    handler turns into a drive reset once a drive was opened.
#pragma once

#include <memory>

#include "platform/dos/dos_system.h"
#include "platform/platform.h"

namespace platform::dos {

class DosMachine final : public Machine {
public:
    static constexpr long TICKS_PER_SEC = 91;

    explicit DosMachine(DosSystem& system);

    uint8_t inportb(uint16_t port) override { return system_.inportb(port); }
    void outportb(uint16_t port, uint8_t value) override { system_.outportb(port, value); }
    void disable() override { system_.disable(); }
    void enable() override { system_.enable(); }
    long clock() override { return system_.clock(); }
    long clocks_per_sec() const override { return TICKS_PER_SEC; }
    void delay(unsigned ms) override { system_.delay(ms); }
    void dosmemget(uint32_t linear, std::size_t count, uint8_t* out) override;

private:
    uint8_t equipment_byte();

    DosSystem& system_;
};

// The backend on the real PC (DJGPP builds only).
std::unique_ptr<Machine> make_dos_machine();

}  // namespace platform::dos
