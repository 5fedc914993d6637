// The virtual-time machine: time rules, BIOS data area, interrupt recording,
// the observer, and the fault knobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "iec_host.h"
#include "platform/platform.h"
#include "sim/disk_surface.h"
#include "sim/firmware.h"
#include "sim/machine.h"

namespace {

sim::MachineConfig one_port()
{
    sim::MachineConfig c;
    c.disk = sim::make_demo_disk();
    return c;
}

TEST(Machine, VirtualTimeRules)
{
    sim::SimMachine m(one_port());
    EXPECT_EQ(m.now(), 0u);
    m.inportb(0x379);
    m.outportb(0x37A, 0xC4);
    m.inportb(sim::DELAY_PORT);
    EXPECT_EQ(m.now(), 3u) << "1 µs per access";
    EXPECT_EQ(m.inportb(sim::DELAY_PORT), 0xFF);
    EXPECT_EQ(m.counters().delay_port_reads, 2u);
    EXPECT_EQ(m.drive()->now(), m.now()) << "the drive runs up to the access";

    m.delay(7);
    EXPECT_EQ(m.now(), 4u + 7000u);
    EXPECT_GE(m.drive()->now(), m.now());

    // clock(): 91 per virtual second, truncated.
    sim::SimMachine c(one_port());
    EXPECT_EQ(c.clocks_per_sec(), 91);
    EXPECT_EQ(c.clock(), 0);
    c.advance(1'000'000 / 91 * 10);
    EXPECT_EQ(c.clock(), 9);
    c.advance(1'000'000 - c.now() - 1);
    EXPECT_EQ(c.clock(), 90);
    c.advance(1);
    EXPECT_EQ(c.clock(), 91);

    // A calibration as the program makes it: reads of 0x340 during one second
    // of clock(), in tens.
    sim::SimMachine cal(one_port());
    const long end = cal.clock() + 91;
    long reads = 0;
    while (cal.clock() < end) {
        for (int i = 0; i < 10; ++i) cal.inportb(sim::DELAY_PORT);
        reads += 10;
    }
    EXPECT_EQ(reads, 1'000'000);
}

TEST(Machine, SameInputsSameRun)
{
    const auto run = [] {
        sim::MachineConfig c = one_port();
        c.noise_rate = 0.3;
        sim::SimMachine m(c);
        std::vector<uint8_t> seen;
        m.outportb(0x37A, 0xE4);
        for (int i = 0; i < 300; ++i) {
            seen.push_back(m.inportb(0x378));
            seen.push_back(m.inportb(0x379));
        }
        return seen;
    };
    EXPECT_EQ(run(), run());
}

// Lets the stand-in boot, then writes `program` to $0300 over the bus ("M-W").
void upload_at_0300(sim::SimMachine& m, simpc_test::IecHost& host, const std::vector<uint8_t>& program)
{
    host.release_all();
    m.advance(sim::Firmware::BOOT_US);
    std::vector<uint8_t> write = {'M', '-', 'W', 0x00, 0x03, static_cast<uint8_t>(program.size())};
    write.insert(write.end(), program.begin(), program.end());
    EXPECT_TRUE(host.command(8, write));
}

// A repeated read of the wait port is the same as that many single reads,
// whoever runs the drive: a program in RAM, the firmware stand-in (here
// starting that program on the UNLISTEN just before the reads), with PC stalls
// or an observer.
TEST(Machine, RepeatedReadIsTheSameAsSingleReads)
{
    // $0300: INC $10; INC $10; JMP $0300 (13 cycles a turn)
    const std::vector<uint8_t> program = {0xE6, 0x10, 0xE6, 0x10, 0x4C, 0x00, 0x03};
    struct Case {
        const char* name;
        bool by_stand_in;  // M-W, M-E over the bus; else started directly
        double stall_rate;
        bool observed;
    };
    const Case cases[] = {{"program", false, 0.0, false},
                          {"program, stalls", false, 2000.0, false},
                          {"stand-in", true, 0.0, false},
                          {"stand-in, stalls", true, 500.0, false},
                          {"observed", false, 0.0, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto run = [&](bool repeated) {
            sim::MachineConfig c = one_port();
            c.stall_rate = k.stall_rate;
            // A perfect drive: the test host's bit-banged upload has no margin for
            // the ROM's reaction times once the PC stalls.
            c.realism = sim::Realism::ideal();
            sim::SimMachine m(c);
            uint64_t seen = 0;
            if (k.observed) m.set_observer([&](const sim::PortAccess& a) { seen += a.time; });
            sim::Drive& d = *m.drive();
            if (k.by_stand_in) {
                simpc_test::IecHost host(m, simpc_test::XE_MASKS);
                upload_at_0300(m, host, program);
                EXPECT_TRUE(host.listen(8, 15));
                EXPECT_TRUE(host.send({'M', '-', 'E', 0x00, 0x03}, false));
                EXPECT_TRUE(host.send({0x3F}, true, false, 0));  // ends with ATN released
                EXPECT_FALSE(d.cpu_running());
            } else {
                std::copy(program.begin(), program.end(), d.ram() + 0x0300);
                d.start_cpu(0x0300);
            }
            std::vector<uint64_t> seen_then;  // the time after each wait, then the state at the end
            for (unsigned long n : {54321ul, 7ul, 1000ul, 1ul}) {
                if (repeated) {
                    m.inportb_repeat(sim::DELAY_PORT, n);
                } else {
                    for (unsigned long i = 0; i < n; ++i) m.inportb(sim::DELAY_PORT);
                }
                seen_then.push_back(m.now());
            }
            EXPECT_TRUE(d.cpu_running());
            const uint8_t status = m.inportb(0x379);
            seen_then.insert(seen_then.end(), {d.now(), d.ram()[0x10], status, m.counters().port_accesses,
                                               m.counters().delay_port_reads, m.counters().stalls, seen});
            return seen_then;
        };
        const auto single = run(false);
        EXPECT_EQ(run(true), single);
        EXPECT_EQ(single.at(9) > 0, k.stall_rate > 0) << "stalls";
    }
}

// The status register as the PC polls it while a program in the drive toggles
// DATA: the same whether the machine may keep it between reads (nobody else
// holds the drive) or computes it at every read, and with the program's timing:
// pulled for 6 cycles, released for 9.
TEST(Machine, StatusRegisterFollowsTheDrivesProgram)
{
    // $0300: LDA #$02; STA $1800; LDA #$00; STA $1800; JMP $0300
    const std::vector<uint8_t> toggle = {0xA9, 0x02, 0x8D, 0x00, 0x18, 0xA9, 0x00, 0x8D, 0x00, 0x18, 0x4C, 0x00, 0x03};
    const auto poll = [&](bool shared) {
        sim::SimMachine m(one_port());
        if (shared) m.drive();
        simpc_test::IecHost host(m, simpc_test::XE_MASKS);
        upload_at_0300(m, host, toggle);
        EXPECT_TRUE(host.command(8, std::vector<uint8_t>{'M', '-', 'E', 0x00, 0x03}));
        std::vector<bool> pulled;
        for (int i = 0; i < 3000; ++i) pulled.push_back(host.asserted(simpc_test::IecHost::DATA));
        return pulled;
    };
    const std::vector<bool> kept = poll(false);
    EXPECT_EQ(kept, poll(true));

    // Every whole stretch of equal reads (the first and the last are cut off).
    int pulled = 0, released = 0;
    for (std::size_t i = 1, start = 0; i < kept.size(); ++i) {
        if (kept[i] == kept[i - 1]) continue;
        if (start > 0) {
            EXPECT_EQ(static_cast<int>(i - start), kept[start] ? 6 : 9) << "at read " << start;
            ++(kept[start] ? pulled : released);
        }
        start = i;
    }
    EXPECT_GT(pulled, 150);
    EXPECT_GT(released, 150);
}

// Waiting on a status bit in one go (inportb_until) is the same as reading the
// register until the bit shows: the reads it takes, the time, the counters;
// with and without PC stalls, while a program in the drive toggles DATA, and
// with waits that run out.
TEST(Machine, WaitingOnAStatusBitIsTheSameAsSingleReads)
{
    // $0300: LDA #$02; STA $1800; LDA #$00; STA $1800; JMP $0300
    const std::vector<uint8_t> toggle = {0xA9, 0x02, 0x8D, 0x00, 0x18, 0xA9, 0x00, 0x8D, 0x00, 0x18, 0x4C, 0x00, 0x03};
    const uint8_t bit = simpc_test::XE_MASKS.data_in;
    for (double stall_rate : {0.0, 500.0}) {
        SCOPED_TRACE(stall_rate);
        const auto poll = [&](bool in_one_go) {
            sim::MachineConfig c = one_port();
            c.stall_rate = stall_rate;
            c.realism = sim::Realism::ideal();  // the test host's upload has no margin for stalls otherwise
            sim::SimMachine m(c);
            simpc_test::IecHost host(m, simpc_test::XE_MASKS);
            upload_at_0300(m, host, toggle);
            EXPECT_TRUE(host.command(8, std::vector<uint8_t>{'M', '-', 'E', 0x00, 0x03}));
            std::vector<uint64_t> seen;
            for (int i = 0; i < 600; ++i) {
                // Asserted (the bit as INMASK has it), then released; every 7th wait too short.
                const auto match =
                    static_cast<uint8_t>((i % 2 ? ~simpc_test::XE_MASKS.inmask : simpc_test::XE_MASKS.inmask) & bit);
                const unsigned long limit = i % 7 == 0 ? 2 : 100;
                unsigned long missed = 0;
                if (in_one_go)
                    missed = m.inportb_until(0x379, bit, match, limit);
                else
                    while (missed < limit && (m.inportb(0x379) & bit) != match) ++missed;
                seen.insert(seen.end(), {missed, m.now()});
            }
            seen.insert(seen.end(), {m.counters().port_accesses, m.counters().stalls});
            return seen;
        };
        const auto single = poll(false);
        EXPECT_EQ(poll(true), single);
        EXPECT_EQ(single.back() > 0, stall_rate > 0) << "stalls";
    }
}

TEST(Machine, BiosDataAreaListsThePorts)
{
    struct Case {
        int ports;
        std::vector<uint8_t> table;  // 0x0408..0x040D
        uint8_t equipment;           // 0x0411
    };
    const Case cases[] = {
        {1, {0x78, 0x03, 0, 0, 0, 0}, 0x40},
        {2, {0x78, 0x03, 0x78, 0x02, 0, 0}, 0x80},
        {3, {0x78, 0x03, 0x78, 0x02, 0xBC, 0x03}, 0xC0},
    };
    for (const Case& c : cases) {
        sim::MachineConfig cfg = one_port();
        cfg.port_count = c.ports;
        sim::SimMachine m(cfg);
        std::vector<uint8_t> table(6);
        m.dosmemget(0x0408, table.size(), table.data());
        EXPECT_EQ(table, c.table) << c.ports;
        uint8_t eq = 0;
        m.dosmemget(0x0411, 1, &eq);
        EXPECT_EQ(eq, c.equipment) << c.ports;
        uint8_t other[4] = {1, 1, 1, 1};
        m.dosmemget(0x0400, 4, other);
        EXPECT_EQ(other[0] | other[1] | other[2] | other[3], 0) << "unlisted bytes read 0";
    }
}

TEST(Machine, InterruptsAndObserverSeeEveryAccess)
{
    sim::SimMachine m(one_port());
    std::vector<sim::PortAccess> seen;
    m.set_observer([&](const sim::PortAccess& a) { seen.push_back(a); });
    m.outportb(0x378, 0x12);
    m.disable();
    EXPECT_FALSE(m.interrupts_enabled());
    m.inportb(0x379);
    m.inportb(sim::DELAY_PORT);
    m.delay(1);
    m.enable();
    m.inportb(0x378);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].write);
    EXPECT_EQ(seen[0].port, 0x378);
    EXPECT_EQ(seen[0].value, 0x12);
    EXPECT_EQ(seen[0].time, 1u);
    EXPECT_TRUE(seen[0].interrupts_enabled);
    EXPECT_FALSE(seen[1].write);
    EXPECT_FALSE(seen[1].interrupts_enabled);
    EXPECT_FALSE(seen[2].interrupts_enabled);
    EXPECT_EQ(seen[2].value, 0xFF);
    EXPECT_TRUE(seen[3].interrupts_enabled);
    EXPECT_EQ(seen[3].time, 4u + 1000u);
    EXPECT_EQ(m.counters().port_accesses, 4u);
    EXPECT_EQ(m.counters().accesses_interrupts_off, 2u);
    EXPECT_EQ(m.counters().delays_interrupts_off, 1u);
    EXPECT_EQ(m.counters().disables, 1u);
    EXPECT_EQ(m.counters().enables, 1u);
}

