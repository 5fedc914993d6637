/*
 * Runs the CPU core on a flat memory bus and compares registers, cycle counts and bus traffic with
 * the behaviour of an NMOS 6502. The bus supplies memory and, while it has a pointer to the CPU,
 * stamps each access with the current cycle, so tests can check when an access happens as well as
 * what it is. One table of opcodes drives the timing sweep and, with the branch list, also defines
 * which opcodes count as documented. A derived bus adds an overflow edge at a chosen cycle, and a
 * test program loaded from a file exercises the core as a whole.
 */
#include "sim/cpu6502.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <vector>

namespace {

using sim::Cpu6502;

// 64 KiB of RAM; optionally logs every access with the CPU's cycle at that moment.
class FlatBus : public sim::CpuBus {
public:
    // For a read, value is the byte delivered; for a write, it is the byte about to be stored.
    struct Access {
        uint64_t cycle;
        uint16_t addr;
        bool write;
        uint8_t value;
        bool operator==(const Access&) const = default;
    };

    std::array<uint8_t, 0x10000> mem{};
    // Set after construction, because the CPU needs the bus first. It must be cleared before the
    // CPU goes away if the bus is used further.
    const Cpu6502* cpu = nullptr;  // set to log accesses
    std::vector<Access> log;

    uint8_t read(uint16_t addr) override
    {
        if (cpu) log.push_back({cpu->cycle(), addr, false, mem[addr]});
        return mem[addr];
    }
    void write(uint16_t addr, uint8_t value) override
    {
        if (cpu) log.push_back({cpu->cycle(), addr, true, value});
        mem[addr] = value;
    }

    // The address is 16 bits wide and wraps from $FFFF to $0000, so the index stays inside the
    // array.
    void load(uint16_t at, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes) mem[at++] = b;
    }
};

TEST(Cpu6502, FunctionalSuitePasses)
{
    std::ifstream in(KORVATH_TESTDATA_DIR "/6502_functional_test.bin", std::ios::binary);
    ASSERT_TRUE(in) << "missing fixture 6502_functional_test.bin";
    FlatBus bus;
    in.read(reinterpret_cast<char*>(bus.mem.data()), static_cast<std::streamsize>(bus.mem.size()));
    // The image must fill all 64 KiB; a shorter file would leave zeros at the top, where the
    // vectors are.
    ASSERT_EQ(in.gcount(), 0x10000);

    Cpu6502 cpu(bus);
    // Enters the program directly, without going through the reset vector.
    cpu.pc = 0x0400;
    // The suite ends (or fails) in an instruction that jumps to itself.
    uint16_t trap = 0;
    // The bound ends a run that never traps. The trap address then stays 0 and the check below
    // fails.
    while (cpu.cycle() < 200'000'000) {
        const uint16_t at = cpu.pc;
        cpu.step();
        ASSERT_FALSE(cpu.jammed()) << "undocumented opcode at $" << std::hex << at;
        // An unchanged program counter after a step means the instruction jumped or branched to
        // itself.
        if (cpu.pc == at) {
            trap = at;
            break;
        }
    }
    char where[8];
    std::snprintf(where, sizeof where, "$%04X", trap);
    // This is the address of the success trap. A stop anywhere else tells where the failing check
    // is.
    EXPECT_EQ(trap, 0x3469) << "trapped at " << where << " after " << cpu.cycle() << " cycles";
}

// Picks how the sweep sets up the operand and index. Imp also covers the accumulator shifts such
// as $0A, and Abs covers the jumps, including the indirect $6C.
enum Mode { Imp, Imm, Zp, Zpx, Zpy, Abs, Absx, Absy, Indx, Indy };

// Both counts are equal where the index can't change the timing: modes without a page crossing,
// and stores and read-modify-write instructions, which always take the longer time.
struct CycleCase {
    uint8_t op;
    Mode mode;
    int cycles;        // index within the page
    int cycles_cross;  // index carries into the next page
};

