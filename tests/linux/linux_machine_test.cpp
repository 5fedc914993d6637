/*
 * Checks the Linux backend's machine, mostly against recording fakes: which ports it asks for,
 * where each access goes, how it keeps time and when it enters real-time mode. A typical test sets
 * up a FakeRoot and a FakeSystem, builds the machine from f.system(), drives it and then reads the
 * fakes' logs. The machine refers to those fakes, so it has to go before they do; tests that use
 * global functions such as pc_clock() install it and end with install(nullptr). One test asks the
 * real system and is skipped where port access works.
 */
#include "platform/linux/linux_machine.h"

#include "fakes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace platform::linux_hw;
using fakes::FakeRoot;
using fakes::FakeSystem;

// With the refusal at 0xD010, the ports before it have already been granted and must be revoked; a
// refusal at the delay port comes first and leaves nothing to give back.
TEST(LinuxMachine, RefusedAccessNamesCauseAndWritesNothing)
{
    struct Case {
        const char* name;
        uint16_t refused_at;  // first port of the refused grant
        int err;
        bool rawio;
        const char* lockdown;
        const char* cause;  // part of the message
    };
    const Case kCases[] = {
        {"not root", DELAY_PORT, EPERM, false, "", "sudo setcap cap_sys_rawio"},
        {"second port refused", 0xD010, EPERM, false, "", "needs root or the CAP_SYS_RAWIO capability"},
        {"lockdown", DELAY_PORT, EPERM, true, "none [integrity] confidentiality\n", "lockdown mode"},
        {"container", DELAY_PORT, EPERM, true, "[none] integrity confidentiality\n", "container"},
        {"no ioperm in the kernel", DELAY_PORT, ENOSYS, true, "", "offers no I/O-port access"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeRoot root;
        // An empty text means that the lockdown file does not exist at all. The kernel marks the
        // active mode with brackets, so [none] has to be told apart from [integrity].
        if (*c.lockdown) root.write("sys/kernel/security/lockdown", c.lockdown);
        FakeSystem f(root.path());
        f.io.refuse[c.refused_at] = c.err;
        f.io.rawio = c.rawio;
        std::string error;
        auto machine = make_linux_machine({{0x378, 0}, {0xD010, 0}}, f.system(), error);
        EXPECT_EQ(machine, nullptr);
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        EXPECT_NE(error.find("ioperm: "), std::string::npos) << error;
        // Nothing touched, and what was granted before the refusal is given back.
        EXPECT_TRUE(f.io.outs.empty());
        EXPECT_TRUE(f.io.ins.empty());
        EXPECT_EQ(f.io.revokes, f.io.grants);
    }
}

// On this machine the kernel offers no port access: the real backend must say
// so rather than touch anything.
TEST(LinuxMachine, RealSystemRefusesHereWithMessage)
{
    std::string error;
    auto machine = make_hardware_machine({.lpt = {{0x378, 0}}, .ppdev = std::nullopt}, error);
    if (machine) GTEST_SKIP() << "port access is available on this machine";
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind("no access to the parallel port's I/O registers", 0), 0u) << error;
    EXPECT_NE(error.back(), '\n');
    EXPECT_GT(error.size(), 100u) << "the message should say what to do";
}

// The delay port is granted first, then each port's three registers and its ECR. The mainboard ECR
// is 0x378 + 0x402 = 0x77A; for 0xD010 it is the kernel's second region plus 2, 0xD002; 0xE000 has
// no known second region and gets no ECR grant.
TEST(LinuxMachine, GrantsRegistersEcrAndDelayPort)
{
    FakeRoot root;
    root.kernel_port(0, 0xD010, 0xD000);
    FakeSystem f(root.path());
    std::string error;
    auto machine = make_linux_machine({{0x378, 0}, {0xD010, 0}, {0xE000, 0}}, f.system(), error);
    ASSERT_NE(machine, nullptr) << error;
    using Grant = std::pair<uint16_t, unsigned>;
    EXPECT_EQ(f.io.grants,
              (std::vector<Grant>{{0x340, 1}, {0x378, 3}, {0x77A, 1}, {0xD010, 3}, {0xD002, 1}, {0xE000, 3}}));
    EXPECT_TRUE(f.io.outs.empty());
    EXPECT_TRUE(f.io.ins.empty());
}

