// The DOS backend's screen mirroring, keys and memory reads on a fake PC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/fake_dos_system.h"
#include "platform/console.h"
#include "platform/dos/dos_console.h"
#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

namespace {

using dostest::FakeDosSystem;
using platform::Console;

// Every cell and the cursor of the PC's screen equal the program's picture.
void expect_screen_mirrors(const FakeDosSystem& pc, const Console& console)
{
    const platform::ScreenBuffer& buf = console.screen();
    for (int r = 1; r <= platform::SCREEN_ROWS; ++r) {
        for (int c = 1; c <= platform::SCREEN_COLS; ++c) {
            // The buffer counts columns and rows from 1 and takes the column first, while the
            // fake's array counts from 0 and takes the row first: column 5, row 9 is screen[8][4].
            const auto& cell = pc.screen[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
            // A fatal assertion, so one differing cell ends the comparison instead of reporting
            // the rest of the screen too. It returns from this helper only; the calling test runs
            // on.
            ASSERT_EQ(cell.ch, buf.at(c, r).ch) << "col " << c << " row " << r;
            ASSERT_EQ(cell.attr, buf.at(c, r).attr) << "col " << c << " row " << r;
        }
    }
    // Unlike the array indices, the fake's cursor counts from 1, so it compares with the buffer's
    // without an offset.
    EXPECT_EQ(pc.cursor_col, buf.col);
    EXPECT_EQ(pc.cursor_row, buf.row);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in its suite. The drawing is a plain function pointer, so its lambda can
// capture nothing.
struct ScreenCase {
    const char* name;
    void (*draw)(Console&);
};

// A case gives no expected picture: the console's own buffer is the reference, and the test
// demands only that the PC's screen agrees with it.
class DosScreen : public testing::TestWithParam<ScreenCase> {};

TEST_P(DosScreen, MirrorsTheProgramsPicture)
{
    FakeDosSystem pc;
    auto console = platform::dos::make_dos_console(pc);
    console->set_background(1);
    console->set_color(14);
    console->clear();
    GetParam().draw(*console);
    // The drawings are compared only after a flush; text sent with write_stdout before the first
    // clear is expected on the PC without one, as a later test shows.
    console->flush();
    expect_screen_mirrors(pc, *console);
}

INSTANTIATE_TEST_SUITE_P(Drawings, DosScreen,
                         testing::Values(ScreenCase{"frame_characters_as_they_are",
                                                    [](Console& c) {
                                                        c.gotoxy(10, 5);
                                                        c.set_color(0x8F);  // blinking white
                                                        c.write("\xC9\xCD\xCD\xBB");
                                                        c.gotoxy(10, 6);
                                                        c.write(
                                                            "\xBA\x01\x1F\xBA");  // control codes are glyphs in a cell
                                                        c.gotoxy(10, 7);
                                                        // The bottom edge goes through write_stdout and the
                                                        // rows above through write, so both output paths
                                                        // must carry codes above 0x7F unchanged.
                                                        c.write_stdout("\xC8\xCD\xCD\xBC");
                                                    }},
                                         ScreenCase{"wrap_at_the_right_edge",
                                                    [](Console& c) {
                                                        c.gotoxy(78, 3);
                                                        // With 80 columns, abc takes columns 78 to 80, so
                                                        // def has to go past the edge and the single put
                                                        // continues from wherever that left the cursor.
                                                        c.write("abcdef");
                                                        c.put('g');
                                                    }},
                                         ScreenCase{"scroll_from_the_last_row",
                                                    [](Console& c) {
                                                        c.gotoxy(1, 1);
                                                        c.write("top row goes away");
                                                        c.gotoxy(1, 2);
                                                        c.write("second row moves up");
                                                        c.gotoxy(75, 25);
                                                        // Six characters fit in columns 75 to 80 of the last
                                                        // row; the other four need a new row, which forces a
                                                        // scroll before the newlines below add theirs.
                                                        c.write("0123456789");
                                                        c.write_stdout("\nnext\n");
                                                    }},
                                         ScreenCase{"carriage_return_and_tab",
                                                    [](Console& c) {
                                                        c.gotoxy(5, 9);
                                                        c.write("xxxx\ryy\tz");
                                                    }}),
                         [](const testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

TEST(DosScreen, TextBeforeTheFirstClearContinuesWhatDosShows)
{
    FakeDosSystem pc;
    const std::string prompt = "C:\\>korvath -h";
    // Index 23 is row 24, directly above the cursor set below. Screen and cursor are filled before
    // the console is made, so that it can take them as its starting picture.
    for (std::size_t i = 0; i < prompt.size(); ++i) pc.screen[23][i] = {static_cast<uint8_t>(prompt[i]), 0x07};
    pc.cursor_col = 1;
    pc.cursor_row = 25;
    auto console = platform::dos::make_dos_console(pc);
    console->write_stdout("usage: korvath\nmore\n");
    expect_screen_mirrors(pc, *console);
    // Two lines written at the bottom: everything moved up by two.
    EXPECT_EQ(console->screen().row_text(22), prompt);
    EXPECT_EQ(console->screen().row_text(23), "usage: korvath");
    EXPECT_EQ(console->screen().row_text(24), "more");
    // Column 1 of row 23 holds the u of "usage": text written before any colour is chosen keeps
    // the attribute DOS was using.
    EXPECT_EQ(console->screen().at(1, 23).attr, pc.original_attr);
}

TEST(DosScreenAtExit, RestoresTheColoursAndLeavesTheCursorBelowTheLastRowInUse)
{
    FakeDosSystem pc;
    {
        // The inner block destroys the console before the checks, because the restoring under test
        // happens when it goes away.
        auto console = platform::dos::make_dos_console(pc);
        console->set_color(12);
        console->clear();
        console->gotoxy(5, 20);
        console->write("last row in use");
        // Moving the cursor up to row 4 makes the expected row 21 provable only from the lowest
        // row written, 20, and not from where the cursor was left.
        console->gotoxy(1, 4);
    }
    EXPECT_EQ(pc.attr, pc.original_attr);
    EXPECT_EQ(pc.cursor_col, 1);
    EXPECT_EQ(pc.cursor_row, 21);
}

TEST(DosScreenAtExit, ScrollsOnceWhenTheLastRowIsInUse)
{
    FakeDosSystem pc;
    {
        auto console = platform::dos::make_dos_console(pc);
        console->clear();
        console->gotoxy(1, 25);
        console->write("bottom");
        console->gotoxy(1, 1);
    }
    // The text from row 25 (index 24) is now at index 23. A second scroll would have put it at
    // index 22.
    EXPECT_EQ(pc.screen[23][0].ch, 'b');
    EXPECT_EQ(pc.screen[24][0].ch, ' ');
    EXPECT_EQ(pc.cursor_row, 25);
    EXPECT_EQ(pc.cursor_col, 1);
}

// Shared by the interrupt tests, so each sets it to 0 before installing the handler.
int interrupts_seen = 0;
void count_interrupt() { ++interrupts_seen; }

std::vector<int> keys_until_end(platform::Keyboard& keyboard, std::size_t count)
{
    std::vector<int> got;
    // Asks exactly count times and does not stop at the end of input, so a caller can also check
    // what comes after the last byte.
    for (std::size_t i = 0; i < count; ++i) got.push_back(keyboard.get_key());
    return got;
}

TEST(DosKeys, ConsoleKeysWithoutExtendedKeys)
{
    FakeDosSystem pc;
    // An extended key arrives as a 0 and then its scan code. Both must be dropped: 0x48 and 0x50
    // are also the letters H and P, which would show up as keys if only the 0 were skipped.
    pc.keys = {0, 0x48, 'a', 0, 0x50, 13, 'q'};  // up arrow, a, down arrow, ENTER, q
    auto keyboard = platform::dos::make_dos_keyboard(pc);
    EXPECT_EQ(keys_until_end(*keyboard, 3), (std::vector<int>{'a', platform::KEY_ENTER, 'q'}));
}

TEST(DosKeys, CtrlCWhileAKeyIsAwaitedRunsTheInterruptHandler)
{
    interrupts_seen = 0;
    platform::set_interrupt_handler(count_interrupt);
    FakeDosSystem pc;
    pc.keys = {3, 's'};
    auto keyboard = platform::dos::make_dos_keyboard(pc);
    // The 3 is not returned as a key: the same call runs the handler and then goes on to the s.
    EXPECT_EQ(keyboard->get_key(), 's');
    EXPECT_EQ(interrupts_seen, 1);
    // The handler outlives the keyboard object, so it is removed here to keep it out of later
    // tests.
    platform::set_interrupt_handler(nullptr);
}

TEST(DosKeys, AnInterruptArrivingDuringTheWaitIsHandledBeforeTheKey)
{
    interrupts_seen = 0;
    platform::set_interrupt_handler(count_interrupt);
    FakeDosSystem pc;
    // The key queue starts empty, so get_key has to wait. The request comes at idle 3 and the key
    // only at idle 5, so the wait must survive the interrupt.
    pc.on_idle = [&pc] {
        if (pc.idles == 3) platform::request_interrupt();  // the SIGINT handler's part
        if (pc.idles == 5) pc.keys.push_back('q');
    };
    auto keyboard = platform::dos::make_dos_keyboard(pc);
    EXPECT_EQ(keyboard->get_key(), 'q');
    EXPECT_EQ(interrupts_seen, 1);
    platform::set_interrupt_handler(nullptr);
}

TEST(DosKeys, RedirectedInputByteByByte)
{
    FakeDosSystem pc;
    pc.console = false;
    pc.input = std::string("s\n\x03q", 4);  // a redirected Ctrl-C byte is a plain key
    auto keyboard = platform::dos::make_dos_keyboard(pc);
    // A line feed gives KEY_ENTER, as 13 does on the console. Four bytes are read six times, so
    // the end of input must give -1 repeatedly.
    EXPECT_EQ(keys_until_end(*keyboard, 6), (std::vector<int>{'s', platform::KEY_ENTER, 3, 'q', -1, -1}));
}

TEST(DosMachine, ConventionalMemoryEndsAtOneMegabyte)
{
    FakeDosSystem pc;
    pc.memory[0xFFFFE] = 0x12;
    pc.memory[0xFFFFF] = 0x34;
    platform::dos::DosMachine machine(pc);
    EXPECT_TRUE(pc.break_signal);
    // Nonzero filler, so the zeros expected later prove that the bytes past the end are written
    // and not just left alone.
    uint8_t bytes[4] = {1, 2, 3, 4};
    machine.dosmemget(0xFFFFE, 4, bytes);
    // Of the four bytes asked for, only 0xFFFFE and 0xFFFFF lie below 0x100000. The count stays at
    // 2 after the next call, which starts at the limit and must not touch the PC's memory.
    EXPECT_EQ(pc.memory_read, 2u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x12, 0x34, 0, 0}));
    machine.dosmemget(0x100000, 4, bytes);
    EXPECT_EQ(pc.memory_read, 2u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

struct PortTableCase {
    const char* name;
    int counted;                  // equipment byte bits 7-6
    // A zero entry means no port at that place.
    std::vector<uint16_t> table;  // the BIOS's three entries
    int seen;                     // the count the program reads
};

// The count seen is the smaller of the BIOS's count and the number of entries before the first
// zero. With 3 counted and 0x378, 0, 0x278 listed it is 1, as the entry after the gap does not
// count; with 1 counted and two listed it stays 1.
class BiosPortCount : public testing::TestWithParam<PortTableCase> {};

TEST_P(BiosPortCount, CountsOnlyListedPorts)
{
    const PortTableCase& c = GetParam();
    FakeDosSystem pc;
    // A count of 2 gives 0x80 | 0x2D = 0xAD; if only one port were listed, the program should read
    // 0x6D.
    pc.memory[0x411] = static_cast<uint8_t>(c.counted << 6 | 0x2D);  // bits 5-0: other equipment
    for (std::size_t i = 0; i < c.table.size(); ++i) {
        // Entries are 16-bit words, low byte first: 0x378 puts 0x78 at 0x408 and 0x03 at 0x409,
        // and the second entry starts at 0x40A.
        pc.memory[0x408 + 2 * i] = static_cast<uint8_t>(c.table[i]);
        pc.memory[0x409 + 2 * i] = static_cast<uint8_t>(c.table[i] >> 8);
    }
    platform::dos::DosMachine machine(pc);
    // The program reads the equipment byte alone and within the whole area.
    uint8_t alone = 0;
    machine.dosmemget(0x411, 1, &alone);
    uint8_t area[0x20] = {};
    machine.dosmemget(0x400, sizeof area, area);
    // Offset 0x11 of a block read from 0x400 is the same byte 0x411, so the adjusted count must
    // appear wherever that byte falls in a read.
    for (uint8_t equipment : {alone, area[0x11]}) {
        EXPECT_EQ(equipment >> 6, c.seen);
        EXPECT_EQ(equipment & 0x3F, 0x2D);
    }
    // The port table itself must come through unadjusted.
    EXPECT_EQ(area[0x08], static_cast<uint8_t>(c.table[0]));
}

INSTANTIATE_TEST_SUITE_P(Tables, BiosPortCount,
                         testing::Values(PortTableCase{"counted_as_listed", 2, {0x378, 0x278, 0}, 2},
                                         PortTableCase{"more_counted_than_listed", 3, {0x378, 0, 0}, 1},
                                         PortTableCase{"fewer_counted_than_listed", 1, {0x378, 0x278, 0}, 1},
                                         PortTableCase{"a_gap_ends_the_list", 3, {0x378, 0, 0x278}, 1},
                                         PortTableCase{"none_listed", 2, {0, 0, 0}, 0}),
                         [](const testing::TestParamInfo<PortTableCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