TEST(Machine, InstalledAsTheBackend)
{
    platform::install(std::make_unique<sim::SimMachine>(one_port()));
    outportb(0x37A, 0xC4);
    EXPECT_EQ(inportb(0x340), 0xFF);
    delay(2);
    auto& m = dynamic_cast<sim::SimMachine&>(platform::machine());
    EXPECT_EQ(m.now(), 2002u);
    EXPECT_EQ(_dosmemgetb(0x0411), 0x40);
    platform::install(nullptr);
}

TEST(Faults, StuckDataLineIsLowOnBothSides)
{
    for (int line = 0; line < 8; ++line) {
        sim::MachineConfig c = one_port();
        c.stuck_data_line = line;
        sim::SimMachine m(c);
        sim::Drive& d = *m.drive();
        const uint8_t expect = static_cast<uint8_t>(~(1u << line));
        m.outportb(0x378, 0xFF);
        m.outportb(0x37A, 0xC4);
        d.poke(0x1803, 0x00);
        EXPECT_EQ(d.peek(0x1801), expect);
        EXPECT_EQ(m.inportb(0x378), expect);
        m.outportb(0x37A, 0xE4);
        d.poke(0x1803, 0xFF);
        d.poke(0x1801, 0xFF);
        EXPECT_EQ(m.inportb(0x378), expect);
    }
}

