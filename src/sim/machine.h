// The simulated PC: one to three parallel ports, the X1541-family cable and the
// parallel cable on one of them, and the simulated drive, all in one virtual
// clock of microseconds that the drive shares (one drive cycle = 1 µs).
//
// Time rules:
//  - every inportb/outportb costs 1 µs; the clock advances first, the drive runs
//    up to the new time, then the access takes effect (a read sees the drive as it
//    is at that moment, a write reaches the drive from then on);
//  - port 0x340 (the busy-wait port) reads 0xFF, like every port nothing decodes;
//    inportb_repeat on it is exactly that many reads, done in one go;
//  - with stalls configured, the PC freezes now and then for a while, as a system-
//    management interrupt freezes a real one: an access it hits takes that much
//    longer, a delay() it falls into only when it outlasts the delay;
//  - clock() is 91 ticks per virtual second; delay(ms) lets ms * 1000 µs pass with
//    the drive running;
//  - disable()/enable() cost nothing and are recorded;
//  - the drive's CPU may run ahead of the PC for as long as it reads nothing the
//    PC drives; the PC sees what it does at the times it does it, and when the PC
//    changes a line in the meantime the drive is taken back and run in step to
//    that moment: the results are those of running both in step.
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
// A typical system-management interrupt on a PC of the parallel-port era.
inline constexpr uint64_t DEFAULT_STALL_US = 300;
inline constexpr double MAX_STALL_RATE = 100000.0;  // per virtual second
inline constexpr uint64_t MAX_STALL_US = 1'000'000;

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
    // From this virtual µs on the drive is dead, as when it loses power: its CPU
    // and electronics stop, it pulls no line, and a bus reset does not wake it.
    std::optional<uint64_t> hang_at;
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
    // PC stalls: on average `stall_rate` per second of virtual time (0: none), at
    // random moments drawn from the noise seed, each `stall_us` long.
    double stall_rate = 0.0;
    uint64_t stall_us = DEFAULT_STALL_US;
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
        uint64_t stalls = 0;  // PC stalls that took time from an access or a delay
        uint64_t drive_rewinds = 0;  // times the PC acted on a drive whose CPU had run ahead of it
    };
    using Observer = std::function<void(const PortAccess&)>;

    explicit SimMachine(MachineConfig config);
    ~SimMachine() override;
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    // platform::Machine
    uint8_t inportb(uint16_t port) override;
    void inportb_repeat(uint16_t port, unsigned long count) override;
    unsigned long inportb_until(uint16_t port, uint8_t mask, uint8_t match, unsigned long count) override;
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
    // Whoever takes the drive or the stand-in may change them between two
    // accesses: from then on the status register is computed at every read and
    // the drive runs in step with the PC.
    Drive* drive()  // nullptr without a drive
    {
        share_drive();
        return drive_.get();
    }
    Firmware* firmware()
    {
        share_drive();
        return firmware_.get();
    }
    // The drive's pulls as of its own time, which may be ahead of now().
    const IecBus& bus() const { return bus_; }
    int port_count() const { return static_cast<int>(ports_.size()); }
    const ParallelPort& port(int index) const { return ports_.at(static_cast<std::size_t>(index)); }
    bool disk_removed() const { return disk_removed_; }
    bool drive_dead() const { return drive_dead_; }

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
    static constexpr uint64_t NEVER = ~uint64_t{0};

    void step_access();
    [[gnu::noinline]] uint64_t stalled_access_end(uint64_t start);
    [[gnu::noinline]] void run_drive(uint64_t to);
    void apply_faults(uint64_t to);
    void plan_faults();
    void update_horizon();
    void rewind_drive();
    void share_drive();
    void reveal_changes(uint64_t to);
    DriveOutputs visible_outputs() const;
    unsigned drive_pull_bits() const;
    [[gnu::noinline]] uint8_t read_register(uint16_t port);
    uint8_t read_data(int index);
    ParallelPort* find_port(uint16_t port, int& index);
    void update_iec();
    void update_parallel();
    uint8_t stuck_mask() const;
    uint8_t status_pins(int index) const;
    uint8_t status_pins(int index, IecLines levels) const;
    uint8_t pc_data_drive(int index) const;
    uint64_t next_random();
    uint64_t next_stall_gap();
    void record(uint16_t port, uint8_t value, bool write);
    [[gnu::noinline]] void notify(uint16_t port, uint8_t value, bool write);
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
    bool drive_dead_ = false;
    bool line_stuck_ = false;  // the stuck data line has gone low
    uint64_t rng_;
    uint64_t stall_rng_;
    uint64_t next_stall_ = NEVER;  // virtual µs of the next PC stall
    Counters counters_{};
    Observer observer_;
    std::function<void(const std::string&)> log_;
    std::vector<uint16_t> logged_;

    // The per-access path. The drive is run only when an access is past its
    // time (its CPU ends whole instructions beyond the access, or runs ahead),
    // or past the next output change it logged ahead of the PC. The status
    // register of the drive's port is a table of the four IEC levels, the PC's
    // pulls kept from its control writes; its value is kept while neither side
    // changes a line: until the PC writes that port, the drive's CPU writes
    // VIA1 or the CIA or an output change it logged comes due, or the stand-in
    // runs, and only while nobody else holds the drive.
    int status_port_ = -1;  // status register of the drive's port, -1 without a drive
    int data_port_ = -1;    // data register of the parallel cable's port
    std::array<uint8_t, 16> status_by_levels_{};
    unsigned pc_levels_ = 0;  // IecLines::bits() of the PC's pulls
    int status_ = -1;         // the status register while nothing changed, -1: to compute
    bool drive_shared_ = false;
    bool program_running_ = false;  // the drive's CPU ran at the end of its last run
    const Cpu6502* cpu_ = nullptr;
    uint64_t drive_now_ = 0;          // a lower bound of the drive's time
    std::size_t revealed_ = 0;        // the drive's output changes the PC sees
    uint64_t next_change_ = NEVER;    // start cycle of the first one it does not
    int parallel_pins_ = -1;          // what the drive's parallel port was last given
    uint64_t next_fault_ = NEVER;     // first virtual µs at which a timed fault is due
    uint64_t drive_horizon_ = NEVER;  // an access ending later runs the drive
};

}  // namespace sim
