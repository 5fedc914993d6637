#include "sim/drive.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "flux_helpers.h"
#include "sim/read_write_head.h"

using drivetest::repeat;
using drivetest::track_from_bytes;
using sim::DiskSurface;
using sim::Drive;
using sim::DriveModel;

namespace {

const std::vector<uint8_t> kData = {0x52, 0x55, 0xAA, 0x4B, 0x96, 0x69, 0x5A, 0xA5};

// The board's wiring and timing are tested on a perfect mechanism.
constexpr sim::Realism IDEAL = sim::Realism::ideal();

void load(Drive& d, uint16_t at, const std::vector<uint8_t>& code)
{
    for (std::size_t i = 0; i < code.size(); ++i) d.ram()[at + i] = code[i];
}

std::shared_ptr<DiskSurface> disk_with(sim::FluxTrack track, int halftrack = 36)
{
    auto disk = std::make_shared<DiskSurface>();
    disk->track(halftrack) = std::move(track);
    return disk;
}

// VIA1 port B against the IEC lines: inputs read 1 while asserted; DATA out and
// CLK out pull their lines; DATA is also pulled while ATN in XOR ATN acknowledge
// (the bit as driven: an input floats high).
TEST(Drive, IecPortPinsAndPulls)
{
    struct Case {
        bool atn, clk, data;
        uint8_t ddrb, orb;
        int device;
        uint8_t read;
        bool pulls_data, pulls_clk;
    } cases[] = {
        {false, false, false, 0x1A, 0x00, 8, 0x00, false, false},
        {false, false, true, 0x1A, 0x00, 8, 0x01, false, false},
        {false, true, false, 0x1A, 0x00, 8, 0x04, false, false},
        {true, false, false, 0x1A, 0x00, 8, 0x81, true, false},   // ATN, no acknowledge: hardware pulls DATA
        {true, false, false, 0x1A, 0x10, 8, 0x90, false, false},  // acknowledged
        {false, false, false, 0x1A, 0x10, 8, 0x11, true, false},  // acknowledge without ATN pulls too
        {false, false, false, 0x1A, 0x02, 8, 0x03, true, false},
        {false, false, false, 0x1A, 0x08, 8, 0x0C, false, true},
        {false, false, false, 0x1A, 0x0A, 8, 0x0F, true, true},
        {true, true, true, 0x1A, 0x1A, 8, 0x9F, true, true},
        {false, false, false, 0x00, 0x00, 8, 0x9F & 0x7F, true, true},  // all inputs: outputs float high and pull
        {false, false, false, 0x1A, 0x00, 9, 0x20, false, false},
        {false, false, false, 0x1A, 0x00, 11, 0x60, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "atn " << c.atn << " clk " << c.clk << " data " << c.data << " ddrb "
                                        << int(c.ddrb) << " orb " << int(c.orb) << " device " << c.device);
        Drive d(DriveModel::d1541, IDEAL);
        d.set_device_number(c.device);
        d.poke(0x1802, c.ddrb);
        d.poke(0x1800, c.orb);
        d.set_bus_lines(c.atn, c.clk, c.data, false);
        // Bits 1, 3, 4 read the latch where they are outputs; an input reads its pin.
        const uint8_t out_mask = 0x1A & c.ddrb;
        const uint8_t pins_expect = c.read;
        const uint8_t got = d.peek(0x1800);
        EXPECT_EQ(got & ~0x1A, pins_expect & ~0x1A);
        EXPECT_EQ(got & out_mask, c.orb & out_mask);
        EXPECT_EQ(d.pulls_data(), c.pulls_data);
        EXPECT_EQ(d.pulls_clk(), c.pulls_clk);
        // The mirror at $1BF0 is the same register.
        EXPECT_EQ(d.peek(0x1BF0), got);
    }
}

TEST(Drive, ParallelPortPerModel)
{
    for (auto model : {DriveModel::d1541, DriveModel::d1571}) {
        const bool is1541 = model == DriveModel::d1541;
        SCOPED_TRACE(is1541 ? "1541" : "1571");
        Drive d(model, IDEAL);
        const uint16_t data = is1541 ? 0x1801 : 0x4001;
        const uint16_t ddr = is1541 ? 0x1803 : 0x4003;
        d.poke(ddr, 0xFF);
        d.poke(data, 0xA5);
        EXPECT_EQ(d.parallel_direction(), 0xFF);
        EXPECT_EQ(d.parallel_output(), 0xA5);
        d.poke(ddr, 0x00);
        d.set_parallel_input(0x3C);
        EXPECT_EQ(d.peek(data), 0x3C);
        EXPECT_EQ(d.parallel_direction(), 0x00);
        // The other model's port is not the cable: VIA1 port A of a 1571 floats
        // high but for the side select's pull-down, the 1541 has nothing at $4001
        // (open bus: the high address byte).
        EXPECT_EQ(d.peek(is1541 ? 0x4001 : 0x1801), is1541 ? 0x40 : 0xFB);
    }
}

// A program selects the head through VIA1 port A bit 2 and reads the track
// under it. Only a 1571 has the second head, and only a driven bit selects it.
TEST(Drive, SideSelectThroughVia1PortA)
{
    const std::vector<uint8_t> other = {0x4B, 0x96, 0x69, 0x5A, 0xA5, 0x52, 0x55, 0xAA};
    struct Case {
        const char* name;
        DriveModel model;
        uint8_t ddra, ora;
        int side;
    };
    for (const Case& c : {
             Case{"1571 side 1", DriveModel::d1571, 0x04, 0x04, 1},
             Case{"1571 side 0", DriveModel::d1571, 0x04, 0x00, 0},
             Case{"1571 bit 2 an input", DriveModel::d1571, 0x00, 0x04, 0},
             Case{"1541", DriveModel::d1541, 0x04, 0x04, 0},
         }) {
        SCOPED_TRACE(c.name);
        Drive d(c.model, IDEAL);
        auto disk = std::make_shared<DiskSurface>();
        disk->track(0, 36) = track_from_bytes(repeat(std::vector<uint8_t>(20, 0xFF), kData, 300), 2);
        disk->track(1, 36) = track_from_bytes(repeat(std::vector<uint8_t>(20, 0xFF), other, 300), 2);
        d.insert_disk(disk);
        load(d, 0x0300,
             {
                 0xA9, c.ddra,        // LDA #ddra
                 0x8D, 0x03,   0x18,  // STA $1803
                 0xA9, c.ora,         // LDA #ora
                 0x8D, 0x01,   0x18,  // STA $1801
                 0xA9, 0x44,          // LDA #$44: motor on, density 2
                 0x8D, 0x00,   0x1C,  // STA $1C00
                 0x2C, 0x00,   0x1C,  // ws: BIT $1C00
                 0x30, 0xFB,          //     BMI ws
                 0xAD, 0x01,   0x1C,  // LDA $1C01
                 0xB8,                // CLV
                 0xA2, 0x00,          // LDX #0
                 0x50, 0xFE,          // rl: BVC rl
                 0xB8,                //     CLV
                 0xAD, 0x01,   0x1C,  //     LDA $1C01
                 0x9D, 0x00,   0x04,  //     STA $0400,X
                 0xE8,                //     INX
                 0xD0, 0xF4,          //     BNE rl
                 0x4C, 0x00,   0xC0,  // JMP $C000
             });
        d.start_cpu(0x0300);
        d.run_until(100000);
        ASSERT_FALSE(d.cpu_running());
        EXPECT_EQ(d.head_side(), c.side);
        const auto& expect = c.side ? other : kData;
        for (int i = 0; i < 256; ++i) ASSERT_EQ(d.ram()[0x400 + i], expect[i % 8]) << i;
        // A reset leaves the bit an input: side 0.
        d.set_bus_lines(false, false, false, true);
        EXPECT_EQ(d.head_side(), 0);
    }
}

TEST(Drive, Via2SensesWriteProtect)
{
    struct {
        bool disk, protect;
        uint8_t bit4;
    } cases[] = {{false, false, 0x10}, {true, false, 0x10}, {true, true, 0x00}};
    for (const auto& c : cases) {
        Drive d(DriveModel::d1541, IDEAL);
        if (c.disk) {
            auto disk = std::make_shared<DiskSurface>();
            disk->write_protected = c.protect;
            d.insert_disk(disk);
        }
        EXPECT_EQ(d.peek(0x1C00) & 0x10, c.bit4) << c.disk << c.protect;
    }
}

// One phase step per VIA2 write: +1 inward, -1 outward, stops at 0 and 84.
TEST(Drive, StepperDirectionAndStops)
{
    Drive d(DriveModel::d1541, IDEAL);
    auto step = [&](int dir) {
        const uint8_t pb = d.peek(0x1C00);
        d.poke(0x1C00, static_cast<uint8_t>((pb & ~3) | ((pb + dir) & 3)));
    };
    d.set_head_halftrack(36);
    step(+1);
    step(+1);
    EXPECT_EQ(d.head_halftrack(), 38);
    step(-1);
    EXPECT_EQ(d.head_halftrack(), 37);
    for (int i = 0; i < 40; ++i) step(-1);
    EXPECT_EQ(d.head_halftrack(), 0);
    d.set_head_halftrack(83);
    for (int i = 0; i < 3; ++i) step(+1);
    EXPECT_EQ(d.head_halftrack(), 84);
    step(-1);
    EXPECT_EQ(d.head_halftrack(), 83);
    EXPECT_EQ(d.stats().steps, 2u + 1 + 40 + 3 + 1);
}

// With the mechanism's limits the head needs 3 ms a halftrack: phase changes at
// the drive program's pace (8.2 ms) or a little over the travel time move it one
// halftrack each; faster ones leave it behind until a phase pulls it back, and
// it ends short of the target, between tracks as often as not.
TEST(Drive, StepsFasterThanTheHeadTravelsAreLost)
{
    struct {
        uint64_t interval;
        bool mechanics;
        bool arrives;
    } cases[] = {{8229, true, true}, {3500, true, true}, {2000, true, false}, {1000, true, false}, {100, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " us" << (c.mechanics ? "" : ", ideal"));
        sim::Realism r = IDEAL;
        r.head_mechanics = c.mechanics;
        Drive d(DriveModel::d1541, r);
        uint64_t t = 1000;
        for (int i = 0; i < 34; ++i, t += c.interval) {
            d.run_until(t);
            const uint8_t pb = d.peek(0x1C00);
            d.poke(0x1C00, static_cast<uint8_t>((pb & ~3) | ((pb - 1) & 3)));
        }
        d.run_until(t + 50'000);
        EXPECT_EQ(d.head_halftrack() == 2, c.arrives) << "at halftrack " << d.head_halftrack();
        EXPECT_EQ(d.stats().steps, 34u);
    }
}

// VIA2 port A as the DOS sets it (ACR bit 0: latched on byte-ready) holds the
// byte until the next one; without the latch the pins show the read shift
// register, one bit further every bit cell.
TEST(Drive, Via2PortAWithoutTheLatchShowsTheShiftRegister)
{
    for (bool latched : {true, false}) {
        SCOPED_TRACE(latched ? "latched" : "not latched");
        Drive d(DriveModel::d1541, IDEAL);
        d.insert_disk(disk_with(track_from_bytes(repeat(std::vector<uint8_t>(10, 0xFF), kData, 400), 0)));
        d.poke(0x1C0B, latched ? 0x41 : 0x40);
        d.poke(0x1C00, 0x04);  // motor on, density 0
        uint64_t t = 2000;
        d.run_until(t);
        d.poke(0x1C0D, 0x02);
        while (!(d.peek(0x1C0D) & 0x02)) d.run_until(++t);  // a fresh byte-ready
        std::set<uint8_t> seen;
        for (int k = 0; k < 7; ++k) {  // within the next byte: 7 cells of 4 us
            d.run_until(t + 2 + 4 * static_cast<uint64_t>(k));
            seen.insert(d.peek(0x1C01));
        }
        EXPECT_EQ(seen.size() == 1, latched);
    }
}

// Motor off: no rotation, no byte-ready. With CA2 low the byte-ready still
// reaches CA1 but not SO.
TEST(Drive, MotorAndSoEnable)
{
    Drive d(DriveModel::d1541, IDEAL);
    d.insert_disk(disk_with(track_from_bytes(repeat({}, kData, 4000), 0)));
    d.run_until(10000);
    EXPECT_EQ(d.stats().byte_ready, 0u);
    EXPECT_FALSE(d.motor_on());

    d.poke(0x1C00, 0x04);  // motor on, density 0
    d.run_until(20000);
    EXPECT_TRUE(d.motor_on());
    EXPECT_NEAR(double(d.stats().byte_ready), 10000.0 / 32, 2);
    EXPECT_EQ(d.stats().so_edges, d.stats().byte_ready);
    EXPECT_TRUE(d.cpu().p & sim::Cpu6502::V);
    EXPECT_TRUE(d.peek(0x1C0D) & 0x02) << "CA1 flag";

    d.cpu().p &= static_cast<uint8_t>(~sim::Cpu6502::V);
    d.poke(0x1C0C, 0xEC);  // CA2 low: SO disabled
    const auto so = d.stats().so_edges;
    d.run_until(30000);
    EXPECT_EQ(d.stats().so_edges, so);
    EXPECT_FALSE(d.cpu().p & sim::Cpu6502::V);
    EXPECT_GT(d.stats().byte_ready, so + 300);
}

// A 6502 poll loop (BVC *) takes every byte after a sync mark; the bytes come
// 32, 30, 28, 26 cycles apart at densities 0..3 on a track written at that rate.
TEST(Drive, PollLoopReadsBytesAtTheTrackRate)
{
    for (int density = 0; density < 4; ++density) {
        SCOPED_TRACE(testing::Message() << "density " << density);
        Drive d(DriveModel::d1541, IDEAL);
        d.insert_disk(disk_with(track_from_bytes(repeat(std::vector<uint8_t>(20, 0xFF), kData, 300), density)));
        load(d, 0x0300,
             {
                 0xA9, static_cast<uint8_t>(0x04 | density << 5),  // LDA #motor | rate
                 0x8D, 0x00,
                 0x1C,        // STA $1C00
                 0xA2, 0x00,  // LDX #0
                 0x2C, 0x00,
                 0x1C,        // ws: BIT $1C00
                 0x30, 0xFB,  //     BMI ws (no sync yet)
                 0xAD, 0x01,
                 0x1C,        // LDA $1C01
                 0xB8,        // CLV
                 0x50, 0xFE,  // rl: BVC rl
                 0xB8,        //     CLV
                 0xAD, 0x01,
                 0x1C,  //     LDA $1C01
                 0x9D, 0x00,
                 0x04,        //     STA $0400,X
                 0xE8,        //     INX
                 0xD0, 0xF4,  //     BNE rl
                 0x4C, 0x00,
                 0xC0,  // JMP $C000
             });
        d.start_cpu(0x0300);
        std::vector<uint64_t> taken;
        uint8_t x = 0;
        while (d.cpu_running() && d.now() < 40000) {
            d.run_until(d.now() + 1);
            if (d.cpu().x != x) {
                x = d.cpu().x;
                taken.push_back(d.now());
            }
        }
        ASSERT_FALSE(d.cpu_running());
        ASSERT_EQ(taken.size(), 256u);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(d.ram()[0x400 + i], kData[i % 8]) << i;
        const double period = 2.0 * (16 - density);
        EXPECT_NEAR(double(taken.back() - taken.front()) / 255.0, period, 0.02);
        for (std::size_t i = 1; i < taken.size(); ++i) {
            const double gap = double(taken[i] - taken[i - 1]);
            ASSERT_LE(std::abs(gap - period), 2.0) << i;  // the 3-cycle poll's phase
        }
    }
}

// A branch on V samples it in its second cycle: a byte-ready that fired before
// that cycle is seen, one in it is not.
TEST(Drive, BranchSeesByteReadyBeforeItsSecondCycle)
{
    auto disk = disk_with(track_from_bytes(repeat({}, kData, 100), 0));
    // The first cycle that sees the first byte-ready, from the electronics alone.
    sim::ReadWriteHead probe;
    probe.set_disk(disk, 0);
    probe.set_motor(true, 0);
    uint64_t first = 0;
    for (uint64_t c = 1; !first; ++c)
        if (probe.advance(c)) first = c;

    struct {
        uint64_t opcode_cycle;
        uint8_t result;
    } cases[] = {
        {first - 2, 0x01},  // second cycle first - 1: not yet
        {first - 1, 0x02},  // second cycle first: seen
        {first, 0x02},      // set before the instruction
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcode_cycle);
        Drive d(DriveModel::d1541, IDEAL);
        d.insert_disk(disk);
        d.poke(0x1C00, 0x04);
        load(d, 0x0300,
             {
                 0x70, 0x04,        // BVS hit
                 0xA9, 0x01,        // LDA #1
                 0xD0, 0x02,        // BNE store
                 0xA9, 0x02,        // hit: LDA #2
                 0x85, 0x10,        // store: STA $10
                 0x4C, 0x00, 0xC0,  // JMP $C000
             });
        d.run_until(c.opcode_cycle);
        ASSERT_EQ(d.now(), c.opcode_cycle);
        d.start_cpu(0x0300);
        d.run_until(c.opcode_cycle + 100);
        EXPECT_EQ(d.ram()[0x10], c.result);
    }
}

// The trap runs before anything executes in the ROM area; false parks the CPU.
TEST(Drive, RomTrap)
{
    Drive d(DriveModel::d1541, IDEAL);
    load(d, 0x0300,
         {
             0x20, 0xC1, 0xE6,  // JSR $E6C1
             0xA9, 0x42,        // LDA #$42
             0x85, 0x10,        // STA $10
             0x4C, 0x22, 0xEB,  // JMP $EB22
         });
    std::vector<uint16_t> seen;
    d.set_rom_trap([&](uint16_t pc) {
        seen.push_back(pc);
        EXPECT_EQ(d.cpu().pc, pc);
        if (pc != 0xE6C1) return false;
        // Stand in for the routine and return from it.
        Drive& dr = d;
        auto& cpu = dr.cpu();
        const uint16_t ret =
            static_cast<uint16_t>(dr.ram()[0x100 + uint8_t(cpu.s + 1)] | dr.ram()[0x100 + uint8_t(cpu.s + 2)] << 8);
        cpu.s = static_cast<uint8_t>(cpu.s + 2);
        cpu.pc = static_cast<uint16_t>(ret + 1);
        return true;
    });
    d.cpu().s = 0x45;
    d.start_cpu(0x0300);
    d.run_until(1000);
    EXPECT_EQ(seen, (std::vector<uint16_t>{0xE6C1, 0xEB22}));
    EXPECT_EQ(d.ram()[0x10], 0x42);
    EXPECT_FALSE(d.cpu_running());
    EXPECT_EQ(d.cpu().pc, 0xEB22) << "nothing executed at the trap address";
    EXPECT_EQ(d.stats().rom_traps, 2u);

    // Without a handler the CPU parks at once; the ROM area reads as NOPs.
    Drive bare(DriveModel::d1541);
    bare.ram()[0x0300] = 0x4C;
    bare.ram()[0x0301] = 0x00;
    bare.ram()[0x0302] = 0xD0;
    bare.start_cpu(0x0300);
    bare.run_until(100);
    EXPECT_FALSE(bare.cpu_running());
    EXPECT_EQ(bare.cpu().pc, 0xD000);
    EXPECT_EQ(bare.peek(0xD000), 0xEA);
}

// The CPU writes a sync mark and data in write mode (PCR $CE, port A output),
// goes back to read mode, waits for the sync on the next revolution and reads
// the data back.
TEST(Drive, WriteThenReadThroughTheCpu)
{
    const auto data = repeat({}, kData, 3);
    std::vector<uint8_t> table(5, 0xFF);
    for (uint8_t b : data) table.push_back(b);
    const auto n = static_cast<uint8_t>(table.size());
    const auto m = static_cast<uint8_t>(data.size());

    Drive d(DriveModel::d1541, IDEAL);
    d.insert_disk(std::make_shared<DiskSurface>());  // blank: no flux anywhere
    load(d, 0x0500, table);
    load(d, 0x0300,
         {
             0xA9, 0x44,        // LDA #$44: motor on, density 2
             0x8D, 0x00, 0x1C,  // STA $1C00
             0xA9, 0xFF,        // LDA #$FF
             0x8D, 0x03, 0x1C,  // STA $1C03: port A output
             0x8D, 0x01, 0x1C,  // STA $1C01
             0xA9, 0xCE,        // LDA #$CE
             0x8D, 0x0C, 0x1C,  // STA $1C0C: write mode
             0xA2, 0x00,        // LDX #0
             0x50, 0xFE,        // wl: BVC wl
             0xB8,              //     CLV
             0xBD, 0x00, 0x05,  //     LDA $0500,X
             0x8D, 0x01, 0x1C,  //     STA $1C01
             0xE8,              //     INX
             0xE0, n,           //     CPX #n
             0xD0, 0xF2,        //     BNE wl
             0x50, 0xFE,        // BVC *: the last byte is loaded
             0xB8,              // CLV
             0x50, 0xFE,        // BVC *: and shifted out
             0xB8,              // CLV
             0xA9, 0xEE,        // LDA #$EE
             0x8D, 0x0C, 0x1C,  // STA $1C0C: read mode
             0xA9, 0x00,        // LDA #0
             0x8D, 0x03, 0x1C,  // STA $1C03
             0x2C, 0x00, 0x1C,  // ws: BIT $1C00
             0x30, 0xFB,        //     BMI ws
             0xAD, 0x01, 0x1C,  // LDA $1C01
             0xB8,              // CLV
             0xA2, 0x00,        // LDX #0
             0x50, 0xFE,        // rl: BVC rl
             0xB8,              //     CLV
             0xAD, 0x01, 0x1C,  //     LDA $1C01
             0x9D, 0x00, 0x06,  //     STA $0600,X
             0xE8,              //     INX
             0xE0, m,           //     CPX #m
             0xD0, 0xF2,        //     BNE rl
             0x4C, 0x00, 0xC0,  // JMP $C000
         });
    d.start_cpu(0x0300);
    d.run_until(500000);
    ASSERT_FALSE(d.cpu_running());
    EXPECT_GT(d.now(), 200000u) << "the sync came round once";
    EXPECT_EQ(std::vector<uint8_t>(d.ram() + 0x600, d.ram() + 0x600 + m), data);
    EXPECT_GE(d.stats().bytes_written, n);
    EXPECT_EQ(d.disk()->track(36).density, 2);
    EXPECT_FALSE(d.write_mode());
}

// The CPU run ahead of the PC (run_ahead), taken back to the PC's time when
// the PC changes a line (rewind): what the PC sees at every cycle and where the
// drive ends up are those of running in step. A realistic mechanism; the
// program reads bytes, drives the lines, steps the head and now and then reads
// the IEC port (which it cannot do ahead).
TEST(Drive, RunningAheadAndTakingBackIsRunningInStep)
{
    const auto disk = disk_with(track_from_bytes(repeat(std::vector<uint8_t>(20, 0xFF), kData, 700), 0));
    const std::vector<uint8_t> program = {
        0x78,              //       SEI
        0xA9, 0x04,        //       LDA #$04
        0x8D, 0x00, 0x1C,  //       STA $1C00 (motor on)
        0x50, 0xFE,        // loop: BVC loop
        0xB8,              //       CLV
        0xAD, 0x01, 0x1C,  //       LDA $1C01
        0x8D, 0x01, 0x18,  //       STA $1801 (parallel latch)
        0xE8,              //       INX
        0x8E, 0x00, 0x18,  //       STX $1800 (CLK, DATA, ATN acknowledge)
        0x9D, 0x00, 0x04,  //       STA $0400,X
        0x8A,              //       TXA
        0x29, 0x3F,        //       AND #$3F
        0xD0, 0xEB,        //       BNE loop
        0xAD, 0x00, 0x18,  //       LDA $1800 (the lines)
        0x45, 0x10,        //       EOR $10
        0x85, 0x10,        //       STA $10
        0xAD, 0x00, 0x1C,  //       LDA $1C00
        0x49, 0x01,        //       EOR #$01 (a step)
        0x8D, 0x00, 0x1C,  //       STA $1C00
        0x4C, 0x06, 0x03,  //       JMP loop
    };
    // What the PC does to the drive's inputs, and when.
    struct Change {
        uint64_t at;
        std::function<void(Drive&)> act;
    };
    const std::vector<Change> changes = {
        {60'000, [](Drive& d) { d.set_bus_lines(true, false, false, false); }},
        {60'300, [](Drive& d) { d.set_bus_lines(false, false, false, false); }},
        {90'000, [](Drive& d) { d.set_bus_lines(false, true, false, false); }},
        {120'000, [](Drive& d) { d.set_parallel_input(0x5A); }},
        {150'000, [](Drive& d) { d.set_bus_lines(false, false, true, false); }},
        {170'000, [](Drive& d) { d.set_bus_lines(false, false, false, true); }},
    };
    constexpr uint64_t END = 200'000, AHEAD = 4096;

    Drive step(DriveModel::d1541), ahead(DriveModel::d1541);
    for (Drive* d : {&step, &ahead}) {
        d->insert_disk(disk);
        load(*d, 0x0300, program);
        d->start_cpu(0x0300);
    }
    int rewound = 0;
    std::size_t next = 0;
    for (uint64_t t = 1; t <= END; ++t) {
        step.run_until(t);
        if (t > ahead.now()) ahead.run_ahead(t, t + AHEAD);
        // The PC's view at t: the changes logged by instructions begun before it.
        sim::DriveOutputs seen = ahead.outputs();
        for (const sim::OutputChange& c : ahead.output_changes())
            if (c.cycle >= t) {
                seen = c.before;
                break;
            }
        ASSERT_EQ(seen, step.outputs()) << "cycle " << t;
        if (next < changes.size() && changes[next].at == t) {
            rewound += ahead.rewind(t);
            ahead.clear_output_changes();
            changes[next].act(step);
            changes[next].act(ahead);
            ++next;
        }
    }
    ahead.run_until(step.now());
    EXPECT_GT(rewound, 2);
    EXPECT_EQ(ahead.now(), step.now());
    EXPECT_FALSE(ahead.cpu_running());  // the reset parked it
    EXPECT_EQ(std::vector<uint8_t>(ahead.ram(), ahead.ram() + 0x800),
              std::vector<uint8_t>(step.ram(), step.ram() + 0x800));
    const sim::Cpu6502& a = ahead.cpu();
    const sim::Cpu6502& s = step.cpu();
    EXPECT_EQ(std::vector<int>({a.pc, a.a, a.x, a.y, a.s, a.p}), std::vector<int>({s.pc, s.a, s.x, s.y, s.s, s.p}));
    EXPECT_EQ(a.cycle(), s.cycle());
    EXPECT_EQ(ahead.stats().byte_ready, step.stats().byte_ready);
    EXPECT_GT(step.stats().steps, 10u);
    EXPECT_EQ(ahead.stats().steps, step.stats().steps);
    EXPECT_EQ(ahead.head_halftrack(), step.head_halftrack());
}

}  // namespace
