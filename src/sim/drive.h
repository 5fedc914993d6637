// A simulated Commodore 1541 or 1571: 6502 CPU, 2 KiB RAM, VIA1 (IEC port and the
// 1541's parallel port), VIA2 (drive control, GCR latch), the 1571's CIA parallel
// port, stepper, spindle motor and read/write electronics over a DiskSurface.
// Time is counted in drive cycles of 1 µs.
//
// The 1571 has two heads, one for each side of the disk, on the same carriage:
// both are at the stepper's halftrack. VIA1 port A, which the 1541 gives to the
// parallel cable, holds the 1571's own control lines there; of them the board
// models bit 2, the side select: while DDRA bit 2 is an output, 1 selects side 1
// (the upper head) and 0 side 0; as an input a pull-down holds the line, and the
// bit reads, at 0: side 0. A switch takes effect after HEAD_SWITCH_US (100 µs,
// sim/realism.h; at once on the ideal drive), while the head reads noise. The
// other port A bits (track 0 sensor, fast serial direction, clock select) are
// not modelled and float high. A 1541 has one head: it always reads side 0,
// whatever the disk holds on side 1.
//
// While no uploaded program runs, the firmware stand-in (sim/firmware.h) is in
// control: the CPU is parked and the stand-in drives VIA1's lines itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/cpu6502.h"
#include "sim/disk_surface.h"
#include "sim/realism.h"

namespace sim {

enum class DriveModel { d1541, d1571 };

// The ROM's interrupt vector ($FFFE/$FFFF) points here; the firmware stand-in
// models what runs there.
inline constexpr uint16_t ROM_IRQ_ENTRY = 0xFE67;

// What the drive drives towards the PC: VIA1 port B's outputs (the IEC lines)
// and the parallel port's latch and direction.
struct DriveOutputs {
    uint8_t iec = 0xFF;
    uint8_t parallel = 0xFF;
    uint8_t parallel_direction = 0;

    // DATA: the DATA out bit, or the hardware ATN acknowledge (ATN in XOR ATN ack).
    bool pulls_data(bool atn) const;
    bool pulls_clk() const;

    friend bool operator==(const DriveOutputs&, const DriveOutputs&) = default;
};

// A change of the outputs by the drive's CPU: the instruction that made it
// began at `cycle`; `before` is what the outputs were until then.
struct OutputChange {
    uint64_t cycle;
    DriveOutputs before;
};

class Drive {
public:
    // A realistic drive by default; Realism::ideal() for a perfect mechanism.
    explicit Drive(DriveModel model, const Realism& realism = Realism{});
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    DriveModel model() const;
    const Realism& realism() const;

    // Disk: nullptr = no disk in the drive (no flux reaches the head).
    void insert_disk(std::shared_ptr<DiskSurface> disk);
    std::shared_ptr<DiskSurface> disk() const;
    void set_rpm(double rpm);  // 300 by default

    // Time. run_until executes CPU (or the firmware stand-in) and electronics
    // up to the given cycle. The CPU runs whole instructions, so now() may end
    // up to 7 cycles past `cycle`; a later run_until to an earlier cycle does
    // nothing. Not re-entrant (do not call it from the handlers below).
    uint64_t now() const;
    // Returns true when the CPU runs code in RAM afterwards (cpu_running()).
    bool run_until(uint64_t cycle);
    // run_until(cycle), then the CPU runs on towards `limit` for as long as it
    // does not read what the PC drives (VIA1, the CIA), stays in RAM and does
    // not write to the disk. What it changes on the lines to the PC is logged in
    // output_changes(), for whoever looks at them before now(). Before anything
    // but the CPU acts on the drive (its lines, the disk, the firmware), call
    // rewind() with the time of that.
    bool run_ahead(uint64_t cycle, uint64_t limit);
    // When the CPU ran an instruction from `cycle` on ahead of the PC: the drive
    // goes back to where that run began and runs in step to `cycle`, so that it
    // is as run_until(cycle) would have left it. Returns true when it did.
    bool rewind(uint64_t cycle);
    // The changes of outputs() made by the CPU since the log was last cleared,
    // in order.
    const std::vector<OutputChange>& output_changes() const;
    void clear_output_changes();
    DriveOutputs outputs() const;
    // Writes to VIA1 and the CIA so far, by the CPU, poke() or the DOS set-up:
    // while it stays the same, the lines to the PC are as they were.
    uint64_t line_writes() const { return line_writes_; }

