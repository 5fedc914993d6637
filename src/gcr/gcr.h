// GCR decoding and track analysis: disk geometry, the 4-to-5 group code, sync
// search, sector decoding with its status codes, track-cycle detection and the
// extraction of one aligned revolution from a raw read.
//
// Positions in a track are plain byte pointers; a position "passed by
// reference" is an `unsigned char*&` that the call moves. Nothing here keeps
// state between calls, allocates, or reads outside the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

namespace gcr {

// Sectors per track, indexed by the track number itself (entry 0: no track 0).
extern const int8_t sector_map_1541[43];
// Standard density code per track, indexed by track - 1.
extern const uint8_t speed_map_1541[42];
// Shortest and longest raw length of one revolution, by density code.
extern const int32_t capacity_min[4];
extern const int32_t capacity_max[4];

// Nibble -> 5-bit GCR code: no code holds more than two 0 bits in a row, nor
// starts or ends with two of them.
inline constexpr uint8_t GCR_encode[16] = {
    0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,  // 0-7
    0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15,  // 8-F
};
// 5-bit GCR code -> nibble << 4 (high) or nibble (low); 0xFF for invalid codes.
extern const uint8_t GCR_decode_high[32];
extern const uint8_t GCR_decode_low[32];

// Decodes one 5-byte group into 4 bytes; an invalid code makes its byte 0xFF.
void convert_4bytes_from_GCR(const unsigned char* gcr, unsigned char* out);

// Moves `cursor` to the block start of the next sync mark (a byte ending in
// binary 11 followed by 0xFF; the block start is the first byte after the 0xFF
// run) at or after it, never reading at or past `end`. True when a block
// start below `end` was found; otherwise leaves the cursor at `end`.
bool find_sync(unsigned char*& cursor, unsigned char* end);
bool find_sync(const unsigned char*& cursor, const unsigned char* end);

// Sector decoding. `id` is the 2-byte disk ID, first character first.
// The span [start, end) is taken as circular; only its first RAW_TRACK_SIZE
// bytes are used. Fills the 260-byte sector buffer (block id, 256 data bytes,
// checksum, 2 trailing bytes) and returns a SEC_ status. `side` 1 is the
// second side of a 1571's disk: its track t carries track number t + 35 in
// its headers (korvath::SIDE1_TRACK_OFFSET), as a 1571 formats it.
unsigned char convert_GCR_sector(const unsigned char* start, const unsigned char* end, unsigned char* sector_buffer,
                                 int track, int sector, const unsigned char* id, int side = 0);
// Number of sectors of track halftrack/2 (of `side`) whose status is not SEC_OK.
int check_errors(const unsigned char* start, int length, int halftrack, const unsigned char* id, int side = 0);
// Disk ID from the header of track 18, sector 0 in an 8192-byte raw track.
bool extract_id(const unsigned char* track_data, unsigned char* id_out);
// Disk ID as the directory header sector shows it (its bytes 162 and 163).
bool extract_cosmetic_id(const unsigned char* track_data, unsigned char* id);

// Track-cycle detection over the 8192-byte window that begins at cycle_start.
// match_length: bytes compared per position (the run's gap match length,
// taken as 1 to 64 so that no window reaches outside its track).
// True when the n bytes at data are varied enough to mark a repeat (looks at
// data[0] .. data[n + 3]).
bool check_valid_data(const unsigned char* data, int n);
// On success: cycle_start/cycle_stop bound one revolution, the result is its
// length. Not found: cycle_start unchanged, cycle_stop = cycle_start + 8192,
// result 8192. A minimum below 1 is taken as 1.
int find_track_cycle(unsigned char*& cycle_start, unsigned char*& cycle_stop, int minimum, int match_length);
int find_nondos_track_cycle(unsigned char*& cycle_start, unsigned char*& cycle_stop, int minimum, int match_length);

// The same searches with the window ended early at window_end (when fewer
// than 8192 bytes follow cycle_start in the caller's buffer). Bytes at or past
// window_end count as unequal to everything in check_valid_data. Not found:
// cycle_stop = window_end, result RAW_TRACK_SIZE.
int find_track_cycle_within(unsigned char*& cycle_start, unsigned char*& cycle_stop, int minimum, int match_length,
                            const unsigned char* window_end);
int find_nondos_track_cycle_within(unsigned char*& cycle_start, unsigned char*& cycle_stop, int minimum,
                                   int match_length, const unsigned char* window_end);
// check_valid_data with the bytes at or past end counting as unequal.
bool check_valid_data_within(const unsigned char* data, int n, const unsigned char* end);

// The last header block in [base, end) that `period` takes to a header of
// another sector (both with a good checksum), or null. One revolution brings
// every sector round to itself: a cycle from start s whose period has such a
// header at or after s is a run of alike sectors (an empty disk's), shorter or
// longer than the track, and both searches pass over it.
const unsigned char* last_sector_conflict(const unsigned char* base, std::ptrdiff_t period, const unsigned char* end);

// Track extraction. Writes one aligned revolution of the 8192-byte raw read
// `source` to `destination` (room for 8192 bytes) and returns its length, or 0
// for an unformatted track (destination untouched). minimum/maximum: the
// capacity window of the density the read reported; match_length as for the
// cycle searches.
int extract_GCR_track(unsigned char* destination, unsigned char* source, int minimum, int maximum, int match_length);
// True when 16 consecutive positions of the 8192-byte track hold no three 0 bits in a row.
bool check_formatted(const unsigned char* track);
// Alignment points in the doubled revolution work[0 .. 2L): null when none.
unsigned char* find_sector0(unsigned char* work, int length, int* distance_out);
unsigned char* find_sector_gap(unsigned char* work, int length, unsigned int* distance_out);

}  // namespace gcr
