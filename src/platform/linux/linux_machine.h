// The hardware backend for Linux on x86: the PC's real parallel ports.
//
//  - Ports: granted with ioperm at start-up (each port's three registers, its
//    ECR, the busy-wait port 0x340), then plain inb/outb. A refused grant ends
//    the start-up with a message before anything is written to a port.
//  - The program's ECR accesses at base+0x402 go to the port's real ECR (a PCI
//    card's second region), or, for a port without a known ECR, read 0xFF and
//    are not written: the ECP test then fails cleanly and the port is used as
//    a standard one. Any other port that was not granted behaves the same way.
//  - disable()/enable(): the real-time section (realtime.h).
//  - clock(): the monotonic clock in milliseconds since start-up; delay(): a
//    sleep on the monotonic clock.
//  - dosmemget(): the BIOS data area synthesised from the port table.
#pragma once

#include "platform/linux/port_access.h"
#include "platform/linux/port_table.h"
#include "platform/linux/realtime.h"
#include "platform/platform.h"

#include <bitset>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace platform::linux_hw {

// Port read by the calibrated busy-wait.
inline constexpr uint16_t DELAY_PORT = 0x340;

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
    std::unique_ptr<MonotonicClock> clock;
    std::unique_ptr<RealtimeOps> realtime;
    std::string root = "/";       // where /proc, /sys and /dev/mem are
    std::FILE* notices = stderr;  // the one-time real-time warning
};

LinuxSystem real_linux_system();

class LinuxMachine final : public Machine {
public:
    static constexpr long TICKS_PER_SEC = 1000;

    // `ports` are granted already; `granted` lists every port the process may touch.
    LinuxMachine(PortTable table, std::bitset<0x10000> granted, LinuxSystem system);

    uint8_t inportb(uint16_t port) override;
    void outportb(uint16_t port, uint8_t value) override;
    void disable() override { realtime_.enter(); }
    void enable() override { realtime_.leave(); }
    long clock() override;
    long clocks_per_sec() const override { return TICKS_PER_SEC; }
    void delay(unsigned ms) override;
    void dosmemget(uint32_t linear, std::size_t count, uint8_t* out) override;

    const PortTable& port_table() const { return table_; }
    const RealtimeSection& realtime() const { return realtime_; }

private:
    // The program's ECR address of port i (base+0x402, as its 16-bit arithmetic
    // gives it) and where that access really goes (0: nowhere).
    struct EcrRoute {
        uint16_t program_address;
        uint16_t real_address;
    };
    const EcrRoute* ecr_route(uint16_t port) const;

    PortTable table_;
    std::bitset<0x10000> granted_;
    std::vector<EcrRoute> ecr_routes_;
    LinuxSystem system_;
    RealtimeSection realtime_;
    int64_t origin_ns_;
};

// Finds the ports (see discover_ports) and obtains access to them. On refusal
// returns nullptr and a message in `error` naming the cause and the fix;
// nothing has been written to any port then.
std::unique_ptr<LinuxMachine> make_linux_machine(const std::vector<ParallelPort>& lpt_option, LinuxSystem system,
                                                 std::string& error);

// The same with the real system.
std::unique_ptr<Machine> make_linux_machine(const std::vector<ParallelPort>& lpt_option, std::string& error);

}  // namespace platform::linux_hw
