// The transfer screen: frame, track ruler, progress bar and labelled fields.
#pragma once

// Colours of the text screen (plus BLINK).
inline constexpr int COLOR_BLACK = 0;
inline constexpr int COLOR_GREEN = 2;
inline constexpr int COLOR_RED = 4;
inline constexpr int COLOR_LIGHTGRAY = 7;
inline constexpr int COLOR_YELLOW = 14;
inline constexpr int COLOR_WHITE = 15;
inline constexpr int COLOR_BLINK = 128;

inline constexpr int STATUS_COL = 13, STATUS_ROW = 14;
inline constexpr int PROGRESSBAR_COL = 5, PROGRESSBAR_ROW = 6;

void output_xferscreen();
void move_crsr_to_status();
void move_crsr_to_progressbar();

// Paints the progress-bar cell of track t (column t + 4, row 6) with "*" in the
// given colour and leaves the cursor on the cell.
void draw_track_cell(int track, int colour);
