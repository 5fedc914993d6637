#include "frontend/xferscreen.h"

#include "frontend/settings.h"
#include "platform/console.h"

namespace {

// Code page 437 single-line box drawing.
constexpr char BOX_TOP_LEFT = '\xDA', BOX_TOP_RIGHT = '\xBF';
constexpr char BOX_BOTTOM_LEFT = '\xC0', BOX_BOTTOM_RIGHT = '\xD9';
constexpr char BOX_HORIZONTAL = '\xC4', BOX_VERTICAL = '\xB3';
constexpr int FRAME_WIDTH = 50;  // columns 1-50, rows 1-17

constexpr int TRACK_CELLS = 40;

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

void output_xferscreen()
{
    clrscr();
    textbackground(COLOR_BLACK);
    textcolor(COLOR_WHITE);

    gotoxy(1, 1);
    frame_line(BOX_TOP_LEFT, BOX_HORIZONTAL, BOX_TOP_RIGHT);
    for (int row = 2; row <= 16; ++row) {
        gotoxy(1, row);
        frame_line(BOX_VERTICAL, ' ', BOX_VERTICAL);
    }
    gotoxy(1, 17);
    frame_line(BOX_BOTTOM_LEFT, BOX_HORIZONTAL, BOX_BOTTOM_RIGHT);

    textcolor(COLOR_LIGHTGRAY);
    gotoxy(5, 4);
    cputs("         1111111111222222222233333333334");
    gotoxy(5, 5);
    cputs("1234567890123456789012345678901234567890");
    gotoxy(PROGRESSBAR_COL, PROGRESSBAR_ROW);
    for (int t = 0; t < TRACK_CELLS; ++t) putch('*');

    gotoxy(5, 8);
    textcolor(COLOR_LIGHTGRAY);
    cprintf("Ending Track: %d", end_track / 2);
    gotoxy(5, 9);
    textcolor(COLOR_LIGHTGRAY);
    cprintf("Error Retries: %d", error_retries);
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

void move_crsr_to_status()
{
    gotoxy(STATUS_COL, STATUS_ROW);
    textcolor(COLOR_LIGHTGRAY);
}

void move_crsr_to_progressbar()
{
    gotoxy(PROGRESSBAR_COL, PROGRESSBAR_ROW);
    textcolor(COLOR_LIGHTGRAY);
}

void draw_track_cell(int track, int colour)
{
    // Column t + 4 must stay on the screen.
    int col = track + PROGRESSBAR_COL - 1;
    if (track < 1 || col > platform::SCREEN_COLS) return;
    gotoxy(col, PROGRESSBAR_ROW);
    textcolor(colour);
    putch('*');
    gotoxy(col, PROGRESSBAR_ROW);
}