// Documented NMOS opcodes with their cycle counts (branches are tested apart).
constexpr CycleCase kCycleCases[] = {
    // ORA AND EOR ADC SBC CMP LDA: the indexed reads pay for a page crossing.
    {0x09, Imm, 2, 2},
    {0x05, Zp, 3, 3},
    {0x15, Zpx, 4, 4},
    {0x0D, Abs, 4, 4},
    {0x1D, Absx, 4, 5},
    {0x19, Absy, 4, 5},
    {0x01, Indx, 6, 6},
    {0x11, Indy, 5, 6},
    {0x29, Imm, 2, 2},
    {0x25, Zp, 3, 3},
    {0x35, Zpx, 4, 4},
    {0x2D, Abs, 4, 4},
    {0x3D, Absx, 4, 5},
    {0x39, Absy, 4, 5},
    {0x21, Indx, 6, 6},
    {0x31, Indy, 5, 6},
    {0x49, Imm, 2, 2},
    {0x45, Zp, 3, 3},
    {0x55, Zpx, 4, 4},
    {0x4D, Abs, 4, 4},
    {0x5D, Absx, 4, 5},
    {0x59, Absy, 4, 5},
    {0x41, Indx, 6, 6},
    {0x51, Indy, 5, 6},
    {0x69, Imm, 2, 2},
    {0x65, Zp, 3, 3},
    {0x75, Zpx, 4, 4},
    {0x6D, Abs, 4, 4},
    {0x7D, Absx, 4, 5},
    {0x79, Absy, 4, 5},
    {0x61, Indx, 6, 6},
    {0x71, Indy, 5, 6},
    {0xE9, Imm, 2, 2},
    {0xE5, Zp, 3, 3},
    {0xF5, Zpx, 4, 4},
    {0xED, Abs, 4, 4},
    {0xFD, Absx, 4, 5},
    {0xF9, Absy, 4, 5},
    {0xE1, Indx, 6, 6},
    {0xF1, Indy, 5, 6},
    {0xC9, Imm, 2, 2},
    {0xC5, Zp, 3, 3},
    {0xD5, Zpx, 4, 4},
    {0xCD, Abs, 4, 4},
    {0xDD, Absx, 4, 5},
    {0xD9, Absy, 4, 5},
    {0xC1, Indx, 6, 6},
    {0xD1, Indy, 5, 6},
    {0xA9, Imm, 2, 2},
    {0xA5, Zp, 3, 3},
    {0xB5, Zpx, 4, 4},
    {0xAD, Abs, 4, 4},
    {0xBD, Absx, 4, 5},
    {0xB9, Absy, 4, 5},
    {0xA1, Indx, 6, 6},
    {0xB1, Indy, 5, 6},
    // STA: always the indexed worst case.
    {0x85, Zp, 3, 3},
    {0x95, Zpx, 4, 4},
    {0x8D, Abs, 4, 4},
    {0x9D, Absx, 5, 5},
    {0x99, Absy, 5, 5},
    {0x81, Indx, 6, 6},
    {0x91, Indy, 6, 6},
    // LDX LDY STX STY CPX CPY BIT
    {0xA2, Imm, 2, 2},
    {0xA6, Zp, 3, 3},
    {0xB6, Zpy, 4, 4},
    {0xAE, Abs, 4, 4},
    {0xBE, Absy, 4, 5},
    {0xA0, Imm, 2, 2},
    {0xA4, Zp, 3, 3},
    {0xB4, Zpx, 4, 4},
    {0xAC, Abs, 4, 4},
    {0xBC, Absx, 4, 5},
    {0x86, Zp, 3, 3},
    {0x96, Zpy, 4, 4},
    {0x8E, Abs, 4, 4},
    {0x84, Zp, 3, 3},
    {0x94, Zpx, 4, 4},
    {0x8C, Abs, 4, 4},
    {0xE0, Imm, 2, 2},
    {0xE4, Zp, 3, 3},
    {0xEC, Abs, 4, 4},
    {0xC0, Imm, 2, 2},
    {0xC4, Zp, 3, 3},
    {0xCC, Abs, 4, 4},
    {0x24, Zp, 3, 3},
    {0x2C, Abs, 4, 4},
    // Read-modify-write: always the indexed worst case.
    {0x0A, Imp, 2, 2},
    {0x06, Zp, 5, 5},
    {0x16, Zpx, 6, 6},
    {0x0E, Abs, 6, 6},
    {0x1E, Absx, 7, 7},
    {0x4A, Imp, 2, 2},
    {0x46, Zp, 5, 5},
    {0x56, Zpx, 6, 6},
    {0x4E, Abs, 6, 6},
    {0x5E, Absx, 7, 7},
    {0x2A, Imp, 2, 2},
    {0x26, Zp, 5, 5},
    {0x36, Zpx, 6, 6},
    {0x2E, Abs, 6, 6},
    {0x3E, Absx, 7, 7},
    {0x6A, Imp, 2, 2},
    {0x66, Zp, 5, 5},
    {0x76, Zpx, 6, 6},
    {0x6E, Abs, 6, 6},
    {0x7E, Absx, 7, 7},
    {0xE6, Zp, 5, 5},
    {0xF6, Zpx, 6, 6},
    {0xEE, Abs, 6, 6},
    {0xFE, Absx, 7, 7},
    {0xC6, Zp, 5, 5},
    {0xD6, Zpx, 6, 6},
    {0xCE, Abs, 6, 6},
    {0xDE, Absx, 7, 7},
    // Implied
    {0x18, Imp, 2, 2},
    {0x38, Imp, 2, 2},
    {0x58, Imp, 2, 2},
    {0x78, Imp, 2, 2},
    {0xB8, Imp, 2, 2},
    {0xD8, Imp, 2, 2},
    {0xF8, Imp, 2, 2},
    {0xEA, Imp, 2, 2},
    {0xAA, Imp, 2, 2},
    {0x8A, Imp, 2, 2},
    {0xA8, Imp, 2, 2},
    {0x98, Imp, 2, 2},
    {0xBA, Imp, 2, 2},
    {0x9A, Imp, 2, 2},
    {0xE8, Imp, 2, 2},
    {0xC8, Imp, 2, 2},
    {0xCA, Imp, 2, 2},
    {0x88, Imp, 2, 2},
    // Stack, jumps, interrupts
    {0x48, Imp, 3, 3},
    {0x08, Imp, 3, 3},
    {0x68, Imp, 4, 4},
    {0x28, Imp, 4, 4},
    {0x4C, Abs, 3, 3},
    {0x6C, Abs, 5, 5},
    {0x20, Abs, 6, 6},
    {0x60, Imp, 6, 6},
    {0x40, Imp, 6, 6},
    {0x00, Imp, 7, 7},
};

