/*
 * Draws the transfer screen at fixed cursor positions and updates its fields one at a time.
 * output_xferscreen has to run first: it lays out the frame and labels, and the other methods then
 * write only their own field. The double-sided setting selects one or two rows of track cells,
 * both when drawing them and when a cell changes. Several updates finish by moving the cursor back
 * to the progress bar, so text printed without positioning lands there.
 */
#include "frontend/xferscreen.h"

#include <algorithm>
#include <string>

#include "platform/console.h"

namespace frontend {
namespace {

// Code page 437 single-line box drawing.
constexpr char BOX_TOP_LEFT = '\xDA', BOX_TOP_RIGHT = '\xBF';
constexpr char BOX_BOTTOM_LEFT = '\xC0', BOX_BOTTOM_RIGHT = '\xD9';
constexpr char BOX_HORIZONTAL = '\xC4', BOX_VERTICAL = '\xB3';
constexpr int FRAME_WIDTH = 50;  // columns 1-50, rows 1-17
constexpr int FRAME_BOTTOM_ROW = 17;

constexpr int TRACK_CELLS = 40;

// Fields behind their labels.
constexpr int NAME_COL = 15, NAME_ROW = 10;
constexpr int DISK_NAME_COL = 20, DISK_NAME_ROW = 12;
constexpr int TOTAL_COL = 18, TOTAL_ROW = 13;
constexpr int TOTAL_WIDTH = 11;  // "-2147483648"
constexpr int PROMPT_COL = 11, PROMPT_ROW = 16;

// Both sides of a disk: the ruler over tracks 1-35, side 0's bar in row 6 and
// side 1's in row 7 (marked "S0" and "S1" in columns 2-3), the sides found
// behind "Sides: " in row 11.
constexpr int SIDE1_ROW = PROGRESSBAR_ROW + 1;
constexpr int SIDE_LABEL_COL = 2;
constexpr int SIDES_COL = 12, SIDES_ROW = 11;
constexpr int SIDES_WIDTH = 37;  // up to the frame

// Fills 48 columns between the two edges; the extra byte of the array holds the terminating zero
// cputs needs.
void frame_line(char left, char fill, char right)
{
    char line[FRAME_WIDTH + 1];
    line[0] = left;
    for (int i = 1; i < FRAME_WIDTH - 1; ++i) line[i] = fill;
    line[FRAME_WIDTH - 1] = right;
    line[FRAME_WIDTH] = '\0';
    cputs(line);
}

}  // namespace

// A failed track and any value outside the enumeration both end up red.
int mark_colour(reading::TrackMark mark)
{
    switch (mark) {
    case reading::TrackMark::retrying:
        return COLOR_YELLOW | COLOR_BLINK;
    case reading::TrackMark::good:
        return COLOR_GREEN;
    case reading::TrackMark::bad:
        break;
    }
    return COLOR_RED;
}

void move_crsr_below_screen()
{
    // This is the frame's bottom row, not the one below, so the next output has to begin with a
    // newline to leave that line intact.
    gotoxy(1, FRAME_BOTTOM_ROW);
    textcolor(COLOR_LIGHTGRAY);
}

void TransferScreen::output_xferscreen()
{
    clrscr();
    textbackground(COLOR_BLACK);
    textcolor(COLOR_WHITE);

    gotoxy(1, 1);
    frame_line(BOX_TOP_LEFT, BOX_HORIZONTAL, BOX_TOP_RIGHT);
    // The rows are filled with spaces right across, so the frame must be complete before any label
    // is written.
    for (int row = 2; row <= 16; ++row) {
        gotoxy(1, row);
        frame_line(BOX_VERTICAL, ' ', BOX_VERTICAL);
    }
    gotoxy(1, FRAME_BOTTOM_ROW);
    frame_line(BOX_BOTTOM_LEFT, BOX_HORIZONTAL, BOX_BOTTOM_RIGHT);

    textcolor(COLOR_LIGHTGRAY);
    const bool sides = settings_.double_sided;
    const int cells = sides ? korvath::SIDE_TRACKS : TRACK_CELLS;
    gotoxy(5, 4);
    // The precision cuts both ruler lines to the number of cells. Tens stand above units: track 18
    // shows 1 over 8 in column 22.
    cprintf("%.*s", cells, "         1111111111222222222233333333334");
    gotoxy(5, 5);
    cprintf("%.*s", cells, "1234567890123456789012345678901234567890");
    gotoxy(PROGRESSBAR_COL, PROGRESSBAR_ROW);
    for (int t = 0; t < cells; ++t) putch('*');
    if (sides) {
        gotoxy(PROGRESSBAR_COL, SIDE1_ROW);
        for (int t = 0; t < cells; ++t) putch('*');
        gotoxy(SIDE_LABEL_COL, PROGRESSBAR_ROW);
        cputs("S0");
        gotoxy(SIDE_LABEL_COL, SIDE1_ROW);
        cputs("S1");
        gotoxy(5, SIDES_ROW);
        cputs("Sides: ");
    }

    gotoxy(5, 8);
    textcolor(COLOR_LIGHTGRAY);
    // A positive last track means an image is being written, which changes the labels of this row
    // and the next.
    if (write_last_track_ > 0)
        cprintf("Last Track: %d", write_last_track_);
    else
        cprintf("Ending Track: %d", settings_.end_track / 2);
    gotoxy(5, 9);
    textcolor(COLOR_LIGHTGRAY);
    if (write_last_track_ > 0)
        cprintf("Write Attempts: %d", std::max(1, settings_.error_retries));
    else
        cprintf("Error Retries: %d", settings_.error_retries);
    gotoxy(5, 10);
    textcolor(COLOR_LIGHTGRAY);
    cputs("Filename: ");
    gotoxy(5, 12);
    textcolor(COLOR_LIGHTGRAY);
    cputs("Disk NAME, ID: ");
    gotoxy(5, 13);
    textcolor(COLOR_LIGHTGRAY);
    cputs("Disk errors: ");
    gotoxy(5, 14);
    textcolor(COLOR_LIGHTGRAY);
    cputs("Status: ");

    move_crsr_to_progressbar();
}

void TransferScreen::move_crsr_to_status()
{
    gotoxy(STATUS_COL, STATUS_ROW);
    textcolor(COLOR_LIGHTGRAY);
}

void TransferScreen::move_crsr_to_progressbar()
{
    gotoxy(PROGRESSBAR_COL, PROGRESSBAR_ROW);
    textcolor(COLOR_LIGHTGRAY);
}

void TransferScreen::draw_track_cell(int track, int colour)
{
    // Both sides: tracks 36-70 are side 1's tracks 1-35, in the row below.
    int row = PROGRESSBAR_ROW;
    // In a double-sided layout track 40 becomes cell 5 of the lower row. With one side, tracks 41
    // and 42 are still drawn, just right of the 40 prepared cells.
    if (settings_.double_sided && track > korvath::SIDE1_TRACK_OFFSET) {
        track -= korvath::SIDE1_TRACK_OFFSET;
        row = SIDE1_ROW;
    }
    // Column t + 4 must stay on the screen.
    int col = track + PROGRESSBAR_COL - 1;
    if (track < 1 || col > platform::SCREEN_COLS) return;
    gotoxy(col, row);
    textcolor(colour);
    putch('*');
    // Printing moved the cursor one column on; this puts it back onto the cell.
    gotoxy(col, row);
}

void TransferScreen::show_sides(std::string_view text)
{
    gotoxy(SIDES_COL, SIDES_ROW);
    textcolor(COLOR_LIGHTGRAY);
    // Longer text is cut to the field and shorter text padded with spaces, which removes what an
    // earlier call left. The explicit length is needed because a string_view has no guaranteed
    // terminator.
    const int shown = std::min<int>(static_cast<int>(text.size()), SIDES_WIDTH);
    cprintf("%.*s", shown, text.data());
    for (int col = shown; col < SIDES_WIDTH; ++col) putch(' ');
    move_crsr_to_progressbar();
}

void TransferScreen::show_image_name(const std::string& name)
{
    gotoxy(NAME_COL, NAME_ROW);
    textcolor(COLOR_LIGHTGRAY);
    cprintf("%s", name.c_str());
}

void TransferScreen::show_prompt()
{
    gotoxy(PROMPT_COL, PROMPT_ROW);
    textcolor(COLOR_WHITE);
    cprintf("ENTER to read, S skip, Q quit");
}

void TransferScreen::track_mark(int track, reading::TrackMark mark) { draw_track_cell(track, mark_colour(mark)); }

// Neither clears the field nor cuts the message, so a caller replacing a longer text has to blank
// it first. The cursor stays behind the message, where a prompt expects it.
void TransferScreen::status(std::string_view message)
{
    move_crsr_to_status();
    cprintf("%.*s", static_cast<int>(message.size()), message.data());
}

void TransferScreen::disk_name(std::span<const unsigned char, reading::NAME_LINE_LENGTH> line)
{
    gotoxy(DISK_NAME_COL, DISK_NAME_ROW);
    textcolor(COLOR_LIGHTGRAY);
    // The line has a fixed length, so a new name always covers the old one in full.
    for (unsigned char c : line) putch(c);
    move_crsr_to_progressbar();
}

void TransferScreen::error_total(int total)
{
    gotoxy(TOTAL_COL, TOTAL_ROW);
    textcolor(COLOR_LIGHTGRAY);
    // The return value is the number of characters printed: a total of 12 gives 2, and nine spaces
    // then clear columns 20 to 28.
    const int digits = cprintf("%d", total);
    // The total is shown again after saving: clear what a longer one left, as
    // the empty screen has it.
    textcolor(COLOR_WHITE);
    for (int col = digits; col < TOTAL_WIDTH; ++col) putch(' ');
    textcolor(COLOR_LIGHTGRAY);
}

void TransferScreen::transfer_retry()
{
    // Printed wherever the cursor stands, without choosing a field, and flushed so that it shows
    // at once.
    out_printf("(timeout) ");
    out_flush();
}

}  // namespace frontend
