// The cycle searches and the sync search written out literally, step by step:
// the reference that the program's indexed searches are compared with (tests)
// and measured against (benchmarks).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/types.h"
#include "gcr/gcr.h"

namespace literal {

using korvath::RAW_TRACK_SIZE;

// Moves the cursor past the next sync mark to the block start behind it and returns 1. Returns 0
// with the cursor at `end` when no mark is left or when its run of 0xFF reaches `end`.
inline int plain_find_sync(unsigned char*& cursor, unsigned char* end)
{
    unsigned char* p = cursor;
    for (;;) {
        if (!(p + 1 < end)) {
            cursor = end;
            return 0;
        }
        // A mark is ten 1 bits in a row: the low two bits of one byte and all of the next, so 0x57
        // 0xFF is enough and 0x55 0xFF alone is not.
        if ((p[0] & 3) == 3 && p[1] == 0xFF) break;
        ++p;
    }
    ++p;
    while (p < end && *p == 0xFF) ++p;
    cursor = p;
    return p < end;
}

// Bytes at or past `end` count as unequal.
inline int plain_valid(const unsigned char* data, int n, const unsigned char* end)
{
    // Counts positions whose byte recurs within the next four. A stretch of gap filler scores at
    // nearly every position and is refused, as it would match at many false distances.
    int count = 0;
    for (int i = 0; i < n; ++i) {
        bool repeat = false;
        for (int k = 1; k <= 4; ++k)
            if (data + i + k < end && data[i] == data[i + k]) repeat = true;
        if (repeat) ++count;
    }
    return count <= 1;
}

struct Window {
    unsigned char* base;
    // Lies g bytes before `end`, so a comparison of g bytes from a position below it stays inside
    // the window.
    unsigned char* limit;
    unsigned char* end;
    int g;
};

inline Window window_of(unsigned char* start, const unsigned char* window_end)
{
    const auto span = std::min<std::ptrdiff_t>(window_end - start, RAW_TRACK_SIZE);
    return {start, start + span - korvath::GAP_MATCH_LENGTH, start + span, korvath::GAP_MATCH_LENGTH};
}

// No header at or after s that the period takes to another sector's.
inline bool plain_keeps_sectors(const unsigned char* base, const unsigned char* s, const unsigned char* c,
                                const unsigned char* end)
{
    const unsigned char* const conflict = gcr::last_sector_conflict(base, c - s, end);
    return !conflict || conflict < s;
}

// Returns the distance from a block start s to the first later one, at least m bytes on, from
// which the blocks repeat. Without a match cycle_start stays as it was and cycle_stop becomes the
// window's end.
inline int plain_track_cycle(unsigned char*& cycle_start, unsigned char*& cycle_stop, int m,
                             const unsigned char* window_end)
{
    const Window w = window_of(cycle_start, window_end);
    unsigned char* s = w.base;
    for (;;) {
        if (w.limit - s <= m) break;
        unsigned char* c = s + m;
        while (plain_find_sync(c, w.limit)) {
            unsigned char* p = s;
            unsigned char* q = c;
            bool fail = false;
            while (q < w.limit) {
                if (std::memcmp(p, q, std::size_t(w.g)) != 0) {
                    fail = true;
                    break;
                }
                // Running out of sync marks ends the comparison without failing it: the blocks
                // compared so far all agreed.
                if (!plain_find_sync(p, w.limit) || !plain_find_sync(q, w.limit)) break;
            }
            if (!fail && plain_valid(c, w.g, w.end) && plain_keeps_sectors(w.base, s, c, w.end)) {
                cycle_start = s;
                cycle_stop = c;
                return int(c - s);
            }
        }
        plain_find_sync(s, w.limit);  // leaves s at the limit when there is no next block
    }
    cycle_stop = w.end;
    return RAW_TRACK_SIZE;
}

// Needs no sync marks: tries every pair of byte positions, so the earliest s wins and, for it, the
// shortest distance.
inline int plain_nondos_cycle(unsigned char*& cycle_start, unsigned char*& cycle_stop, int m,
                              const unsigned char* window_end)
{
    const Window w = window_of(cycle_start, window_end);
    for (unsigned char* s = w.base; s < w.limit; ++s)
        for (unsigned char* c = s + m; c < w.limit; ++c)
            if (std::memcmp(s, c, std::size_t(w.g)) == 0 && plain_valid(c, w.g, w.end) &&
                plain_keeps_sectors(w.base, s, c, w.end)) {
                cycle_start = s;
                cycle_stop = c;
                return int(c - s);
            }
    cycle_stop = w.end;
    return RAW_TRACK_SIZE;
}

}  // namespace literal