// Pairs that branch on a flag clear and then set, for N, V, C and Z in turn. The table of flags in
// the branch test relies on this order.
constexpr uint8_t kBranches[] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0};

// Runs one instruction at `at` and returns the cycles it took (cycle() and the
// return value of step() must agree, and writes() with the writes on the bus).
int run_one(FlatBus& bus, uint16_t at, uint8_t index, uint8_t flags)
{
    Cpu6502 cpu(bus);
    cpu.pc = at;
    // X and Y get the same value, so one parameter serves the modes indexed by either.
    cpu.x = cpu.y = index;
    cpu.p = flags;
    // A start other than zero shows that step() adds to the counter and doesn't overwrite it.
    cpu.set_cycle(1000);
    bus.cpu = &cpu;
    const int n = cpu.step();
    // The CPU is local and the bus is not, so the pointer is dropped before it would dangle.
    bus.cpu = nullptr;
    EXPECT_EQ(cpu.cycle(), 1000u + static_cast<uint64_t>(n));
    EXPECT_FALSE(cpu.jammed());
    // Read-modify-write instructions write twice, and both writes have to be counted.
    EXPECT_EQ(cpu.writes(), static_cast<uint64_t>(std::count_if(bus.log.begin(), bus.log.end(),
                                                                [](const FlatBus::Access& a) { return a.write; })));
    return n;
}

