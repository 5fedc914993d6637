/*
 * Holds the program-wide settings. Each default stands twice, in its definition and in
 * reset_settings, so a change to one needs the same change in the other.
 */
#include "frontend/settings.h"

int start_track = 2;
int end_track = 70;
int track_inc = 2;
int error_retries = 10;
int extended_parallel_test = 0;
int ab_naming = 0;
int disk_counter = 0;
int ab_counter = 0;
int s_skipflag = 0;
int gap_match_length = korvath::GAP_MATCH_LENGTH;

korvath::RawTrackStore track_buffer;

void reset_settings()
{
    start_track = 2;  // track 1
    end_track = 70;   // track 35
    track_inc = 2;    // whole tracks only
    error_retries = 10;
    extended_parallel_test = 0;
    ab_naming = 0;
    disk_counter = 0;
    ab_counter = 0;
    s_skipflag = 0;
    gap_match_length = korvath::GAP_MATCH_LENGTH;
}
