// The hardware backend for Linux on x86: the PC's real parallel ports.
//
//  - Ports: either granted with ioperm at start-up (each port's three
//    registers, its ECR, the busy-wait port 0x340), then plain inb/outb; or
//    claimed through the kernel's ppdev driver (/dev/parportN), which needs no
//    root (ppdev.h). Without ioperm but with a /dev/parport device, ppdev is
//    chosen by itself. A refusal ends the start-up with a message before
//    anything is written to a port.
//  - Real-time mode (realtime.h) is entered when the machine is made, before
//    the calibration and the first bus operation, and held until it goes (at
//    exit): entering it takes several system calls, too slow for the moment
//    a talker starts sending or a track stream begins. disable()/enable()
//    therefore have nothing left to do.
//  - clock(): the monotonic clock in milliseconds since start-up; delay(): a
//    sleep on the monotonic clock.
//  - dosmemget(): the BIOS data area synthesised from the port table.
#pragma once

#include "platform/linux/port_access.h"
#include "platform/linux/port_registers.h"
#include "platform/linux/port_table.h"
#include "platform/linux/ppdev.h"
#include "platform/linux/realtime.h"
#include "platform/platform.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_hw {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual int64_t now_ns() = 0;
    // Returns once now_ns() >= deadline (signals do not cut the sleep short).
    virtual void sleep_until_ns(int64_t deadline) = 0;
};

std::unique_ptr<MonotonicClock> make_system_clock();

// Everything the backend takes from the system; tests pass fakes.
struct LinuxSystem {
    std::unique_ptr<PortIo> io;
    std::unique_ptr<PpdevIo> ppdev;
    std::unique_ptr<MonotonicClock> clock;
    std::unique_ptr<RealtimeOps> realtime;
    std::string root = "/";       // where /proc, /sys and /dev/mem are
    std::FILE* notices = stderr;  // one-time warnings (real-time mode, a port's limits)
};

LinuxSystem real_linux_system();

class LinuxMachine final : public Machine {
public:
    static constexpr long TICKS_PER_SEC = 1000;

    // `registers` reach the ports of `table`, which are granted or claimed
    // already. Enters real-time mode.
    LinuxMachine(PortTable table, std::unique_ptr<PortRegisters> registers, LinuxSystem system);

    uint8_t inportb(uint16_t port) override { return registers_->in(port); }
    void outportb(uint16_t port, uint8_t value) override { registers_->out(port, value); }
    void disable() override {}
    void enable() override {}
    long clock() override;
    long clocks_per_sec() const override { return TICKS_PER_SEC; }
    void delay(unsigned ms) override;
    void dosmemget(uint32_t linear, std::size_t count, uint8_t* out) override;

    const PortTable& port_table() const { return table_; }
    const RealtimeSection& realtime() const { return realtime_; }

private:
    PortTable table_;
    LinuxSystem system_;
    // Declared after system_, whose port objects the registers may use.
    std::unique_ptr<PortRegisters> registers_;
    RealtimeSection realtime_;
    int64_t origin_ns_;
};

// Finds the ports (see discover_ports) and obtains direct access to them. On
// refusal returns nullptr and a message in `error` naming the cause and the
// fix; nothing has been written to any port then.
std::unique_ptr<LinuxMachine> make_linux_machine(const std::vector<ParallelPort>& lpt_option, LinuxSystem system,
                                                 std::string& error);

// Claims the devices through ppdev (see ppdev.h). nullptr with a one-line
// message when a device is missing, not allowed, busy or not a parallel port.
std::unique_ptr<LinuxMachine> make_ppdev_machine(const std::vector<std::string>& devices, LinuxSystem system,
                                                 std::string& error);

// What the command line says about the hardware ports.
struct HardwareOptions {
    std::vector<ParallelPort> lpt;                  // --lpt (empty: not given)
    std::optional<std::vector<std::string>> ppdev;  // --ppdev; an empty list: every /dev/parportN
};

// The backend the options ask for: ppdev when --ppdev is given; else direct
// access, and when ioperm is refused without --lpt but a /dev/parport device
// exists, ppdev on every such device.
std::unique_ptr<LinuxMachine> make_hardware_machine(const HardwareOptions& options, LinuxSystem system,
                                                    std::string& error);

// The same with the real system.
std::unique_ptr<Machine> make_hardware_machine(const HardwareOptions& options, std::string& error);

}  // namespace platform::linux_hw