TEST(Cpu6502, CycleCountsPerOpcodeAndMode)
{
    for (const CycleCase& c : kCycleCases) {
        // Modes that can't cross run both passes with index 0 and must match both columns of the
        // table.
        for (bool cross : {false, true}) {
            SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << int(c.op) << (cross ? " crossing" : ""));
            FlatBus bus;
            // Operand $12C0 (zero page $40, pointing there too); an index of $50
            // carries into page $13, an index of 0 does not.
            bus.load(0x0300, {c.op, 0x40, 0x12});
            // Absolute modes take $C0 as the low byte of the address, giving $12C0. The others
            // keep $40, the zero page location.
            if (c.mode == Abs || c.mode == Absx || c.mode == Absy) bus.mem[0x0301] = 0xC0;
            bus.mem[0x40] = 0xC0;
            bus.mem[0x41] = 0x12;
            bus.mem[0x90] = 0xC0;
            bus.mem[0x91] = 0x12;
            // Indexed zero page modes are absent because their address wraps within page zero.
            const bool crossing_mode = c.mode == Absx || c.mode == Absy || c.mode == Indy;
            EXPECT_EQ(run_one(bus, 0x0300, cross && crossing_mode ? 0x50 : 0x00, Cpu6502::U),
                      cross ? c.cycles_cross : c.cycles);
        }
    }
}

TEST(Cpu6502, BranchCycles)
{
    // Flags that make each branch (in kBranches order) taken; inverting gives not taken.
    constexpr uint8_t kTakenFlags[] = {0, Cpu6502::N, 0, Cpu6502::V, 0, Cpu6502::C, 0, Cpu6502::Z};
    // XOR with all four tested flags reverses the one a branch looks at, whichever it is. BMI,
    // taken with N alone, gets V, C and Z without N and is not taken.
    constexpr uint8_t kTested = Cpu6502::N | Cpu6502::V | Cpu6502::C | Cpu6502::Z;
    struct Case {
        uint16_t at;
        uint8_t offset;
        bool taken;
        int cycles;
    };
    // A branch costs 2 cycles, one more when taken, and another when the target is on a different
    // page from the next instruction. From $02F0 the next instruction is at $02F2 and offset $20
    // leads to $0312, so it takes 4.
    constexpr Case kCases[] = {
        {0x0300, 0x10, false, 2}, {0x0300, 0x10, true, 3},  // $0312, same page
        {0x02F0, 0x20, true, 4},                            // $0312 from $02F2
        {0x0300, 0xF0, true, 4},                            // $02F2 from $0302
        {0x0310, 0xF0, true, 3},                            // $0302
    };
    for (size_t i = 0; i < std::size(kBranches); ++i) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << int(kBranches[i]) << " at $" << c.at
                                            << (c.taken ? " taken" : " not taken"));
            FlatBus bus;
            bus.load(c.at, {kBranches[i], c.offset});
            const uint8_t flags = c.taken ? kTakenFlags[i] : static_cast<uint8_t>(kTakenFlags[i] ^ kTested);
            Cpu6502 cpu(bus);
            cpu.pc = c.at;
            cpu.p = flags | Cpu6502::U;
            EXPECT_EQ(cpu.step(), c.cycles);
            const uint16_t next = static_cast<uint16_t>(c.at + 2);
            // The offset is signed: $F0 is -16, so a branch at $0310 goes from $0312 back to
            // $0302.
            EXPECT_EQ(cpu.pc, c.taken ? static_cast<uint16_t>(next + static_cast<int8_t>(c.offset)) : next);
        }
    }
}

