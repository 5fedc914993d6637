// Both sides of a 1571's disk: side 0 as a single-sided disk is read, then,
// with side 1's head selected, side 1's tracks by the same per-track
// procedure, unless side 1 turns out to hold no recorded sector at all.
#pragma once

#include <array>

#include "reading/fast_pass.h"
#include "reading/read.h"

namespace reading {

struct DoubleSidedOutcome {
    bool single_sided = false;  // side 1 is blank: only side 0 was read
    int error_total = 0;        // bad sectors of tracks 1-35 of the sides read, as reported
};

// Side 1's halftracks probed before it is read, first to last: track 18, then
// tracks 26, 35, 10 and 1, in the order the head meets them from track 18
// (where side 0's pass leaves it) with the least travel. The disk is taken as single-sided only when none
// of these reads shows a single sector header: a recorded track gives headers
// on every read, noise does not give one with a valid checksum.
inline constexpr std::array<int, 5> SIDE1_PROBES = {36, 52, 70, 20, 2};

// side0 and side1 share the bus, the settings and the disk identity; side1
// has side 1, its own store and its own progress. `fast`: the run's fast pass
// for both sides, or none for the verified read. The drive runs the
// double-sided build of its program; side 0 is selected again at the end.
// The error total of both sides is reported through side0's progress.
DoubleSidedOutcome read_both_sides(Reader& side0, Reader& side1, FastPass* fast);

// True when no read of side 1's probe halftracks holds a sector header.
bool side_blank(Reader& side1);

// A sector header block (any track, sector and ID) with a valid checksum
// after a sync mark somewhere in the raw read.
bool holds_sector_header(const unsigned char* raw, int length);

}  // namespace reading
