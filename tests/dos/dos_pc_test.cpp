// The DOS backend on the real PC (in DOSBox: no device on the parallel ports).
// Time is measured against the PC's own timer chip, so nothing here depends on
// the processor's speed.
#include <dpmi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/console.h"
#include "platform/dos/dos_console.h"
#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

namespace {

using platform::dos::DosMachine;
using platform::dos::real_dos_system;

DosMachine& pc()
{
    static DosMachine machine(real_dos_system());
    return machine;
}

// Channel 0 of the 8253/8254 timer, latched: it counts down from 65536 at
// 1.193 MHz, so it wraps every 54.9 ms (twice per period in the BIOS's square
// wave mode 3).
unsigned timer_count()
{
    pc().outportb(0x43, 0x00);  // latch channel 0
    const unsigned low = pc().inportb(0x40);
    const unsigned high = pc().inportb(0x40);
    return low | high << 8;
}

// Returns after the timer's count wrapped `wraps` times: at least wraps / 2
// timer periods have passed, in mode 2 or 3.
void wait_timer_wraps(int wraps)
{
    unsigned previous = timer_count();
    for (int seen = 0; seen < wraps;) {
        const unsigned now = timer_count();
        if (now > previous) ++seen;
        previous = now;
    }
}

TEST(DosPc, PortsReachTheHardware)
{
    // The timer chip answers with a count that moves; an absent port floats high.
    std::vector<unsigned> counts;
    for (int i = 0; i < 50; ++i) counts.push_back(timer_count());
    bool moved = false;
    for (unsigned c : counts) moved = moved || c != counts.front();
    EXPECT_TRUE(moved);
    EXPECT_EQ(pc().inportb(0x340), 0xFF);
}

TEST(DosPc, ParallelPortTableFromTheBiosDataArea)
{
    uint8_t equipment = 0;
    pc().dosmemget(0x411, 1, &equipment);
    uint8_t table[8] = {};
    pc().dosmemget(0x408, sizeof table, table);
    const int reported = equipment >> 6;
    int listed = 0;
    while (listed < 3 && (table[2 * listed] | table[2 * listed + 1]) != 0) ++listed;
    EXPECT_EQ(reported, listed);
    for (int i = 0; i < listed; ++i) {
        const unsigned base = table[2 * i] | table[2 * i + 1] << 8;
        EXPECT_TRUE(base == 0x378 || base == 0x278 || base == 0x3BC) << std::hex << base;
    }
}

TEST(DosPc, ClockRunsAt91PerSecondAndDelayLastsAtLeastItsTime)
{
    EXPECT_EQ(pc().clocks_per_sec(), 91);
    const long before = pc().clock();
    pc().delay(250);
    // 250 ms contain at least four whole 54.9 ms timer ticks of five units.
    EXPECT_GE(pc().clock() - before, 20);
    const long start = pc().clock();
    wait_timer_wraps(8);  // at least four timer periods
    EXPECT_GE(pc().clock() - start, 15);
}

TEST(DosPc, DisableStopsTheTimerInterruptUntilEnable)
{
    pc().disable();
    const long frozen = pc().clock();
    wait_timer_wraps(8);
    const long while_disabled = pc().clock();
    pc().enable();
    wait_timer_wraps(2);
    const long after = pc().clock();
    EXPECT_EQ(while_disabled, frozen);
    EXPECT_GT(after, frozen);
}

// Colour text mode: page 0 at B800:0000, character and attribute per cell;
// the BIOS keeps page 0's cursor at 0040:0050 (column, row from 0).
void expect_video_shows(const platform::Console& console)
{
    std::vector<uint8_t> video(platform::SCREEN_COLS * platform::SCREEN_ROWS * 2);
    pc().dosmemget(0xB8000, video.size(), video.data());
    const platform::ScreenBuffer& buf = console.screen();
    for (int r = 1; r <= platform::SCREEN_ROWS; ++r) {
        for (int c = 1; c <= platform::SCREEN_COLS; ++c) {
            const std::size_t at = static_cast<std::size_t>(((r - 1) * platform::SCREEN_COLS + (c - 1)) * 2);
            ASSERT_EQ(video[at], buf.at(c, r).ch) << "col " << c << " row " << r;
            ASSERT_EQ(video[at + 1], buf.at(c, r).attr) << "col " << c << " row " << r;
        }
    }
    uint8_t cursor[2] = {};
    pc().dosmemget(0x450, 2, cursor);
    EXPECT_EQ(cursor[0] + 1, buf.col);
    EXPECT_EQ(cursor[1] + 1, buf.row);
}

TEST(DosPc, ScreenShowsTheProgramsCellsAndCursor)
{
    auto console = platform::dos::make_dos_console(real_dos_system());
    // It starts from what DOS shows (the prompt and the test's own lines).
    expect_video_shows(*console);
    console->write_stdout("continues at DOS's cursor\n");
    expect_video_shows(*console);

    console->set_background(1);
    console->set_color(15);
    console->clear();
    console->gotoxy(3, 2);
    console->write("\xC9\xCD\xCD\xBB korvath");
    console->set_color(0x8E);
    console->gotoxy(78, 24);
    console->write("wrap\x01");
    console->gotoxy(40, 12);
    console->flush();
    expect_video_shows(*console);
}

// Puts a keystroke into the BIOS keyboard buffer (int 16h, AH=05h) as if it
// had been typed: CH = scan code, CL = character.
bool type_key(uint8_t scan, uint8_t ch)
{
    __dpmi_regs regs{};
    regs.h.ah = 0x05;
    regs.h.ch = scan;
    regs.h.cl = ch;
    __dpmi_int(0x16, &regs);
    return regs.h.al == 0;
}

int interrupts_seen = 0;
void count_interrupt() { ++interrupts_seen; }

TEST(DosPc, KeysFromTheConsoleThroughDos)
{
    ASSERT_TRUE(real_dos_system().stdin_is_console());
    platform::set_interrupt_handler(count_interrupt);
    ASSERT_TRUE(type_key(0x48, 0x00));  // up arrow
    ASSERT_TRUE(type_key(0x2E, 0x03));  // Ctrl-C
    ASSERT_TRUE(type_key(0x1C, 0x0D));  // ENTER
    ASSERT_TRUE(type_key(0x10, 'q'));
    auto keyboard = platform::dos::make_dos_keyboard(real_dos_system());
    EXPECT_EQ(keyboard->get_key(), platform::KEY_ENTER);
    EXPECT_EQ(interrupts_seen, 1);
    EXPECT_EQ(keyboard->get_key(), 'q');
    platform::set_interrupt_handler(nullptr);
}

}  // namespace