// A program finds the ECR at base + 0x402. For 0xD010 that is 0xD412, which must be redirected to
// 0xD002; for 0xE000 it is 0xE402, which must reach no hardware.
TEST(LinuxMachine, EcrAccessesGoToTheRealEcrOrNowhere)
{
    FakeRoot root;
    FakeSystem f(root.path());
    f.io.refuse[0x67A] = EPERM;  // ECR refused: the port stays usable
    std::string error;
    auto machine = make_linux_machine(
        {
            {0x378, 0},
            {0xD010, 0xD002},
            {0xE000, 0},
        },
        f.system(), error);
    ASSERT_NE(machine, nullptr) << error;
    FakeSystem second(root.path());
    second.io.refuse[0x67A] = EPERM;
    auto with_refused_ecr = make_linux_machine({{0x278, 0}}, second.system(), error);
    ASSERT_NE(with_refused_ecr, nullptr) << error;
    // A refused ECR is entered as 0, the same as for a port without one.
    EXPECT_EQ(with_refused_ecr->port_table().ports[0].ecr, 0);

    struct Case {
        uint16_t program_port;
        uint16_t real_port;  // 0: not passed on
    };
    const Case kCases[] = {
        {0x378, 0x378},
        {0x379, 0x379},
        {0x37A, 0x37A},
        {0x77A, 0x77A},  // mainboard
        {0xD012, 0xD012},
        {0xD412, 0xD002},  // PCI with second region
        {0xE002, 0xE002},
        {0xE402, 0},  // PCI without ECR
        {0x37B, 0},
        {0x3F8, 0},
        {0xD002 + 1, 0},  // never granted
        {DELAY_PORT, DELAY_PORT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "port 0x" << c.program_port);
        f.io.ins.clear();
        f.io.outs.clear();
        f.io.values[c.real_port] = 0x35;
        const uint8_t got = machine->inportb(c.program_port);
        machine->outportb(c.program_port, 0x34);
        if (c.real_port != 0) {
            EXPECT_EQ(got, 0x35);
            EXPECT_EQ(f.io.ins, std::vector<uint16_t>{c.real_port});
            EXPECT_EQ(f.io.outs, (std::vector<fakes::FakePortIo::Out>{{c.real_port, 0x34}}));
        } else {
            // A port that is not passed on reads as all ones, like an undriven bus, and the write
            // vanishes.
            EXPECT_EQ(got, 0xFF);
            EXPECT_TRUE(f.io.ins.empty());
            EXPECT_TRUE(f.io.outs.empty());
        }
        f.io.values.clear();
    }
    // The refused ECR reads 0xFF, so the ECP test (0x34 written, 0x35 read back) fails.
    second.io.values[0x67A] = 0x35;
    with_refused_ecr->outportb(0x67A, 0x34);
    EXPECT_EQ(with_refused_ecr->inportb(0x67A), 0xFF);
    EXPECT_TRUE(second.io.outs.empty());
}

TEST(LinuxMachine, BiosDataAreaFromPortTable)
{
    FakeRoot root;
    FakeSystem f(root.path());
    std::string error;
    auto machine = make_linux_machine({{0xD010, 0}, {0x378, 0}}, f.system(), error);
    ASSERT_NE(machine, nullptr) << error;
    platform::install(std::move(machine));
    EXPECT_EQ(_dosmemgetb(0x411) >> 6, 2);
    // Filled with ones so that the zeros of the unused third slot must come from the copy.
    uint8_t table[6] = {1, 1, 1, 1, 1, 1};
    _dosmemget(0x408, sizeof table, table);
    const uint8_t expected[6] = {0x10, 0xD0, 0x78, 0x03, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(table), std::end(table), std::begin(expected)));
    platform::install(nullptr);
}