TEST(Cpu6502, UndocumentedOpcodesAreTwoCycleNoOpsThatJam)
{
    // Built from the same tables as the timing tests, so an opcode missing there would be treated
    // as undocumented here.
    std::array<bool, 256> documented{};
    for (const CycleCase& c : kCycleCases) documented[c.op] = true;
    for (uint8_t op : kBranches) documented[op] = true;
    int count = 0;
    for (int op = 0; op < 256; ++op) {
        if (documented[op]) continue;
        ++count;
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << op);
        FlatBus bus;
        bus.load(0x0300, {static_cast<uint8_t>(op), 0x40, 0x12});
        Cpu6502 cpu(bus);
        cpu.pc = 0x0300;
        cpu.a = 0x55;
        const auto before = bus.mem;
        EXPECT_EQ(cpu.step(), 2);
        EXPECT_TRUE(cpu.jammed());
        // Only the opcode byte is consumed; the two bytes after it are not skipped as operands.
        EXPECT_EQ(cpu.pc, 0x0301);
        EXPECT_EQ(cpu.a, 0x55);
        EXPECT_TRUE(bus.mem == before);
        cpu.clear_jam();
        EXPECT_FALSE(cpu.jammed());
    }
    // 151 documented opcodes leave 105. This catches a missing or surplus entry in the tables.
    EXPECT_EQ(count, 256 - 151);
}

// Bus accesses happen in the instruction's real cycles: cycle() during the
// callback is that cycle's number.
TEST(Cpu6502, AccessesHappenInTheirCycle)
{
    struct Expect {
        int offset;  // cycle relative to the opcode fetch
        uint16_t addr;
        bool write;
    };
    // The expected list holds no discarded reads: the page-crossing LDA takes 5 cycles but shows
    // one data read, in cycle 4 at the corrected address, and nothing for cycle 3.
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t index;
        std::vector<Expect> data;  // every access after the leading instruction fetches
        // JSR needs this: it fetches its third byte only after both pushes, so that fetch is
        // listed as data in cycle 5 and just 2 fetches lead.
        size_t fetches = 0;        // leading fetches; 0: the whole instruction
    };
    const Case kCases[] = {
        {"LDA zp", {0xA5, 0x40}, 0, {{2, 0x0040, false}}},
        {"LDA abs", {0xAD, 0x34, 0x12}, 0, {{3, 0x1234, false}}},
        {"LDA abs,X", {0xBD, 0x34, 0x12}, 0x10, {{3, 0x1244, false}}},
        {"LDA abs,X crossing", {0xBD, 0xF0, 0x12}, 0x20, {{4, 0x1310, false}}},
        {"LDA (zp),Y crossing", {0xB1, 0x40}, 0x20, {{2, 0x40, false}, {3, 0x41, false}, {5, 0x1310, false}}},
        {"STA abs", {0x8D, 0x34, 0x12}, 0, {{3, 0x1234, true}}},
        {"STA abs,X", {0x9D, 0x34, 0x12}, 0x10, {{4, 0x1244, true}}},
        {"STA (zp),Y", {0x91, 0x40}, 0x00, {{2, 0x40, false}, {3, 0x41, false}, {5, 0x12F0, true}}},
        {"INC abs", {0xEE, 0x34, 0x12}, 0, {{3, 0x1234, false}, {4, 0x1234, true}, {5, 0x1234, true}}},
        {"ASL abs,X", {0x1E, 0x34, 0x12}, 1, {{4, 0x1235, false}, {5, 0x1235, true}, {6, 0x1235, true}}},
        {"DEC zp", {0xC6, 0x40}, 0, {{2, 0x40, false}, {3, 0x40, true}, {4, 0x40, true}}},
        {"JSR", {0x20, 0x00, 0x20}, 0, {{3, 0x01FD, true}, {4, 0x01FC, true}, {5, 0x0302, false}}, 2},
        {"PHA", {0x48}, 0, {{2, 0x01FD, true}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FlatBus bus;
        for (size_t i = 0; i < c.code.size(); ++i) bus.mem[0x0300 + i] = c.code[i];
        // The pointer at $40 is $12F0, so index $20 reaches $1310 on the next page and index 0
        // stays at $12F0.
        bus.mem[0x40] = 0xF0;
        bus.mem[0x41] = 0x12;
        Cpu6502 cpu(bus);
        cpu.pc = 0x0300;
        cpu.x = cpu.y = c.index;
        cpu.set_cycle(500);
        bus.cpu = &cpu;
        cpu.step();
        std::vector<Expect> got;
        const size_t fetches = c.fetches ? c.fetches : c.code.size();
        for (const auto& a : bus.log) {
            // Tells fetches from data by address alone, so the data addresses in the table must
            // keep clear of the leading instruction bytes.
            if (a.addr >= 0x0300 && a.addr < 0x0300 + fetches) {
                // Instruction bytes are fetched in consecutive leading cycles.
                EXPECT_FALSE(a.write);
                EXPECT_EQ(a.cycle, 500u + (a.addr - 0x0300u)) << "fetch of $" << std::hex << a.addr;
                continue;
            }
            got.push_back({static_cast<int>(a.cycle - 500), a.addr, a.write});
        }
        // Stops on a different number of accesses, as the loop below indexes both lists.
        ASSERT_EQ(got.size(), c.data.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].offset, c.data[i].offset) << "access " << i;
            EXPECT_EQ(got[i].addr, c.data[i].addr) << "access " << i;
            EXPECT_EQ(got[i].write, c.data[i].write) << "access " << i;
        }
    }
}