TEST(Faults, NoisyDataFlipsOneBitInTheGivenShareOfReads)
{
    struct Case {
        double rate;
        int min_flipped, max_flipped;  // of 10000 reads
    };
    const Case cases[] = {{0.0, 0, 0}, {0.01, 50, 150}, {0.5, 4700, 5300}};
    for (const Case& k : cases) {
        sim::MachineConfig c = one_port();
        c.noise_rate = k.rate;
        sim::SimMachine m(c);
        m.outportb(0x378, 0xA5);  // the PC drives; noise is on its reads only
        int flipped = 0;
        for (int i = 0; i < 10000; ++i) {
            const uint8_t v = m.inportb(0x378);
            if (v != 0xA5) {
                ++flipped;
                EXPECT_EQ(__builtin_popcount(v ^ 0xA5), 1);
            }
        }
        EXPECT_GE(flipped, k.min_flipped) << k.rate;
        EXPECT_LE(flipped, k.max_flipped) << k.rate;
        EXPECT_EQ(m.drive()->peek(0x1801), 0xA5) << "the drive side sees clean lines";
    }
}

TEST(Faults, DiskRemovedAtItsTime)
{
    sim::MachineConfig c = one_port();
    c.remove_disk_at = 1'500'000;
    sim::SimMachine m(c);
    m.advance(1'499'999);
    EXPECT_NE(m.drive()->disk(), nullptr);
    EXPECT_FALSE(m.disk_removed());
    m.inportb(0x379);
    EXPECT_EQ(m.drive()->disk(), nullptr);
    EXPECT_TRUE(m.disk_removed());
}

