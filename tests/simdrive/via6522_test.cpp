/*
 * Drives the simulated 6522 through its register interface and checks port reads, control line
 * levels, interrupt flags and both timers. Timed calls take a cycle number as their last argument,
 * so a test sets the clock itself and can look at the cycle just before and just after an event.
 * Register writes set up a fresh chip, inputs or cycle numbers then change, and reads show the
 * result. Some reads clear flags, so the order of the checks is part of each test.
 */
#include "sim/via6522.h"

#include <gtest/gtest.h>

using sim::Via6522;

namespace {

// One direction, latch and pin pattern, applied to both ports alike, with the value each port must
// then read back.
struct PortCase {
    uint8_t ddr, out, ext;
    uint8_t read_b, read_a;
};

// Port B: output bits read the latch, inputs the pins. Port A reads the pins,
// where a low driven from outside wins over an output 1.
TEST(Via6522, PortsResolveDirectionLatchAndPins)
{
    const PortCase cases[] = {
        {0x00, 0xFF, 0x5A, 0x5A, 0x5A}, {0xFF, 0x3C, 0x00, 0x3C, 0x00}, {0xF0, 0xA5, 0x0F, 0xAF, 0x0F},
        {0x0F, 0xFF, 0xF0, 0xFF, 0xF0}, {0x0F, 0x05, 0xFF, 0xF5, 0xF5},
    };
    for (const auto& c : cases) {
        Via6522 via("via");
        via.write(Via6522::DDRB, c.ddr, 0);
        via.write(Via6522::ORB, c.out, 0);
        via.write(Via6522::DDRA, c.ddr, 0);
        via.write(Via6522::ORA, c.out, 0);
        via.set_port_b_input(c.ext);
        via.set_port_a_input(c.ext);
        SCOPED_TRACE(testing::Message() << "ddr " << int(c.ddr) << " out " << int(c.out) << " ext " << int(c.ext));
        // With ddr F0, out A5, ext 0F, port B gives A0 from the latch plus 0F from the pins, AF.
        // Port A gives AF AND 0F, so 0F.
        EXPECT_EQ(via.read(Via6522::ORB, 1), c.read_b);
        EXPECT_EQ(via.read(Via6522::ORA, 1), c.read_a);
        EXPECT_EQ(via.read(Via6522::ORA_NH, 1), c.read_a);
        // Undriven bits float high for whoever listens on the pins.
        EXPECT_EQ(via.port_b_output(), static_cast<uint8_t>((c.out & c.ddr) | ~c.ddr));
    }
}

TEST(Via6522, ControlLineLevelsFollowPcr)
{
    // CA2 follows PCR bits 3-1 and CB2 bits 7-5: 111 holds the line high, 110 low. CE thus gives
    // CA2 high and CB2 low.
    struct {
        uint8_t pcr;
        bool ca2, cb2;
    } cases[] = {
        {0xEE, true, true},                        // read mode, SO enabled
        {0xCE, true, false},                       // write mode, SO enabled
        {0xCC, false, false},                      // CA2 low: SO disabled
        {0xEC, false, true},  {0x00, true, true},  // input modes float high
    };
    for (const auto& c : cases) {
        Via6522 via("via");
        via.write(Via6522::PCR, c.pcr, 0);
        EXPECT_EQ(via.ca2(), c.ca2) << int(c.pcr);
        EXPECT_EQ(via.cb2(), c.cb2) << int(c.pcr);
    }
}

TEST(Via6522, Ca1EdgeFlagLatchAndClear)
{
    // CA1 rests high; PCR bit 0 picks the active edge.
    for (bool rising : {false, true}) {
        SCOPED_TRACE(rising ? "rising" : "falling");
        Via6522 via("via");
        via.write(Via6522::PCR, rising ? 0x01 : 0x00, 0);
        via.write(Via6522::ACR, 0x01, 0);  // latch port A on CA1
        via.set_port_a_input(0x12);
        if (rising) {
            // The line already rests high, so it has to fall before it can rise; that fall must
            // leave the flag clear.
            via.set_ca1(false);
            EXPECT_FALSE(via.read(Via6522::IFR, 0) & Via6522::CA1) << "inactive edge";
            via.set_ca1(true);
        } else {
            via.set_ca1(false);
        }
        EXPECT_TRUE(via.read(Via6522::IFR, 0) & Via6522::CA1);
        via.set_port_a_input(0x34);
        // This read has to come before the one of ORA, which clears the flag.
        EXPECT_EQ(via.read(Via6522::ORA_NH, 0), 0x12) << "latched at the edge";
        EXPECT_TRUE(via.read(Via6522::IFR, 0) & Via6522::CA1) << "ORA without handshake keeps the flag";
        via.read(Via6522::ORA, 0);
        EXPECT_FALSE(via.read(Via6522::IFR, 0) & Via6522::CA1) << "ORA clears it";
    }
}

TEST(Via6522, InterruptEnableAndFlagRegisters)
{
    Via6522 via("via");
    via.pulse_ca1();
    EXPECT_EQ(via.read(Via6522::IFR, 0), Via6522::CA1) << "no IRQ bit while disabled";
    EXPECT_FALSE(via.irq(0));
    // Bit 7 set makes the other 1 bits enable their sources. IER reads back with bit 7 set.
    via.write(Via6522::IER, 0x80 | Via6522::CA1 | Via6522::T1, 0);
    EXPECT_EQ(via.read(Via6522::IER, 0), 0x80 | Via6522::CA1 | Via6522::T1);
    EXPECT_EQ(via.read(Via6522::IFR, 0), 0x80 | Via6522::CA1);
    EXPECT_TRUE(via.irq(0));
    via.write(Via6522::IER, Via6522::T1, 0);  // bit 7 clear: disable
    EXPECT_EQ(via.read(Via6522::IER, 0), 0x80 | Via6522::CA1);
    // Writing a 1 clears that flag, and the summary bit 7 goes with it.
    via.write(Via6522::IFR, Via6522::CA1, 0);
    EXPECT_EQ(via.read(Via6522::IFR, 0), 0);
    EXPECT_FALSE(via.irq(0));
}

TEST(Via6522, Timer1OneShotAndFreeRunning)
{
    for (bool free : {false, true}) {
        SCOPED_TRACE(free ? "free-running" : "one-shot");
        Via6522 via("via");
        via.write(Via6522::ACR, free ? 0x40 : 0x00, 0);
        via.write(Via6522::T1CL, 0x10, 99);
        // The high byte write loads the counter and starts it, so the low byte must be in the
        // latch first. 16 at cycle 101 reaches 0 at 117 and FFFF at 118, where the flag rises; 18
        // cycles later is 136.
        via.write(Via6522::T1CH, 0x00, 100);  // N = 16, starts counting at 101
        EXPECT_EQ(via.peek(Via6522::T1CL, 101), 0x10);
        EXPECT_EQ(via.peek(Via6522::T1CL, 117), 0x00);
        EXPECT_EQ(via.peek(Via6522::T1CH, 118), 0xFF);
        EXPECT_FALSE(via.read(Via6522::IFR, 117) & Via6522::T1);
        EXPECT_TRUE(via.read(Via6522::IFR, 118) & Via6522::T1) << "N + 1.5 cycles after the write";
        via.read(Via6522::T1CL, 119);  // clears the flag
        EXPECT_FALSE(via.read(Via6522::IFR, 135) & Via6522::T1);
        // Free-running: period N + 2; one-shot: no second flag.
        EXPECT_EQ(static_cast<bool>(via.read(Via6522::IFR, 136) & Via6522::T1), free);
        if (free) {
            EXPECT_EQ(via.peek(Via6522::T1CL, 137), 0x10) << "reloaded from the latch";
        }
    }
}

TEST(Via6522, Timer2OneShot)
{
    Via6522 via("via");
    via.write(Via6522::T2CL, 0x05, 9);
    // The count is 5 at cycle 11, 3 at 13 and 0 at 16; the flag follows at 17.
    via.write(Via6522::T2CH, 0x00, 10);
    EXPECT_EQ(via.peek(Via6522::T2CL, 13), 0x03);
    EXPECT_FALSE(via.read(Via6522::IFR, 16) & Via6522::T2);
    EXPECT_TRUE(via.read(Via6522::IFR, 17) & Via6522::T2);
    via.read(Via6522::T2CL, 18);
    // By then the 16-bit counter has wrapped round again, and this must not raise a second flag.
    EXPECT_FALSE(via.read(Via6522::IFR, 100000) & Via6522::T2);
}

}  // namespace
