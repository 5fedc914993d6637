/*
 * Reads a two-sided disk over one bus, with side 1 selected only between side 0's pass and the
 * final switch back. A few probe reads, searched for a valid sector header, decide whether side 1
 * gets a pass.
 */
#include "reading/double_sided.h"

#include "drivecode/commands.h"
#include "gcr/gcr.h"

using korvath::RAW_TRACK_SIZE;

namespace reading {
namespace {

constexpr int DIRECTORY_HALFTRACK = 36;
constexpr int HEADER_GCR_BYTES = 10;  // 8 header bytes

}  // namespace

bool holds_sector_header(const unsigned char* raw, int length)
{
    const unsigned char* cursor = raw;
    const unsigned char* const end = raw + length;
    while (gcr::find_sync(cursor, end)) {
        // A sync near the end may leave under ten bytes; decoding them would run past the buffer.
        if (end - cursor < HEADER_GCR_BYTES) break;
        unsigned char header[8];
        gcr::convert_4bytes_from_GCR(cursor, header);
        // Five GCR bytes decode to four. Sector 1, track 18, ID bytes 42 41 need checksum
        // 01^12^42^41 = 10 (hex).
        gcr::convert_4bytes_from_GCR(cursor + 5, header + 4);
        // 08, checksum, sector, track, ID (second character first).
        if (header[0] == 0x08 && (header[2] ^ header[3] ^ header[4] ^ header[5]) == header[1]) return true;
    }
    return false;
}

bool side_blank(Reader& side1)
{
    std::array<unsigned char, RAW_TRACK_SIZE> raw;
    for (int h : SIDE1_PROBES) {
        // Clears the previous probe's bytes, so a short read cannot show old data.
        raw.fill(0);
        read_halftrack(side1, h, raw.data());
        if (holds_sector_header(raw.data(), RAW_TRACK_SIZE)) return false;
    }
    return true;
}

DoubleSidedOutcome read_both_sides(Reader& side0, Reader& side1, FastPass* fast)
{
    DoubleSidedOutcome outcome;
    outcome.error_total = fast ? fast->read_floppy(side0) : read_floppy(side0);

    drivecode::select_side(side1.bus, 1);
    if (side_blank(side1)) {
        outcome.single_sided = true;
    } else {
        outcome.error_total += fast ? fast->read_side(side1) : read_tracks(side1);
    }
    drivecode::select_side(side0.bus, 0);
    if (!fast) drivecode::step_to_halftrack(side0.bus, DIRECTORY_HALFTRACK);
    // A fast pass has already reported side 0's total alone; this report follows with the sum.
    side0.progress.error_total(outcome.error_total);
    return outcome;
}

}  // namespace reading