TEST(Cpu6502, ReadModifyWriteWritesOldValueThenResult)
{
    FlatBus bus;
    bus.load(0x0300, {0xEE, 0x34, 0x12});  // INC $1234
    bus.mem[0x1234] = 0x7F;
    Cpu6502 cpu(bus);
    cpu.pc = 0x0300;
    bus.cpu = &cpu;
    cpu.step();
    // Three fetches, one read and two writes, so entries 4 and 5 are the writes.
    ASSERT_EQ(bus.log.size(), 6u);
    // The NMOS chip writes the unchanged value back while it computes. Hardware registers see both
    // writes, so the order and the values matter.
    EXPECT_EQ(bus.log[4].value, 0x7F);
    EXPECT_EQ(bus.log[5].value, 0x80);
    EXPECT_EQ(cpu.p & (Cpu6502::N | Cpu6502::Z), Cpu6502::N);
}

// Bus whose SO edge becomes visible to the CPU when sync() passes its cycle.
class SoBus : public FlatBus {
public:
    Cpu6502* target = nullptr;
    // The largest value means no edge is pending.
    uint64_t edge = ~0ull;
    std::vector<uint64_t> syncs;

    void sync(uint64_t cycle) override
    {
        syncs.push_back(cycle);
        // Strictly less: an edge in cycle 1 is not visible to sync(1) but is to sync(4). Clearing
        // it afterwards makes the edge act once.
        if (edge < cycle) {
            target->set_overflow();
            edge = ~0ull;
        }
    }
};

TEST(Cpu6502, SetOverflowBetweenInstructionsSetsV)
{
    FlatBus bus;
    bus.load(0x0300, {0xB8, 0x70, 0x10});  // CLV; BVS +$10
    Cpu6502 cpu(bus);
    cpu.pc = 0x0300;
    cpu.step();
    // Shows that V was clear first, so that the next check can only pass because of
    // set_overflow().
    ASSERT_EQ(cpu.p & Cpu6502::V, 0);
    cpu.set_overflow();
    EXPECT_NE(cpu.p & Cpu6502::V, 0);
    cpu.step();
    // The branch at $0301 ends at $0303, and the offset $10 leads to $0313.
    EXPECT_EQ(cpu.pc, 0x0313);
}

