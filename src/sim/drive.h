// A simulated Commodore 1541 or 1571: 6502 CPU, 2 KiB RAM, VIA1 (IEC port and the
// 1541's parallel port), VIA2 (drive control, GCR latch), the 1571's CIA parallel
// port, stepper, spindle motor and read/write electronics over a DiskSurface.
// Time is counted in drive cycles of 1 µs.
//
// While no uploaded program runs, the firmware stand-in (sim/firmware.h) is in
// control: the CPU is parked and the stand-in drives VIA1's lines itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sim/cpu6502.h"
#include "sim/disk_surface.h"

namespace sim {

enum class DriveModel { d1541, d1571 };

class Drive {
public:
    explicit Drive(DriveModel model);
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    DriveModel model() const;

    // Disk: nullptr = no disk in the drive (no flux reaches the head).
    void insert_disk(std::shared_ptr<DiskSurface> disk);
    std::shared_ptr<DiskSurface> disk() const;
    void set_rpm(double rpm);  // 300 by default

    // Time. run_until executes CPU (or the firmware stand-in) and electronics
    // up to the given cycle.
    uint64_t now() const;
    void run_until(uint64_t cycle);

    // IEC bus as seen by the drive; true = line asserted (low). The caller
    // computes the wired-AND of both sides.
    void set_bus_lines(bool atn, bool clk, bool data, bool reset);
    bool pulls_data() const;  // DATA out bit, or hardware ATN acknowledge (ATN in XOR ATN ack)
    bool pulls_clk() const;

    // Parallel cable at the drive's parallel port (VIA1 port A on the 1541, CIA
    // port B on the 1571).
    uint8_t parallel_output() const;     // output latch
    uint8_t parallel_direction() const;  // DDR: 1 bits drive the line
    void set_parallel_input(uint8_t pins);  // levels of the lines as the drive sees them

    // CPU and memory.
    Cpu6502& cpu();
    uint8_t* ram();                    // 0x800 bytes
    uint8_t peek(uint16_t addr);       // bus read without side effects where possible
    void poke(uint16_t addr, uint8_t v);

    // Control handover between the firmware stand-in and code in RAM.
    bool cpu_running() const;          // true while the CPU executes RAM code
    void start_cpu(uint16_t pc);       // "M-E": run the CPU from pc
    void park_cpu();                   // back to the stand-in
    // Called when the CPU's PC reaches an address of the ROM ($C000-$FFFF); the
    // handler returns true when it took over (the CPU is then parked or moved).
    void set_rom_trap(std::function<bool(uint16_t pc)> handler);
    // Called every run_until slice while the CPU is parked.
    void set_firmware_tick(std::function<void(uint64_t from, uint64_t to)> tick);

    // Mechanics.
    int head_halftrack() const;
    void set_head_halftrack(int halftrack);  // 0..84 (the firmware's "I0")
    bool motor_on() const;

    // What the drive did, for tests.
    struct Stats {
        uint64_t byte_ready = 0;   // byte-ready signals
        uint64_t so_edges = 0;     // SO edges delivered to the CPU
        uint64_t steps = 0;        // stepper phase changes
    };
    const Stats& stats() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
