// The virtual-time machine: time rules, BIOS data area, interrupt recording,
// the observer, and the fault knobs.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/platform.h"
#include "sim/disk_surface.h"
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