TEST(Cpu6502, BvcLoopSeesSoEdgeBeforeItsSecondCycle)
{
    // loop: BVC loop. Iterations start at cycles 0, 3, 6, ...; their second
    // cycles are 1, 4, 7, ... An edge in cycle e is seen by the first branch
    // whose second cycle is after e, which then falls through in 2 cycles.
    struct Case {
        uint64_t edge;
        uint64_t exit_cycle;
    };
    constexpr Case kCases[] = {
        {0, 2},  // during the first opcode fetch: seen at once
        {1, 5},  // in the first branch's second cycle: too late for it
        {2, 5},  // in the taken-branch cycle
        {3, 5},  // in the second branch's opcode fetch
        {4, 8},  // in the second branch's second cycle
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "edge in cycle " << c.edge);
        SoBus bus;
        // Offset $FE is -2, which leads from $0302 back to the branch itself.
        bus.load(0x0300, {0x50, 0xFE});
        Cpu6502 cpu(bus);
        bus.target = &cpu;
        bus.edge = c.edge;
        cpu.pc = 0x0300;
        cpu.p = Cpu6502::U | Cpu6502::I;
        cpu.set_cycle(0);
        // Ends after 10 steps if the edge is never noticed, so the test fails and doesn't hang.
        for (int i = 0; i < 10 && cpu.pc == 0x0300; ++i) cpu.step();
        EXPECT_EQ(cpu.pc, 0x0302);
        // For an edge in cycle 1, the first branch syncs at 1, misses it and takes 3 cycles. The
        // second syncs at 4, sees V set and falls through in 2, which ends at 5.
        EXPECT_EQ(cpu.cycle(), c.exit_cycle);
        // The CPU must sync exactly once per branch, with the number of its second cycle; syncing
        // at the opcode fetch would notice edges too late.
        for (size_t i = 0; i < bus.syncs.size(); ++i) EXPECT_EQ(bus.syncs[i], 3 * i + 1);
    }
}

TEST(Cpu6502, NmosDecimalFlags)
{
    // For SBC a carry of 1 means no borrow, so $40 - $13 with carry 0 gives $26.
    struct Case {
        uint8_t op;  // ADC or SBC immediate
        uint8_t a, operand, carry;
        uint8_t result, flags;  // N V Z C after the operation
    };
    constexpr uint8_t N = Cpu6502::N, V = Cpu6502::V, Z = Cpu6502::Z, C = Cpu6502::C;
    // $58 + $46 + 1: the low digits make 15, giving 5 and a carry; the high digits then make $A,
    // so the intermediate sum is $A5. N and V come from that value, and only then is the high
    // digit corrected, leaving $05 with carry set.
    constexpr Case kCases[] = {
        {0x69, 0x99, 0x01, 0, 0x00, N | C},  // Z from the binary $9A; N from the adjusted low digit
        {0x69, 0x79, 0x00, 1, 0x80, N | V},  // V from the intermediate sum
        {0x69, 0x12, 0x34, 0, 0x46, 0},     {0x69, 0x58, 0x46, 1, 0x05, N | V | C},  // N, V from the intermediate $A5
        {0x69, 0x00, 0x00, 0, 0x00, Z},     {0xE9, 0x00, 0x01, 1, 0x99, N},          // all flags from the binary $FF
        {0xE9, 0x46, 0x12, 1, 0x34, C},     {0xE9, 0x40, 0x13, 0, 0x26, C},         {0xE9, 0x32, 0x32, 1, 0x00, Z | C},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "op $" << int(c.op) << " $" << int(c.a) << " $" << int(c.operand)
                                        << " carry " << int(c.carry));
        FlatBus bus;
        bus.load(0x0300, {c.op, c.operand});
        Cpu6502 cpu(bus);
        cpu.pc = 0x0300;
        cpu.a = c.a;
        cpu.p = static_cast<uint8_t>(Cpu6502::U | Cpu6502::D | (c.carry ? C : 0));
        // Decimal mode costs no extra cycle on the NMOS chip.
        EXPECT_EQ(cpu.step(), 2);
        EXPECT_EQ(cpu.a, c.result);
        EXPECT_EQ(cpu.p & (N | V | Z | C), c.flags);
    }
}