// The calibration waits clocks_per_sec() ticks counting delay-port reads; with
// reads that take 1 µs of fake time it must count one million of them, less
// the part of the first tick already gone.
TEST(LinuxMachine, CalibrationOnFakeClockCountsReadsPerSecond)
{
    struct Case {
        int64_t origin_ns;
        int64_t start_offset_ns;  // fake time between start-up and calibration
        int64_t read_ns;
        long expected;
    };
    // In the third row clock() is still 0, so the wait ends 1000 ms after start-up; 0.5 ms are
    // gone, which leaves 999.5 ms or 999,500 reads. In the fourth the wait runs from 7000 to 8000
    // ms, and at 2 µs a read that makes 500,000.
    constexpr Case kCases[] = {
        {0, 0, 1000, 1'000'000},
        {5'000'000'000'000'000, 0, 1000, 1'000'000},  // months of uptime: no overflow
        {123, 500'000, 1000, 999'500},                // half a tick already gone
        {0, 7'000'000'000, 2000, 500'000},            // later in the run, slower port
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.start_offset_ns);
        FakeRoot root;
        FakeSystem f(root.path());
        f.clock.now = c.origin_ns;
        std::string error;
        auto machine = make_linux_machine({}, f.system(), error);
        ASSERT_NE(machine, nullptr) << error;
        f.clock.now += c.start_offset_ns;
        // Delay-port reads are the sole thing that moves the clock during the wait below; without
        // this hook it would not end.
        f.io.on_in = [&](uint16_t port) {
            if (port == DELAY_PORT) f.clock.now += c.read_ns;
        };
        platform::install(std::move(machine));
        EXPECT_EQ(pc_clocks_per_sec(), 1000);
        EXPECT_EQ(pc_clock(), c.start_offset_ns / 1'000'000);

        const long end = pc_clock() + pc_clocks_per_sec();
        long count = 0;
        while (pc_clock() < end) {
            // Ten reads pass between two looks at the clock, so the count comes out exact only
            // because the expected values are multiples of ten.
            for (int i = 0; i < 10; ++i) inportb(DELAY_PORT);
            count += 10;
        }
        EXPECT_EQ(count, c.expected);
        platform::install(nullptr);
    }
}

// Each deadline is the current time plus the delay: 42'000'000'123 + 100 ms gives 42'100'000'123.
// A delay of 0 still sleeps, to a deadline equal to now. clock() counts from the machine's start,
// so the 42 s origin drops out and 2100 ms remain.
TEST(LinuxMachine, DelaySleepsOnTheMonotonicClock)
{
    FakeRoot root;
    FakeSystem f(root.path());
    f.clock.now = 42'000'000'123;
    std::string error;
    auto machine = make_linux_machine({}, f.system(), error);
    ASSERT_NE(machine, nullptr) << error;
    machine->delay(100);
    machine->delay(0);
    machine->delay(2000);
    EXPECT_EQ(f.clock.sleeps, (std::vector<int64_t>{42'100'000'123, 42'100'000'123, 44'100'000'123}));
    EXPECT_EQ(machine->clock(), 2100);
}

// Real-time mode is entered with the machine, before any port access, and
// held until the machine goes; disable()/enable() make no system calls.
TEST(LinuxMachine, RealtimeHeldFromStartToEnd)
{
    FakeRoot root;
    FakeSystem f(root.path());
    // Checks the state during the reads in the loop below, between disable() and enable().
    f.io.on_in = [&](uint16_t) {
        EXPECT_EQ(f.realtime.policy, SCHED_FIFO);
        EXPECT_TRUE(f.realtime.locked);
    };
    std::string error;
    auto machine = make_linux_machine({{0x378, 0}}, f.system(), error);
    ASSERT_NE(machine, nullptr) << error;
    EXPECT_EQ(f.realtime.policy, SCHED_FIFO);
    EXPECT_EQ(f.realtime.priority, REALTIME_PRIORITY);
    EXPECT_EQ(CPU_COUNT(&f.realtime.cpus), 1);
    const std::size_t calls = f.realtime.calls.size();
    for (int i = 0; i < 3; ++i) {
        machine->disable();
        machine->inportb(0x379);
        machine->enable();
    }
    EXPECT_EQ(f.realtime.calls.size(), calls);
    EXPECT_EQ(f.realtime.policy, SCHED_FIFO);
    // Destroying the machine must bring back the old policy and all four CPUs and unlock the
    // memory.
    machine.reset();
    EXPECT_EQ(f.realtime.policy, SCHED_OTHER);
    EXPECT_EQ(CPU_COUNT(&f.realtime.cpus), 4);
    EXPECT_FALSE(f.realtime.locked);
}

}  // namespace
