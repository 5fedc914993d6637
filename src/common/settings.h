// The run's settings: built-in defaults, then what the command line says.
// Tracks are kept as halftracks (track t is halftrack 2t).
#pragma once

#include "common/types.h"

namespace korvath {

struct Settings {
    int start_track = 2;                      // first halftrack of the disk pass and of the image (track 1)
    int end_track = 70;                       // last halftrack of the disk pass (track 35)
    int track_inc = 2;                        // halftrack step of the disk pass: whole tracks only
    int error_retries = 10;                   // read attempts per track
    bool extended_parallel_test = false;      // the 100-pass link test at start-up
    bool ab_naming = false;                   // "a"/"b" image names for the two sides of a disk
    int disk_counter = 0;                     // image number before the first name (-c n gives n - 1)
    int gap_match_length = GAP_MATCH_LENGTH;  // bytes compared by track-cycle detection
    bool fast_pass = false;                   // the fast disk pass and its drive program
    bool double_sided = false;                // both sides of a 1571's disk into a D71
};

}  // namespace korvath