TEST(Cpu6502, JmpIndirectWrapsWithinPage)
{
    FlatBus bus;
    bus.load(0x0300, {0x6C, 0xFF, 0x10});
    bus.mem[0x10FF] = 0x34;
    bus.mem[0x1000] = 0x12;
    // A decoy: if the pointer's high byte came from the next page, the jump would go to $5634. The
    // NMOS chip stays in the page and takes it from $1000.
    bus.mem[0x1100] = 0x56;
    Cpu6502 cpu(bus);
    cpu.pc = 0x0300;
    cpu.step();
    EXPECT_EQ(cpu.pc, 0x1234);
}

TEST(Cpu6502, InterruptsAndReturn)
{
    struct Case {
        const char* name;
        int kind;  // 0 BRK, 1 IRQ, 2 NMI
        uint8_t flags;
        uint16_t pc_after;
        uint16_t pushed_pc;
        uint8_t pushed_p;
    };
    constexpr uint8_t U = Cpu6502::U, B = Cpu6502::B, I = Cpu6502::I, C = Cpu6502::C;
    const Case kCases[] = {
        {"BRK", 0, U | C, 0x4000, 0x0302, U | B | C},
        {"IRQ", 1, U | C, 0x4000, 0x0300, U | C},
        {"IRQ while I is set", 1, U | I, 0x0300, 0, 0},
        {"NMI while I is set", 2, U | I, 0x5000, 0x0300, U | I},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FlatBus bus;
        // BRK skips the byte after it, so it pushes $0302, while a hardware interrupt pushes the
        // address of the next instruction, $0300.
        bus.load(0x0300, {0x00, 0xEA});
        bus.load(0x4000, {0x40});  // RTI
        bus.load(0x5000, {0x40});
        // Three vectors, low byte first: NMI to $5000, reset to $6000, and IRQ and BRK to $4000.
        // Different targets show which one was used.
        bus.load(0xFFFA, {0x00, 0x50, 0x00, 0x60, 0x00, 0x40});
        Cpu6502 cpu(bus);
        cpu.pc = 0x0300;
        cpu.s = 0xFF;
        cpu.p = c.flags;
        const uint64_t before = cpu.cycle();
        if (c.kind == 0)
            cpu.step();
        else if (c.kind == 1)
            cpu.irq();
        else
            cpu.nmi();
        EXPECT_EQ(cpu.pc, c.pc_after);
        // A masked IRQ must leave the program counter alone and take no time; there is no return
        // to check then.
        if (c.pc_after == 0x0300) {
            EXPECT_EQ(cpu.cycle(), before);
            continue;
        }
        EXPECT_EQ(cpu.cycle() - before, 7u);
        EXPECT_EQ(cpu.s, 0xFC);
        // The high byte is pushed first and so lies at the higher address.
        EXPECT_EQ(bus.mem[0x01FF] << 8 | bus.mem[0x01FE], c.pushed_pc);
        // The pushed copy has B set for BRK and clear for IRQ and NMI, which is how a handler on
        // the shared vector tells them apart.
        EXPECT_EQ(bus.mem[0x01FD], c.pushed_p);
        EXPECT_NE(cpu.p & I, 0);
        EXPECT_EQ(cpu.step(), 6);  // RTI
        EXPECT_EQ(cpu.pc, c.pushed_pc);
        // RTI must drop the B bit it pulls: after BRK the stack holds U, B and C, but the register
        // returns to U and C.
        EXPECT_EQ(cpu.p, c.flags);
        EXPECT_EQ(cpu.s, 0xFF);
    }
}

TEST(Cpu6502, ResetLoadsVector)
{
    FlatBus bus;
    bus.load(0xFFFC, {0x22, 0xEA});
    Cpu6502 cpu(bus);
    cpu.p = Cpu6502::U;
    cpu.reset();
    EXPECT_EQ(cpu.pc, 0xEA22);
    // Reset takes 7 cycles, counted here from a new CPU at cycle 0.
    EXPECT_EQ(cpu.cycle(), 7u);
    EXPECT_NE(cpu.p & Cpu6502::I, 0);
}

}  // namespace
