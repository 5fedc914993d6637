// The program's frame on the simulated drive: start-up, byte exchange, command
// framing and the control commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "drivecode/floppycode_images.h"
#include "harness.h"
#include "tracks.h"

namespace {

using dp::Host;
using sim::DriveModel;

TEST(DriveFrame, StartsWithMotorOffAndAnswersInTheMainLoop)
{
    Host h;
    h.drive().poke(0x1C00, 0x0C);  // motor and LED on, as the firmware might leave them
    EXPECT_EQ(h.start(), 36);      // the start-up byte
    EXPECT_FALSE(h.drive().motor_on());
    EXPECT_FALSE(h.drive().led_on());
    EXPECT_TRUE(h.drive().cpu_running());
    EXPECT_EQ(h.drive().cpu().p & sim::Cpu6502::I, sim::Cpu6502::I);
    // Idle in the receive wait, with DATA held and the stack pointer at $45
    // minus the return address of the wait.
    h.idle(5000);
    EXPECT_TRUE(h.data_asserted());
    EXPECT_EQ(h.drive().cpu().s, 0x45 - 4);
}

TEST(DriveFrame, TestPortAndControl)
{
    Host h;
    h.start();
    h.command(dp::TEST_PORT);
    const auto bytes = dp::reply(h, 257);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], i);
    EXPECT_EQ(bytes[256], 0);

    // Command 1 keeps the bits outside the mask; command 9 reads port B back.
    struct {
        uint8_t mask, value;
        bool motor, led;
        int rate;
    } steps[] = {{0xF3, 0x0C, true, true, 0},
                 {0x9F, 0x40, true, true, 2},
                 {0xF7, 0x00, true, false, 2},
                 {0x9F, 0x60, true, false, 3},
                 {0xFB, 0x00, false, false, 3}};
    for (const auto& s : steps) {
        h.command(dp::SET_CONTROL, {s.mask, s.value});
        EXPECT_EQ(h.read(), 0);
        EXPECT_EQ(h.drive().motor_on(), s.motor);
        EXPECT_EQ(h.drive().led_on(), s.led);
        EXPECT_EQ(h.drive().bit_rate(), s.rate);
        h.command(dp::GET_CONTROL);
        const uint8_t pb = h.read();
        EXPECT_EQ(bool(pb & 0x04), s.motor);
        EXPECT_EQ(bool(pb & 0x08), s.led);
        EXPECT_EQ(pb >> 5 & 3, s.rate);
    }
}

// A byte that breaks the preamble is dropped, not taken as a new start; so is a
// command number above 17. The answers show which frame was executed.
TEST(DriveFrame, PreambleMatching)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> before;
    } cases[] = {
        {"stray 00", {0x00, 0x00, 0x55, 0xAA, 0xFF, dp::TEST_PORT}},
        {"stray bytes", {0x13, 0x55, 0x00, 0x55, 0xAA, 0x00, 0xFF}},
        {"number out of range", {0x00, 0x55, 0xAA, 0xFF, 18}},
        {"number 255", {0x00, 0x55, 0xAA, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        h.start();
        h.command(dp::SET_CONTROL, {0x9F, 0x20});
        h.read();
        h.write_all(c.before);
        h.command(dp::GET_CONTROL);  // the first frame the program executes
        EXPECT_EQ(h.read() & 0x60, 0x20);
        h.command(dp::TEST_PORT);  // still in step
        const auto bytes = dp::reply(h, 257);
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[255], 255);
        EXPECT_EQ(bytes[256], 0);
    }
}

TEST(DriveFrame, DumpReturnsTheImageAndOnlyBranchBytesChangeWithDensity)
{
    for (auto model : {DriveModel::d1541, DriveModel::d1571}) {
        SCOPED_TRACE(model == DriveModel::d1541 ? "1541" : "1571");
        Host h(model);
        h.start();
        h.command(dp::DUMP_MEMORY);
        const auto before = dp::reply(h, 1281);
        const unsigned char* image = dp::image_for(model);
        for (std::size_t i = 0; i < dp::UPLOAD_SIZE; ++i) ASSERT_EQ(before[i], image[i]) << "offset " << i;
        EXPECT_EQ(before[1280], 0);

        h.set_density(3);
        h.command(dp::DUMP_MEMORY);
        const auto after = dp::reply(h, 1281);
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < 1280; ++i)
            if (after[i] != before[i]) changed.push_back(i);
        // Six closing branches of the stream loop: each changed byte is the
        // displacement of a BNE.
        EXPECT_EQ(changed.size(), 6u);
        for (std::size_t i : changed) EXPECT_EQ(before[i - 1], 0xD0) << "offset " << i;
    }
}

