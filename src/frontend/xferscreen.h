// The transfer screen: frame, track ruler, progress bar and labelled fields,
// and every position the program writes to while it copies disks. It shows
// what the disk pass reports.
#pragma once

#include <string>
#include <string_view>

#include "common/settings.h"
#include "reading/progress.h"

namespace frontend {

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

// The colour of a cell's mark.
int mark_colour(reading::TrackMark mark);

// To the frame's bottom line: a line break there starts the row below the
// screen, where what the program prints after it belongs.
void move_crsr_below_screen();

class TransferScreen final : public reading::Progress {
public:
    // The end track and retry count come from the settings at each redraw.
    explicit TransferScreen(const korvath::Settings& settings) : settings_(settings) {}

    // Write mode: rows 8 and 9 show the image's last track and the write
    // attempts per track instead of the copy's end track and retries.
    void use_write_labels(int last_track) { write_last_track_ = last_track; }

    void output_xferscreen();
    void move_crsr_to_status();
    void move_crsr_to_progressbar();

    // Paints the progress-bar cell of track t (column t + 4, row 6) with "*" in the
    // given colour and leaves the cursor on the cell. With both sides of a disk,
    // tracks 36-70 are side 1's tracks 1-35 in row 7.
    void draw_track_cell(int track, int colour);
    // With both sides of a disk: what the pass found, behind "Sides: ".
    void show_sides(std::string_view text);
    // The image name behind "Filename: ".
    void show_image_name(const std::string& name);
    // The prompt at the disk prompt's place.
    void show_prompt();

    // What the disk pass reports.
    void track_mark(int track, reading::TrackMark mark) override;
    void status(std::string_view message) override;  // at the status position
    void disk_name(std::span<const unsigned char, reading::NAME_LINE_LENGTH> line) override;
    void error_total(int total) override;
    void transfer_retry() override;  // "(timeout) " where the cursor is

private:
    const korvath::Settings& settings_;
    int write_last_track_ = 0;  // 0: the copy's labels
};

}  // namespace frontend
