// The simulated PC: one to three parallel ports, the X1541-family cable and the
// parallel cable on one of them, and the simulated drive, all in one virtual
// clock of microseconds that the drive shares (one drive cycle = 1 µs).
//
// Time rules:
//  - every inportb/outportb costs 1 µs; the clock advances first, the drive runs
//    up to the new time, then the access takes effect (a read sees the drive as it
//    is at that moment, a write reaches the drive from then on);
//  - port 0x340 (the busy-wait port) reads 0xFF, like every port nothing decodes;
//  - clock() is 91 ticks per virtual second; delay(ms) lets ms * 1000 µs pass with
//    the drive running;
//  - disable()/enable() cost nothing and are recorded.
// Nothing depends on the wall clock: the same configuration and the same accesses
// give the same results.
//
// Data lines: each of the eight lines is low when any side drives it low (the PC
// when its data lines are outputs, the drive where its direction bits are set)
// and high when nobody drives it (pull-ups). A stuck line is low on both sides.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/cable.h"
#include "sim/drive.h"
#include "sim/iec_bus.h"
#include "sim/pc_port.h"

namespace sim {

class Firmware;

inline constexpr std::array<uint16_t, 3> STANDARD_PORT_BASES = {0x378, 0x278, 0x3BC};  // BIOS order
inline constexpr uint16_t DELAY_PORT = 0x340;
inline constexpr long PC_CLOCKS_PER_SEC = 91;

struct MachineConfig {
    int port_count = 1;                   // 1..3, bases from STANDARD_PORT_BASES
    bool ecp = false;                     // all ports are ECP ports ...
    int ecr_mode = 0;                     // ... with this ECR mode at power-on (0..7)
    CableType cable = CableType::xe1541;  // serial cable on the drive's port
    bool drive_present = true;            // false: nothing on any port
    int drive_port = 0;                   // port index of both cables
    std::optional<int> parallel_port;     // the parallel cable on another port
    DriveModel model = DriveModel::d1541;
    int device = 8;                     // bus address (jumpers), 8..11
    std::shared_ptr<DiskSurface> disk;  // nullptr: no disk in the drive
    double rpm = 300.0;
    Realism realism;  // a real drive's imperfections; Realism::ideal() for none

    // Faults.
    std::optional<int> stuck_data_line;        // 0..7: always low ...
    uint64_t stuck_data_from = 0;              // ... from this virtual µs on
    double noise_rate = 0.0;                   // chance per data-register read of one flipped bit
    uint64_t noise_seed = 0x4B4F525641544800;  // PRNG seed of the noise
    std::optional<uint64_t> remove_disk_at;    // virtual µs
    // What hangs on the serial cables of the ports (index = port). A device there
    // only answers ATN by pulling DATA, as every device on the bus does (enough
    // for the detection; the drive's own port has the whole drive). A line held
    // low reads asserted on that port whatever anybody drives.
    struct PortBus {
        bool atn_responder = false;  // another drive on a port other than the drive's
        bool data_stuck_low = false;
        bool reset_stuck_low = false;
    };
    std::array<PortBus, 3> port_bus{};
};

// One I/O access as the observer sees it.
struct PortAccess {
    uint64_t time;  // virtual µs at which it took effect
    uint16_t port;
    uint8_t value;  // written, or read
    bool write;
    bool interrupts_enabled;
};

class SimMachine final : public platform::Machine {
public:
    struct Counters {
        uint64_t port_accesses = 0;
        uint64_t accesses_interrupts_off = 0;
        uint64_t delay_port_reads = 0;
        uint64_t delays_interrupts_off = 0;  // delay() while interrupts were disabled
        uint64_t disables = 0;
        uint64_t enables = 0;
    };
    using Observer = std::function<void(const PortAccess&)>;

    explicit SimMachine(MachineConfig config);
    ~SimMachine() override;
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    // platform::Machine
    uint8_t inportb(uint16_t port) override;
    void outportb(uint16_t port, uint8_t value) override;
    void disable() override;
    void enable() override;
    long clock() override;
    long clocks_per_sec() const override { return PC_CLOCKS_PER_SEC; }
    void delay(unsigned ms) override;
    void dosmemget(uint32_t linear, std::size_t count, uint8_t* out) override;

    uint64_t now() const { return now_; }
    double seconds() const { return static_cast<double>(now_) / 1e6; }
    // Lets `us` of virtual time pass, the drive running.
    void advance(uint64_t us);

    const MachineConfig& config() const { return config_; }
    Drive* drive() { return drive_.get(); }  // nullptr without a drive
    Firmware* firmware() { return firmware_.get(); }
    const IecBus& bus() const { return bus_; }
    int port_count() const { return static_cast<int>(ports_.size()); }
    const ParallelPort& port(int index) const { return ports_.at(static_cast<std::size_t>(index)); }
    bool disk_removed() const { return disk_removed_; }

    bool interrupts_enabled() const { return interrupts_enabled_; }
    const Counters& counters() const { return counters_; }
    // Called on every port access (0x340 included); empty to remove.
    void set_observer(Observer observer) { observer_ = std::move(observer); }

    // Where accesses the simulation does not model are reported, once per
    // address (default: standard error).
    void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

    // What the two sides see on the eight data lines of port `index` now.
    uint8_t data_lines(int index) const;

private:
    void step_access();
    void run_drive(uint64_t to);
    ParallelPort* find_port(uint16_t port, int& index);
    void update_iec();
    void update_parallel();
    uint8_t stuck_mask() const;
    uint8_t status_pins(int index) const;
    uint8_t pc_data_drive(int index) const;
    uint64_t next_random();
    void record(uint16_t port, uint8_t value, bool write);
    void unmodelled(const ParallelPort& p, uint16_t port);

    MachineConfig config_;
    Cable cable_;
    std::vector<ParallelPort> ports_;
    int iec_port_ = -1;       // port index of the serial cable, -1 without a drive
    int parallel_port_ = -1;  // port index of the parallel cable
    std::unique_ptr<Drive> drive_;
    IecBus bus_;
    std::unique_ptr<Firmware> firmware_;

    uint64_t now_ = 0;
    bool interrupts_enabled_ = true;
    bool disk_removed_ = false;
    bool line_stuck_ = false;  // the stuck data line has gone low
    uint64_t rng_;
    Counters counters_{};
    Observer observer_;
    std::function<void(const std::string&)> log_;
    std::vector<uint16_t> logged_;
};

}  // namespace sim