TEST(DriveFrame, ResetHandsBackToTheFirmware)
{
    Host h;
    uint16_t trapped = 0;
    h.drive().set_rom_trap([&](uint16_t pc) {
        trapped = pc;
        return false;  // parks the CPU
    });
    h.start();
    h.command(dp::RESET);
    h.idle(1000);
    EXPECT_EQ(trapped, 0xEB22);
    EXPECT_EQ(h.drive().ram()[0x22], 18);
    EXPECT_FALSE(h.drive().cpu_running());
}

// One phase change per halftrack, 8,229 cycles apart, in the target's direction;
// a step to the current halftrack answers at once.
TEST(DriveFrame, Stepping)
{
    const struct {
        int from, to;
    } cases[] = {{36, 2}, {2, 40}, {40, 40}, {40, 41}, {41, 1}};
    Host h;
    h.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        ASSERT_EQ(h.drive().head_halftrack(), c.from);
        std::vector<uint64_t> at;
        std::vector<int> heads;
        uint64_t seen = h.drive().stats().steps;
        h.set_observer([&] {
            if (h.drive().stats().steps == seen) return;
            seen = h.drive().stats().steps;
            at.push_back(h.now());
            heads.push_back(h.drive().head_halftrack());
        });
        h.command(dp::STEP, {static_cast<uint8_t>(c.to)});
        const uint64_t sent = h.now();
        EXPECT_EQ(h.read(), 0);
        h.set_observer(nullptr);
        const std::size_t distance = static_cast<std::size_t>(std::abs(c.to - c.from));
        ASSERT_EQ(at.size(), distance);
        for (std::size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 8229u) << "step " << i;
        for (std::size_t i = 0; i < heads.size(); ++i)
            EXPECT_EQ(heads[i], c.from + (c.to > c.from ? 1 : -1) * static_cast<int>(i + 1));
        EXPECT_EQ(h.drive().head_halftrack(), c.to);
        // The completion byte follows the last step's delay; a null step has none.
        EXPECT_GE(h.now() - sent, distance * 8229);
        if (distance == 0) {
            EXPECT_LT(h.now() - sent, 1000u);
        }
    }
}

// The double-sided build on a 1571: command 19 selects the head (the line driven
// by VIA1 port A bit 2), the reset selects side 0 before it hands back.
TEST(DriveFrame, DoubleSidedBuildSelectsTheHead)
{
    Host h(DriveModel::d1571, dp::disk_with(sim::FluxTrack{}));
    uint16_t trapped = 0;
    h.drive().set_rom_trap([&](uint16_t pc) {
        trapped = pc;
        return false;
    });
    EXPECT_EQ(h.start_image(floppycode_d71_1571, sizeof floppycode_d71_1571), 36);
    for (uint8_t value : {0x04, 0x00, 0xFF}) {
        h.command(dp::SELECT_SIDE, {value});
        EXPECT_EQ(h.read(), 0);
        h.idle(1000);
        EXPECT_EQ(h.drive().head_side(), value & 0x04 ? 1 : 0) << int(value);
    }
    ASSERT_EQ(h.drive().head_side(), 1);
    h.command(dp::RESET);
    h.idle(1000);
    EXPECT_EQ(trapped, 0xEB22);
    EXPECT_EQ(h.drive().head_side(), 0);
}

// The 1571 build on a simulated 1571: its parallel port is the CIA's port B.
TEST(DriveFrame, The1571BuildOnA1571)
{
    Host h(DriveModel::d1571, dp::disk_with(sim::FluxTrack{}));
    EXPECT_EQ(h.start(), 36);
    h.command(dp::TEST_PORT);
    const auto bytes = dp::reply(h, 257);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], i);
    h.motor_on();
    h.set_density(2);
    EXPECT_EQ(h.drive().bit_rate(), 2);
}

}  // namespace
