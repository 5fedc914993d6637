// The run's settings: program-wide values, given their defaults and the user's
// options at start-up, read by the reading, decoding and image layers.
#pragma once

#include "common/raw_track_store.h"

extern int start_track;             // first halftrack of the disk pass and of the image
extern int end_track;               // last halftrack of the disk pass
extern int track_inc;               // halftrack step of the disk pass
extern int error_retries;           // read attempts per track
extern int extended_parallel_test;  // 1 = 100-pass link test at start-up
extern int ab_naming;               // 1 = "a"/"b" image names
extern int disk_counter;            // number of the last image name built
extern int ab_counter;              // AB phase: 0 = next name takes "a"
extern int s_skipflag;              // 1 while the current name is skipped
extern int gap_match_length;        // bytes compared by track-cycle detection

// The raw-track store, allocated once at start-up and zero-filled.
extern korvath::RawTrackStore track_buffer;

// Restores every setting above to its default (track_buffer is left alone).
void reset_settings();