    // IEC bus as seen by the drive; true = line asserted (low). The caller
    // computes the wired-AND of both sides.
    void set_bus_lines(bool atn, bool clk, bool data, bool reset);
    bool pulls_data() const;  // DATA out bit, or hardware ATN acknowledge (ATN in XOR ATN ack)
    bool pulls_clk() const;

    // Parallel cable at the drive's parallel port (VIA1 port A on the 1541, CIA
    // port B on the 1571).
    uint8_t parallel_output() const;        // output latch
    uint8_t parallel_direction() const;     // DDR: 1 bits drive the line
    void set_parallel_input(uint8_t pins);  // levels of the lines as the drive sees them

    // Device-number jumpers (VIA1 port B bits 5-6): 8..11, 8 by default.
    void set_device_number(int device);
    int device_number() const;
    // The RESET line (set_bus_lines) resets VIA1, VIA2 and the CIA to the state the
    // firmware's start-up leaves, and parks the CPU, when it is asserted; this
    // handler is called when it is released again.
    void set_reset_handler(std::function<void()> handler);

    // The I/O set-up of the DOS's start-up, which power-on and reset also give
    // (and which the firmware stand-in repeats where the DOS does):
    //   VIA1: DDRB $1A (bit 1 DATA out, 3 CLK out, 4 ATN acknowledge), port B $00
    //         (lines released), PCR $01 (CA1 flags ATN being asserted), IER $82
    //         (the ATN interrupt), DDRA $00 (the parallel lines inputs; ours).
    //   VIA2: DDRB $6F (stepper, motor, LED, bit rate out; write protect, SYNC
    //         in), port B with motor and LED off (stepper phase and bit rate
    //         kept), DDRA $00 and PCR $EE (read mode, byte-ready sets V), ACR $41
    //         (timer 1 free-running; port A latched on byte-ready: without the
    //         latch port A shows the read shift register as it shifts), timer 1
    //         from $3A00 (the controller interrupt every 14,848 cycles), IER $C0.
    //   CIA (1571): reset state.
    void set_dos_io();

    // CPU and memory.
    Cpu6502& cpu();
    uint8_t* ram();               // 0x800 bytes
    uint8_t peek(uint16_t addr);  // bus read without side effects where possible
    void poke(uint16_t addr, uint8_t v);

    // Control handover between the firmware stand-in and code in RAM.
    bool cpu_running() const;     // true while the CPU executes RAM code
    void start_cpu(uint16_t pc);  // "M-E": run the CPU from pc
    void park_cpu();              // back to the stand-in
    // Called when the CPU's PC reaches an address of the ROM ($C000-$FFFF); the
    // handler returns true when it took over (the CPU is then parked or moved).
    void set_rom_trap(std::function<bool(uint16_t pc)> handler);
    // Called every run_until slice [from, to) while the CPU is parked; during the
    // call now() is `from` until the handler moves it on with pass_time, so what
    // the handler does takes effect at the time it has reached (a start_cpu()
    // there starts the CPU then). After the call now() is `to`.
    void set_firmware_tick(std::function<void(uint64_t from, uint64_t to)> tick);
    // Within the firmware tick: the drive's clock moves on to `cycle` (never back).
    void pass_time(uint64_t cycle);

    // Mechanics.
    // Where the head is, or is going to (the stepper's halftrack).
    int head_halftrack() const;
    int head_side() const;                   // 0 or 1: the side the selected head is on (the 1541's: 0)
    void set_head_halftrack(int halftrack);  // 0..84, at once (tests; the ideal "I0")
    double spindle_speed() const;            // fraction of the set speed: 1 when spun up
    bool motor_on() const;
    bool led_on() const;
    int bit_rate() const;     // density code 0..3 selected by VIA2 port B bits 5-6
    bool write_mode() const;  // VIA2 CB2 low: the write electronics drive the head

    // Seed of the noise read in weak regions and unrecorded stretches
    // (deterministic per seed; the realism's seed sets it too).
    void set_noise_seed(uint64_t seed);
    // Where accesses the simulation does not model are reported, once each
    // (default: standard error).
    void set_log(std::function<void(const std::string&)> log);

    // What the drive did, for tests.
    struct Stats {
        uint64_t byte_ready = 0;     // byte-ready signals
        uint64_t so_edges = 0;       // SO edges delivered to the CPU
        uint64_t steps = 0;          // stepper phase changes
        uint64_t bytes_written = 0;  // byte boundaries passed in write mode
        uint64_t rom_traps = 0;      // times the CPU's PC reached the ROM area
    };
    const Stats& stats() const;

    class Impl;

private:
    uint64_t line_writes_ = 0;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
