/*
 * Draws the transfer screen on an in-memory console and reads the cells back: character code,
 * colour attribute and cursor position. The fixture installs a new console before each test, and
 * the screen object draws from the fixture's settings, so a test changes those and redraws to see
 * the effect. Columns and rows count from 1, and frame characters are code page 437 values. Most
 * tests call output_xferscreen first, because the cell, status and total updates go onto a screen
 * already drawn.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/settings.h"
#include "frontend/xferscreen.h"
#include "platform/console.h"

namespace {

using namespace frontend;

// Looked up at each call, since SetUp replaces the console; a reference kept from one test would
// not show the next one's screen.
const platform::ScreenBuffer& screen() { return platform::console().screen(); }

// Text of a row from a column on, trailing blanks removed (row_text is UTF-8,
// so compare only ASCII stretches with this).
std::string text_at(int col, int row, int len)
{
    // Blanks are kept, so the result has exactly len characters. Expectations such as "Ending
    // Track: 40 " use this to show that the cell after the text is empty.
    std::string s;
    for (int c = col; c < col + len; ++c) s += static_cast<char>(screen().at(c, row).ch);
    return s;
}

class XferScreenTest : public ::testing::Test {
protected:
    void SetUp() override { platform::install_console(platform::make_memory_console(false)); }

    // Shown by the screen at each redraw.
    korvath::Settings settings;
    // Must stay declared after settings, which it is constructed with: members are initialised in
    // order of declaration.
    TransferScreen xfer{settings};
};

TEST_F(XferScreenTest, FrameInWhite)
{
    xfer.output_xferscreen();
    struct Corner {
        int col, row;
        uint8_t ch;
    } corners[] = {{1, 1, 0xDA}, {50, 1, 0xBF}, {1, 17, 0xC0}, {50, 17, 0xD9}};
    for (const auto& c : corners) {
        EXPECT_EQ(screen().at(c.col, c.row).ch, c.ch) << c.col << "," << c.row;
        EXPECT_EQ(screen().at(c.col, c.row).attr, 0x0F);
    }
    for (int col = 2; col <= 49; ++col) {
        EXPECT_EQ(screen().at(col, 1).ch, 0xC4);
        EXPECT_EQ(screen().at(col, 17).ch, 0xC4);
        EXPECT_EQ(screen().at(col, 17).attr, 0x0F);
    }
    for (int row = 2; row <= 16; ++row) {
        EXPECT_EQ(screen().at(1, row).ch, 0xB3) << row;
        EXPECT_EQ(screen().at(50, row).ch, 0xB3) << row;
        EXPECT_EQ(screen().at(50, row).attr, 0x0F);
    }
    // Nothing may spill over the frame, which ends at column 50 and row 17.
    EXPECT_EQ(screen().row_text(18), "");
    EXPECT_EQ(screen().at(51, 1).ch, ' ');
}

TEST_F(XferScreenTest, RulerBarAndLabelsWithDefaults)
{
    xfer.output_xferscreen();
    // Each cell of the bar under the ruler digits of its track.
    for (int t = 1; t <= 40; ++t) {
        // Track 1 is in column 5 and track 40 in column 44. Track 7 has a blank above its 7; track
        // 35 has a 3 above a 5.
        int col = t + 4;
        char tens = t >= 10 ? static_cast<char>('0' + t / 10) : ' ';
        EXPECT_EQ(screen().at(col, 4).ch, tens) << t;
        EXPECT_EQ(screen().at(col, 5).ch, '0' + t % 10) << t;
        EXPECT_EQ(screen().at(col, 6).ch, '*') << t;
        EXPECT_EQ(screen().at(col, 4).attr, 0x07);
        EXPECT_EQ(screen().at(col, 6).attr, 0x07);
    }
    EXPECT_EQ(screen().at(45, 6).ch, ' ');

    struct Label {
        int row;
        const char* text;
    } labels[] = {{8, "Ending Track: 35"}, {9, "Error Retries: 10"}, {10, "Filename: "},
                  {12, "Disk NAME, ID: "}, {13, "Disk errors: "},    {14, "Status: "}};
    for (const auto& l : labels) {
        int len = static_cast<int>(std::string(l.text).size());
        EXPECT_EQ(text_at(5, l.row, len), l.text);
        EXPECT_EQ(screen().at(5, l.row).attr, 0x07) << l.row;
        EXPECT_EQ(screen().at(5 + len, l.row).ch, ' ') << l.row;  // nothing behind
    }
    // Drawing leaves the cursor on the cell of track 1, in light grey.
    EXPECT_EQ(screen().col, 5);
    EXPECT_EQ(screen().row, 6);
    EXPECT_EQ(screen().attr, 0x07);
}

TEST_F(XferScreenTest, RedrawShowsCurrentSettingsAndWipesTheOldScreen)
{
    xfer.output_xferscreen();
    xfer.draw_track_cell(3, COLOR_RED);
    gotoxy(1, 20);
    cputs("left over");
    // The setting counts halftracks: 80 is shown as track 40.
    settings.end_track = 80;
    settings.error_retries = 1;
    xfer.output_xferscreen();
    EXPECT_EQ(text_at(5, 8, 17), "Ending Track: 40 ");
    EXPECT_EQ(text_at(5, 9, 17), "Error Retries: 1 ");
    // Column 7 is track 3, drawn red before the redraw.
    EXPECT_EQ(screen().at(7, 6).attr, 0x07);
    EXPECT_EQ(screen().row_text(20), "");
}

// Write mode names its rows for the write: the image's last track and the
// attempts per track (at least one, as the write makes).
TEST_F(XferScreenTest, WriteModeLabels)
{
    // The last track comes from the argument as a whole track number, not from settings.end_track.
    // A retry setting of 0 is shown as 1 attempt.
    struct Case {
        int last_track, retries;
        const char *row8, *row9;
    } cases[] = {{40, 10, "Last Track: 40   ", "Write Attempts: 10 "},
                 {35, 0, "Last Track: 35   ", "Write Attempts: 1  "}};
    for (const Case& c : cases) {
        settings.error_retries = c.retries;
        xfer.use_write_labels(c.last_track);
        xfer.output_xferscreen();
        EXPECT_EQ(text_at(5, 8, 17), c.row8);
        EXPECT_EQ(text_at(5, 9, 19), c.row9);
    }
}

// What follows the screen starts on the row below its frame.
TEST_F(XferScreenTest, LinesAfterTheScreenGoBelowIt)
{
    xfer.output_xferscreen();
    xfer.status("Written and verified.");
    move_crsr_below_screen();
    // The leading newline must end on row 18, without a blank row between; the two frame cells
    // checked below show that row 17 wasn't written over.
    out_printf("\nResetting drive... ");
    EXPECT_EQ(text_at(1, 18, 19), "Resetting drive... ");
    EXPECT_EQ(screen().at(1, 17).ch, 0xC0);
    EXPECT_EQ(screen().at(2, 17).ch, 0xC4);
}

TEST_F(XferScreenTest, TrackCellsAndCursorPlaces)
{
    xfer.output_xferscreen();
    // Attribute 0x8E is yellow, 0x0E, with the blink bit 0x80. Track 1 comes again at the end to
    // show that a plain colour removes the blink.
    struct Case {
        int track, colour, col;
        uint8_t attr;
    } cases[] = {{1, COLOR_YELLOW + COLOR_BLINK, 5, 0x8E},
                 {40, COLOR_GREEN, 44, 0x02},
                 {17, COLOR_RED, 21, 0x04},
                 {1, COLOR_LIGHTGRAY, 5, 0x07}};
    for (const auto& c : cases) {
        xfer.draw_track_cell(c.track, c.colour);
        EXPECT_EQ(screen().at(c.col, 6).ch, '*');
        EXPECT_EQ(screen().at(c.col, 6).attr, c.attr) << c.track;
        // The cursor stays on the cell just drawn instead of moving on to the next column.
        EXPECT_EQ(screen().col, c.col);
        EXPECT_EQ(screen().row, 6);
    }
    // By the same rule track 0 would be column 4, inside the frame but left of the bar, so bad
    // tracks must be ignored, not just kept on the screen.
    const std::string before = screen().dump();
    xfer.draw_track_cell(0, COLOR_RED);   // no such cell
    xfer.draw_track_cell(77, COLOR_RED);  // column 81
    EXPECT_EQ(screen().dump(), before);

    // Another colour is set first, so that 0x07 afterwards proves the move resets it. Column 13 is
    // the first one behind "Status: ", 5 + 8.
    textcolor(COLOR_RED);
    xfer.move_crsr_to_status();
    EXPECT_EQ(screen().col, 13);
    EXPECT_EQ(screen().row, 14);
    EXPECT_EQ(screen().attr, 0x07);
    textcolor(COLOR_WHITE);
    xfer.move_crsr_to_progressbar();
    EXPECT_EQ(screen().col, 5);
    EXPECT_EQ(screen().row, 6);
    EXPECT_EQ(screen().attr, 0x07);
}

}  // namespace

namespace {

TEST_F(XferScreenTest, ShorterTotalClearsTheLongerOne)
{
    xfer.output_xferscreen();
    xfer.error_total(0);
    // The reference is a screen that never showed a longer number; comparing whole dumps finds a
    // leftover digit anywhere.
    const auto direct = screen().dump();
    xfer.output_xferscreen();
    xfer.error_total(123456);
    xfer.error_total(0);
    EXPECT_EQ(screen().dump(), direct);
    // The total starts behind the 13 characters of "Disk errors: ", at 5 + 13 = 18. Seven cells
    // cover all six digits of 123456 and one more.
    EXPECT_EQ(text_at(18, 13, 7), "0      ");
}

}  // namespace