// From its time on a dead drive runs no more, lets go of the parallel lines it
// drove and answers ATN no more, not even after a bus reset.
TEST(Faults, DriveGoesDeadAtItsTime)
{
    sim::MachineConfig c = one_port();
    c.hang_at = 1'000'000;
    sim::SimMachine m(c);
    simpc_test::IecHost host(m, simpc_test::XE_MASKS);
    sim::Drive& d = *m.drive();
    EXPECT_TRUE(host.probe());
    d.poke(0x1803, 0xFF);  // the parallel lines driven low
    d.poke(0x1801, 0x00);
    m.outportb(0x37A, 0xE4);  // the PC's data lines are inputs
    EXPECT_EQ(m.inportb(0x378), 0x00);
    EXPECT_FALSE(m.drive_dead());

    m.advance(1'000'000 - m.now());
    m.inportb(0x379);
    EXPECT_TRUE(m.drive_dead());
    const uint64_t stopped = d.now();
    EXPECT_LT(stopped, 1'000'010u);
    EXPECT_EQ(m.inportb(0x378), 0xFF);
    EXPECT_FALSE(host.probe());
    host.reset_pulse();
    EXPECT_FALSE(host.probe());
    EXPECT_EQ(d.now(), stopped);
}

TEST(Faults, PortStallsFreezeThePcAtTheirRateUnlessItSleeps)
{
    const auto machine = [](double rate, uint64_t seed) {
        sim::MachineConfig c = one_port();
        c.stall_rate = rate;
        c.stall_us = 200;
        c.noise_seed = seed;
        return std::make_unique<sim::SimMachine>(c);
    };
    const auto port_reads = [](sim::SimMachine& m) {
        for (int i = 0; i < 200'000; ++i) m.inportb(0x379);
        return m.now();
    };

    // Off by default: every access 1 µs.
    auto quiet = machine(0.0, 1);
    EXPECT_EQ(port_reads(*quiet), 200'000u);
    EXPECT_EQ(quiet->counters().stalls, 0u);

    // 1000 a second of 200 µs: a fifth of the time frozen, about 250 stalls in
    // the 0.25 s the reads then take; each adds its whole length.
    auto busy = machine(1000.0, 1);
    const uint64_t elapsed = port_reads(*busy);
    const uint64_t stalls = busy->counters().stalls;
    EXPECT_EQ(elapsed, 200'000u + 200 * stalls);
    EXPECT_GE(stalls, 200u);
    EXPECT_LE(stalls, 300u);
    EXPECT_EQ(port_reads(*machine(1000.0, 1)), elapsed) << "the same seed, the same stalls";
    EXPECT_NE(port_reads(*machine(1000.0, 2)), elapsed) << "another seed, other moments";

    // A sleep hides the stalls that end within it.
    auto sleeping = machine(1000.0, 1);
    sleeping->delay(250);
    EXPECT_GE(sleeping->now(), 250'000u);
    EXPECT_LE(sleeping->now(), 250'000u + 200 * sleeping->counters().stalls);
    EXPECT_LE(sleeping->counters().stalls, 3u);
}

TEST(Faults, NoDriveLeavesThePortsEmpty)
{
    sim::MachineConfig c = one_port();
    c.drive_present = false;
    sim::SimMachine m(c);
    EXPECT_EQ(m.drive(), nullptr);
    EXPECT_EQ(m.firmware(), nullptr);
    m.outportb(0x37A, 0xC5);  // XE: ATN asserted
    m.advance(2000);
    EXPECT_EQ(m.inportb(0x379), 0x7F);
}

}  // namespace
