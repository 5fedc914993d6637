// Writing a disk: each track's GCR written at its bit rate, fitted to the
// revolution the drive measures, then read back with the normal read path and
// compared sector by sector with what was meant.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "gcr/track_format.h"
#include "iec/bus.h"
#include "reading/progress.h"

namespace reading {

// What the read-back of one sector must show: its status, and for a good
// sector its 256 data bytes.
struct SectorExpectation {
    unsigned char status = 0;
    std::array<unsigned char, 256> data{};
};

// One track to write.
struct TrackPlan {
    int halftrack = 0;
    int side = 0;                            // of a 1571's disk (1: the double-sided build selects it)
    int density = 0;                         // bit rate of the write
    std::vector<unsigned char> gcr;          // one revolution at 300 rpm
    std::size_t content_end = 0;             // bytes before this must all be written
    std::vector<SectorExpectation> sectors;  // by sector number
    // Gaps inside the content that a faster revolution may shorten (a D64
    // plan's tail gaps between sectors): offset and length, in order.
    std::vector<std::pair<std::size_t, std::size_t>> gaps;
};

// The status the read-back of a sector shows, from the D64 error bytes of its
// track: the code itself for 20, 22, 23, 24, 27 and 29; 21 only when every
// sector of the track has it (the track is then written without a sync mark),
// else 20 (the sector's own syncs are left out: its header is not found); any
// other code is written as a good sector.
unsigned char read_back_status(std::span<const unsigned char> track_errors, std::size_t sector);

// The tracks of a D64 image (any of its four sizes) as a 1541 formats them, with
// the disk ID of its BAM and its error bytes; nullopt for another size.
std::optional<std::vector<TrackPlan>> plan_d64(std::span<const unsigned char> image);

// The tracks of a D71 image (with or without error bytes) as a 1571 formats
// them: side 0's tracks 1-35, then side 1's (headers 36-70), with the disk ID
// of side 0's BAM; nullopt for another size.
std::optional<std::vector<TrackPlan>> plan_d71(std::span<const unsigned char> image);

// A raw track written as it stands (a G64's), at `density`: what must be written
// runs to its last byte that is not the gap byte it ends with (plus a few of
// those); the read-back must show the sectors it decodes to itself, with `id`.
TrackPlan plan_raw_track(int halftrack, int density, std::span<const unsigned char> gcr, gcr::DiskId id);

// The GCR to stream for a plan in a revolution of `capacity` bytes: the run of
// the byte its track ends with (the tail gap) cut or lengthened so that the
// write ends a few bytes before its own start; content too long for it has its
// gaps shortened evenly, to four bytes at the least, as a 1541 formats at a
// faster speed. nullopt when the content does not fit even so.
std::optional<std::vector<unsigned char>> fit_track(const TrackPlan& plan, int capacity);

// Halftracks in the results and marks count side 1's track t as track t + 35.
struct WriteResult {
    std::vector<int> unverified;  // halftracks whose read-back never matched (or could not be made)
    bool completed = false;       // every track was attempted
    // Why it ended early, or why read-backs at the end were not made.
    std::string stop_reason;
    int stopped_at = 0;  // ended early: this halftrack and all after it may be unwritten (0: none left)
};

// What a write pass works with.
struct Writer {
    iec::Bus& bus;
    korvath::Settings& settings;  // error_retries: write attempts per track
    Progress& progress;
};

// Marks for a track's cell while writing.
enum class WriteMark { written, verified, failed };

// Receives the write pass's cell marks (besides the Progress reports of the
// read-back).
class WriteProgress {
public:
    virtual ~WriteProgress() = default;
    virtual void write_mark(int halftrack, WriteMark mark) = 0;
};

// Writes and verifies every plan in order, selecting the side of each (plans
// of side 1 need the double-sided build; the caller selects side 0 again);
// then reads back once more each verified track that a write beside it (a
// halftrack away, on the same side) came after. A write stream that broke off
// with the drive still answering is a failed attempt. Ends early, with the
// reason, when the drive stops answering, no revolution can be measured (no
// disk), or a track's read-back cannot be made because its streams keep
// breaking off (the PC is held up too often; the track is then unverified).
WriteResult write_disk(Writer& writer, WriteProgress& marks, std::span<const TrackPlan> plans, gcr::DiskId id);

}  // namespace reading
