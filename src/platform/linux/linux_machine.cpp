/*
 * Builds the machine object through which the program reaches the parallel ports, the time and the
 * BIOS data area. make_hardware_machine picks a route and moves the LinuxSystem bundle on to
 * make_linux_machine (ioperm) or make_ppdev_machine (kernel driver). Each of those obtains its
 * ports, builds a PortTable with a matching PortRegisters, and constructs LinuxMachine last,
 * because that constructor enters real-time mode. From then on port accesses go to the registers
 * object, while dosmemget answers from the table.
 */
#include "platform/linux/linux_machine.h"

#include <bitset>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include <unistd.h>

namespace platform::linux_hw {
namespace {

constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kNsPerTick = kNsPerSec / LinuxMachine::TICKS_PER_SEC;

class SystemClock final : public MonotonicClock {
public:
    int64_t now_ns() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
    }
    void sleep_until_ns(int64_t deadline) override
    {
        timespec ts{};
        // An example: a deadline of 2,500,000,000 ns becomes tv_sec 2 and tv_nsec 500,000,000,
        // which keeps tv_nsec below one second as the call demands.
        ts.tv_sec = static_cast<time_t>(deadline / kNsPerSec);
        ts.tv_nsec = static_cast<long>(deadline % kNsPerSec);
        // An absolute deadline, so a signal only resumes the same sleep.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
    }
};

std::string read_text(const std::filesystem::path& file)
{
    // A file that cannot be opened gives an empty string, since the stream iterator is then at its
    // end from the start. refuse() relies on this where the kernel has no lockdown file.
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string program_path()
{
    char buf[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length. A
    // failure (-1) gives an empty string, for which port_access_error puts in the plain command
    // name.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Registers of a port the program touches: data, status, control.
constexpr unsigned kPortRegisters = 3;

}  // namespace

std::unique_ptr<MonotonicClock> make_system_clock() { return std::make_unique<SystemClock>(); }

LinuxSystem real_linux_system()
{
    LinuxSystem system;
    system.io = make_system_port_io();
    system.ppdev = make_system_ppdev_io();
    system.clock = make_system_clock();
    system.realtime = make_system_realtime_ops();
    return system;
}

// Initialisers run in the order of the member declarations, so system_ is filled before realtime_
// and origin_ns_ read it. They must use system_, not the parameter, whose pointers are null after
// the move.
LinuxMachine::LinuxMachine(PortTable table, std::unique_ptr<PortRegisters> registers, LinuxSystem system)
    : table_(std::move(table)),
      system_(std::move(system)),
      registers_(std::move(registers)),
      realtime_(*system_.realtime, system_.notices),
      origin_ns_(system_.clock->now_ns())
{
    // Held for the whole run: the section is left when the machine goes.
    realtime_.enter();
}

// Whole ticks only, rounded down: 1,999,999 ns after construction is still tick 1.
long LinuxMachine::clock() { return static_cast<long>((system_.clock->now_ns() - origin_ns_) / kNsPerTick); }

void LinuxMachine::delay(unsigned ms)
{
    // The cast comes before the multiplication because 5000 ms is already 5,000,000,000 ns, more
    // than 32 bits hold.
    system_.clock->sleep_until_ns(system_.clock->now_ns() + static_cast<int64_t>(ms) * 1'000'000);
}

void LinuxMachine::dosmemget(uint32_t linear, std::size_t count, uint8_t* out)
{
    for (std::size_t i = 0; i < count; ++i) out[i] = bios_data_byte(table_.ports, static_cast<uint32_t>(linear + i));
}

std::unique_ptr<LinuxMachine> make_linux_machine(const std::vector<ParallelPort>& lpt_option, LinuxSystem system,
                                                 std::string& error)
{
    PortIo& io = *system.io;
    std::vector<std::pair<uint16_t, unsigned>> grants;
    // Takes back the grants made so far, then gathers what the message needs. It returns nullptr
    // itself, so a caller can refuse and leave in one statement.
    auto refuse = [&](int err) {
        for (const auto& [first, count] : grants) io.revoke(first, count);
        const std::string lockdown = read_text(std::filesystem::path(system.root) / "sys/kernel/security/lockdown");
        error = port_access_error(err, io.has_rawio_capability(), lockdown, program_path());
        return nullptr;
    };
    auto grant = [&](uint16_t first, unsigned count) {
        const int err = io.grant(first, count);
        // Only successful grants are recorded; this list drives both the undo in refuse() and the
        // bitset of permitted ports below.
        if (err == 0) grants.emplace_back(first, count);
        return err;
    };

    // The delay port first: it tells whether port access works at all before
    // anything else (the BIOS data area included) is looked at.
    if (const int err = grant(DELAY_PORT, 1)) return refuse(err);

    // Finding no port is not a refusal: the loop below does nothing and the machine is made with
    // an empty table.
    PortTable table = discover_ports(lpt_option, system.root);
    for (ParallelPort& port : table.ports) {
        if (const int err = grant(port.base, kPortRegisters)) return refuse(err);
        // A port is usable without its ECR: the detection then takes it for a
        // standard port.
        if (port.ecr != 0 && grant(port.ecr, 1) != 0) port.ecr = 0;
    }

    // The bitset also holds DELAY_PORT, so busy-wait reads really reach the hardware. A base of
    // 0x378 with three registers sets 0x378 to 0x37A, and the upper bound keeps the index inside
    // the set.
    std::bitset<0x10000> granted;
    for (const auto& [first, count] : grants)
        for (unsigned i = 0; i < count && first + i <= 0xFFFF; ++i) granted.set(first + i);
    // This must precede the moves below, as it reads table.ports. The reference to io stays good
    // afterwards: moving the system hands over the pointer, not the PortIo object it owns.
    auto registers = std::make_unique<IopermRegisters>(io, table.ports, granted);
    return std::make_unique<LinuxMachine>(std::move(table), std::move(registers), std::move(system));
}

std::unique_ptr<LinuxMachine> make_ppdev_machine(const std::vector<std::string>& devices, LinuxSystem system,
                                                 std::string& error)
{
    if (devices.empty()) {
        error = "no /dev/parport device: load the kernel's ppdev driver (sudo modprobe ppdev)";
        return nullptr;
    }
    std::vector<std::unique_ptr<PpdevPort>> ports;
    for (const std::string& device : devices) {
        // Ports claimed before a refusal are released again on return.
        auto port = PpdevPort::open(*system.ppdev, device, system.notices, error);
        if (!port) return nullptr;
        ports.push_back(std::move(port));
    }
    const std::vector<uint16_t> bases = ppdev_bases(devices, system.root);
    PortTable table;
    table.source = PortSource::Ppdev;
    // An ecr of 0 marks each of these ports as having no known ECR address.
    for (const uint16_t base : bases) table.ports.push_back({base, 0});
    auto registers = std::make_unique<PpdevRegisters>(std::move(ports), bases);
    return std::make_unique<LinuxMachine>(std::move(table), std::move(registers), std::move(system));
}

std::unique_ptr<LinuxMachine> make_hardware_machine(const HardwareOptions& options, LinuxSystem system,
                                                    std::string& error)
{
    if (options.ppdev) {
        if (!options.lpt.empty()) {
            error = "--lpt and --ppdev cannot be combined: --lpt names I/O addresses for direct access";
            return nullptr;
        }
        // An option that is present but empty means every device found; an absent option never
        // gets here.
        const std::vector<std::string> devices = options.ppdev->empty() ? ppdev_devices(system.root) : *options.ppdev;
        return make_ppdev_machine(devices, std::move(system), error);
    }
    // A refused ioperm touches nothing, so the system can be tried again with ppdev.
    PortIo& io = *system.io;
    // This grant is a probe. When it fails with --lpt given, or with no ppdev device present,
    // control falls through to make_linux_machine, which asks again and words the refusal.
    if (const int err = io.grant(DELAY_PORT, 1); err != 0 && options.lpt.empty()) {
        if (const std::vector<std::string> devices = ppdev_devices(system.root); !devices.empty())
            return make_ppdev_machine(devices, std::move(system), error);
    } else if (err == 0) {
        // The probe's grant is given back because make_linux_machine makes and records its own.
        io.revoke(DELAY_PORT, 1);
    }
    return make_linux_machine(options.lpt, std::move(system), error);
}

std::unique_ptr<Machine> make_hardware_machine(const HardwareOptions& options, std::string& error)
{
    return make_hardware_machine(options, real_linux_system(), error);
}

}  // namespace platform::linux_hw
