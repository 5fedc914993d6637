// The PC parallel port, the X1541-family cables and the data lines, alone and
// wired to the drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iec_host.h"
#include "sim/cable.h"
#include "sim/firmware.h"
#include "sim/machine.h"
#include "sim/pc_port.h"

namespace {

using simpc_test::IecHost;
using simpc_test::Masks;
using simpc_test::XA_MASKS;
using simpc_test::XE_MASKS;
using simpc_test::XM_MASKS;

struct Typed {
    sim::CableType type;
    Masks masks;
};
constexpr Typed TYPES[] = {{sim::CableType::xe1541, XE_MASKS},
                           {sim::CableType::xa1541, XA_MASKS},
                           {sim::CableType::xm1541, XM_MASKS}};
constexpr Masks ALL_MASKS[] = {XE_MASKS, XA_MASKS, XM_MASKS};

sim::MachineConfig config(sim::CableType cable, int ports = 1, int drive_port = 0)
{
    sim::MachineConfig c;
    c.cable = cable;
    c.port_count = ports;
    c.drive_port = drive_port;
    return c;
}

// Register level, every control byte and every combination of line levels: the
// program's masks and inversions must describe each cable exactly.
TEST(Cable, RegistersFollowTheProgramsMasksForEveryValue)
{
    for (const Typed& t : TYPES) {
        SCOPED_TRACE(t.masks.name);
        const Masks& k = t.masks;
        sim::ParallelPort port(0x378, false, 0);
        for (int c = 0; c < 256; ++c) {
            port.write(0x37A, static_cast<uint8_t>(c));
            const sim::IecLines pulls = sim::cable_pulls(t.type, port.control_pins());
            const uint8_t image = static_cast<uint8_t>(c ^ k.outmask);
            ASSERT_EQ(pulls.atn, (image & k.atn_out) != 0) << c;
            ASSERT_EQ(pulls.clk, (image & k.clk_out) != 0) << c;
            ASSERT_EQ(pulls.data, (image & k.data_out) != 0) << c;
            ASSERT_EQ(pulls.reset, (image & k.reset_out) != 0) << c;
        }
        for (int bits = 0; bits < 16; ++bits) {
            const sim::IecLines levels{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
            const uint8_t status = port.read(0x379, 0xFF, sim::cable_status_pins(t.type, levels));
            const auto tests_asserted = [&](uint8_t in) { return ((status ^ k.inmask) & in) == 0; };
            EXPECT_EQ(tests_asserted(k.atn_in), levels.atn) << bits;
            EXPECT_EQ(tests_asserted(k.clk_in), levels.clk) << bits;
            EXPECT_EQ(tests_asserted(k.data_in), levels.data) << bits;
            EXPECT_EQ(tests_asserted(k.reset_in), levels.reset) << bits;
        }
    }
}

// Through the whole machine: what the PC asserts reaches the drive's VIA1 port B,
// and what the drive pulls reaches the PC.
TEST(Cable, LinesReachTheDriveAndBack)
{
    for (const Typed& t : TYPES) {
        SCOPED_TRACE(t.masks.name);
        sim::SimMachine m(config(t.type));
        IecHost host(m, t.masks);
        m.advance(sim::Firmware::BOOT_US);
        sim::Drive& d = *m.drive();

        host.release_all();
        EXPECT_EQ(d.peek(0x1800) & 0x85, 0x00);
        host.assert_line(IecHost::CLK);
        EXPECT_EQ(d.peek(0x1800) & 0x85, 0x04);
        host.set(host.out(IecHost::DATA), host.out(IecHost::CLK));
        EXPECT_EQ(d.peek(0x1800) & 0x85, 0x01);
        host.release_all();
        host.assert_line(IecHost::RESET);
        EXPECT_TRUE(m.bus().levels().reset);
        EXPECT_FALSE(m.bus().levels().data);
        host.release_all();
        m.advance(sim::Firmware::BOOT_US);

        // ATN: the drive sees it, and its hardware answers by pulling DATA.
        host.assert_line(IecHost::ATN);
        EXPECT_EQ(d.peek(0x1800) & 0x80, 0x80);
        EXPECT_TRUE(host.asserted(IecHost::DATA));
        host.release_all();
        m.advance(100);

        EXPECT_FALSE(host.asserted(IecHost::DATA));
        EXPECT_FALSE(host.asserted(IecHost::CLK));
        d.poke(0x1800, 0x08);  // CLK out
        EXPECT_TRUE(host.asserted(IecHost::CLK));
        EXPECT_FALSE(host.asserted(IecHost::DATA));
        d.poke(0x1800, 0x02);  // DATA out
        EXPECT_TRUE(host.asserted(IecHost::DATA));
        EXPECT_FALSE(host.asserted(IecHost::CLK));
        EXPECT_FALSE(host.asserted(IecHost::ATN));
        EXPECT_FALSE(host.asserted(IecHost::RESET));
        d.poke(0x1800, 0x00);
    }
}

// With another type's masks the PC does not see a clean bus: asserting one line
// does not assert exactly that line, or does not read back as asserted.
TEST(Cable, OtherTypesMasksDoNotGiveACleanBus)
{
    const sim::CableType attached_types[] = {sim::CableType::xe1541, sim::CableType::xa1541, sim::CableType::xm1541,
                                             sim::CableType::none};
    for (sim::CableType attached : attached_types) {
        for (std::size_t u = 0; u < 3; ++u) {
            const Masks& k = ALL_MASKS[u];
            SCOPED_TRACE(std::string(sim::cable_name(attached)) + " with the masks of " + k.name);
            sim::SimMachine m(config(attached));
            IecHost host(m, k);
            bool clean = true;
            for (IecHost::Line l : {IecHost::ATN, IecHost::CLK, IecHost::DATA, IecHost::RESET}) {
                host.release_all();
                host.assert_line(l);
                const sim::IecLines bus = m.bus().pc();
                const bool only_l = bus.atn == (l == IecHost::ATN) && bus.clk == (l == IecHost::CLK) &&
                                    bus.data == (l == IecHost::DATA) && bus.reset == (l == IecHost::RESET);
                clean = clean && only_l && host.asserted(l);
            }
            EXPECT_EQ(clean, attached == TYPES[u].type);
        }
    }
}

// The detection's probe after a reset pulse answers only with the masks of the
// attached cable, and never without a drive or with the unrecognisable cable.
TEST(Cable, ProbeAnswersOnlyWithTheAttachedTypesMasks)
{
    struct Case {
        sim::CableType attached;
        bool drive;
    };
    const Case cases[] = {{sim::CableType::xe1541, true},
                          {sim::CableType::xa1541, true},
                          {sim::CableType::xm1541, true},
                          {sim::CableType::none, true},
                          {sim::CableType::xe1541, false}};
    for (const Case& c : cases) {
        // One machine per case, tried with each type in the detection's order,
        // as the program does: earlier wrong tries leave the drive in any state.
        sim::MachineConfig cfg = config(c.attached);
        cfg.drive_present = c.drive;
        sim::SimMachine m(cfg);
        for (std::size_t u = 0; u < 3; ++u) {
            SCOPED_TRACE(std::string(sim::cable_name(c.attached)) + (c.drive ? "" : " without drive") +
                         " probed with " + ALL_MASKS[u].name);
            IecHost host(m, ALL_MASKS[u]);
            host.reset_pulse();
            const bool found = host.probe();
            EXPECT_EQ(found, c.drive && c.attached == TYPES[u].type);
            if (found) break;
        }
    }
}

TEST(Cable, DriveAnswersOnlyOnItsPort)
{
    for (int k = 0; k < 3; ++k) {
        sim::SimMachine m(config(sim::CableType::xe1541, 3, k));
        for (int p = 0; p < 3; ++p) {
            IecHost host(m, XE_MASKS, p);
            host.reset_pulse();
            EXPECT_EQ(host.probe(), p == k) << "drive on port " << k << ", probed port " << p;
        }
    }
}

TEST(Port, EcrDetectionAndModes)
{
    // Non-ECP: nothing at base+0x402.
    {
        sim::SimMachine m(config(sim::CableType::xe1541));
        EXPECT_EQ(m.inportb(0x77A), 0xFF);
        m.outportb(0x77A, 0x34);
        m.outportb(0x37A, 0xC6);
        EXPECT_EQ(m.inportb(0x77A), 0xFF);
    }
    for (int mode = 0; mode < 8; ++mode) {
        sim::MachineConfig c = config(sim::CableType::xe1541, 2);
        c.ecp = true;
        c.ecr_mode = mode;
        sim::SimMachine m(c);
        const uint8_t saved = m.inportb(0x77A);
        EXPECT_EQ(saved >> 5, mode);
        EXPECT_EQ(saved & 0x03, 0x01) << "FIFO empty, not full";
        m.outportb(0x77A, 0x34);
        m.outportb(0x37A, 0xC6);
        EXPECT_EQ(m.inportb(0x77A), 0x35);
        EXPECT_EQ(m.inportb(0x67A) >> 5, mode) << "the other port's ECR is its own";
    }
    // Mode 0 (SPP) ignores the direction bit; mode 1 (Byte) honours it.
    sim::MachineConfig c = config(sim::CableType::xe1541);
    c.ecp = true;
    c.ecr_mode = 0;
    sim::SimMachine m(c);
    m.outportb(0x378, 0x5A);
    m.outportb(0x37A, 0xE4);  // direction: input
    EXPECT_TRUE(m.port(0).drives_data());
    EXPECT_EQ(m.inportb(0x378), 0x5A);
    m.outportb(0x77A, 0x20);  // mode 1
    EXPECT_FALSE(m.port(0).drives_data());
    EXPECT_EQ(m.inportb(0x378), 0xFF);
}

TEST(Port, DataLinesAreWiredAnd)
{
    for (sim::DriveModel model : {sim::DriveModel::d1541, sim::DriveModel::d1571}) {
        const uint16_t ddr = model == sim::DriveModel::d1541 ? 0x1803 : 0x4003;
        const uint16_t data = model == sim::DriveModel::d1541 ? 0x1801 : 0x4001;
        sim::MachineConfig c = config(sim::CableType::xe1541);
        c.model = model;
        sim::SimMachine m(c);
        sim::Drive& d = *m.drive();
        const uint8_t pc_input = 0xE4, pc_output = 0xC4;

        m.outportb(0x37A, pc_input);  // neither side drives: pull-ups
        d.poke(ddr, 0x00);
        EXPECT_EQ(m.inportb(0x378), 0xFF);
        EXPECT_EQ(d.peek(data), 0xFF);

        m.outportb(0x378, 0xF0);  // PC only
        m.outportb(0x37A, pc_output);
        EXPECT_EQ(m.inportb(0x378), 0xF0);
        EXPECT_EQ(d.peek(data), 0xF0);

        d.poke(ddr, 0xFF);  // both: low wins
        d.poke(data, 0x3C);
        EXPECT_EQ(m.inportb(0x378), 0x30);
        EXPECT_EQ(d.peek(data), 0x30);

        m.outportb(0x37A, pc_input);  // drive only
        EXPECT_EQ(m.inportb(0x378), 0x3C);
    }
}

TEST(Port, UnattachedPortsAndUnusedAddressesReadHigh)
{
    sim::SimMachine m(config(sim::CableType::xe1541, 2, 1));
    std::vector<std::string> log;
    m.set_log([&](const std::string& s) { log.push_back(s); });
    m.outportb(0x37A, 0xE4);
    EXPECT_EQ(m.inportb(0x378), 0xFF);
    EXPECT_EQ(m.inportb(0x379), 0x7F) << "status pins high, Busy inverted";
    EXPECT_EQ(m.inportb(0x3BC), 0xFF) << "no third port";
    EXPECT_EQ(m.inportb(sim::DELAY_PORT), 0xFF);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(m.inportb(0x37B), 0xFF) << "EPP address register";
    m.inportb(0x37B);
    ASSERT_EQ(log.size(), 1u) << "reported once";
    EXPECT_NE(log[0].find("$037B"), std::string::npos);
}

}  // namespace
