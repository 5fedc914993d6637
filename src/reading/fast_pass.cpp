#include "reading/fast_pass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "drivecode/commands.h"
#include "gcr/gcr.h"

using korvath::HALFTRACK_SLOTS;
using korvath::RAW_TRACK_SIZE;

namespace reading {
namespace {

constexpr int DIRECTORY_HALFTRACK = 36;
constexpr int LAST_COUNTED_HALFTRACK = 71;  // tracks 1-35 count towards the total

// Bytes a stream holds beyond the longest revolution of its zone: the track
// cycle search needs the bytes after the first block start once more. A read
// that does not start at a sync mark first has to reach one: a sector and the
// gap after the last one.
constexpr int CYCLE_MARGIN = 64;
constexpr int SYNC_DISTANCE = 512;
constexpr int PAGE = 256;

using RawTrack = std::array<unsigned char, RAW_TRACK_SIZE>;

// The drive program's stream length, as the pass last set it.
class StreamLength {
public:
    explicit StreamLength(iec::Bus& bus) : bus_(bus) {}

    // Sets the drive program's stream to `pages` pages; returns its bytes.
    int set(int pages)
    {
        if (pages != pages_) drivecode::set_stream_pages(bus_, pages);
        pages_ = pages;
        return pages * PAGE;
    }

private:
    iec::Bus& bus_;
    int pages_ = drivecode::STREAM_PAGES;
};

// Pages of a stream that holds one revolution of the zone at its slowest
// speed the capacity table allows, and the cycle search's margin.
int pages_for(int halftrack, unsigned char density)
{
    int bytes = gcr::capacity_max[density & 3] + CYCLE_MARGIN;
    if (!read_starts_at_sync(halftrack, density)) bytes += SYNC_DISTANCE;
    return std::min((bytes + PAGE - 1) / PAGE, drivecode::STREAM_PAGES);
}

// One read of the halftrack at its zone's standard density, a revolution
// long; returns that density's code.
unsigned char read_at_standard_density(Reader& reader, StreamLength& stream, int halftrack, RawTrack& raw)
{
    drivecode::step_to_halftrack(reader.bus, halftrack);
    const unsigned char density = drivecode::set_default_bitrate(reader.bus, halftrack);
    raw.fill(0);
    const int length = stream.set(pages_for(halftrack, density));
    stream_halftrack(reader, halftrack, density, raw.data(), length);
    return density;
}

// The verified read of the halftrack, with the streams it makes without --fast.
int verified_read(Reader& reader, StreamLength& stream, int halftrack)
{
    stream.set(drivecode::STREAM_PAGES);
    return paranoia_read_halftrack(reader, halftrack, reader.store.slot(halftrack));
}

// Extracted length of a read that the verified read would accept at once: a
// revolution found within the zone's capacity and every sector clean, with
// this track and `id` in its header. 0 for any other read.
int clean_length(const Reader& reader, RawTrack& raw, int halftrack, unsigned char density, const unsigned char* id)
{
    const int low = gcr::capacity_min[density & 3], high = gcr::capacity_max[density & 3];
    RawTrack extracted{};
    const int length =
        gcr::extract_GCR_track(extracted.data(), raw.data(), low, high, reader.settings.gap_match_length);
    if (length == 0 || length < low - CAPACITY_SLACK || length > high + CAPACITY_SLACK) return 0;
    return gcr::check_errors(extracted.data(), length, halftrack, id) == 0 ? length : 0;
}

// The clean read goes into the store and is reported as the verified read
// reports a track accepted at its first attempt.
void keep(Reader& reader, int halftrack, const RawTrack& raw, unsigned char density, int length)
{
    TrackReadRecord record;
    record.read = true;
    record.attempts = 1;
    record.density = density;
    record.length = length;
    record.errors = 0;
    record.mark = TrackMark::good;
    reader.progress.track_mark(halftrack / 2, TrackMark::good);
    std::memcpy(reader.store.slot(halftrack), raw.data(), RAW_TRACK_SIZE);
    reader.progress.track_read(halftrack, record);
}

// Bad sectors of the halftrack as the pass keeps it: a clean first read, or
// the verified read's result.
int read_track(Reader& reader, StreamLength& stream, int halftrack)
{
    RawTrack raw;
    const unsigned char density = read_at_standard_density(reader, stream, halftrack, raw);
    if (const int length = clean_length(reader, raw, halftrack, density, reader.disk.diskid.data())) {
        keep(reader, halftrack, raw, density, length);
        return 0;
    }
    return verified_read(reader, stream, halftrack);
}

// The pass's halftracks in the head's order from the directory track: down to
// the lowest, then up to the highest (the way back to the directory track
// follows). The directory track itself is not in the list.
std::vector<int> head_path(const korvath::Settings& settings)
{
    std::vector<int> below, above;
    if (settings.track_inc <= 0) return {};
    for (int h = settings.start_track; h <= settings.end_track && h >= 0 && h < HALFTRACK_SLOTS;
         h += settings.track_inc) {
        if (h < DIRECTORY_HALFTRACK) below.push_back(h);
        if (h > DIRECTORY_HALFTRACK) above.push_back(h);
    }
    std::vector<int> path(below.rbegin(), below.rend());
    path.insert(path.end(), above.begin(), above.end());
    return path;
}

bool in_pass(const korvath::Settings& settings, int halftrack)
{
    return settings.track_inc > 0 && halftrack >= settings.start_track && halftrack <= settings.end_track &&
           (halftrack - settings.start_track) % settings.track_inc == 0;
}

}  // namespace

void read_floppy_fast(Reader& reader)
{
    if (reader.settings.error_retries == 0) reader.settings.error_retries = 1;

    int total = 0;
    StreamLength stream(reader.bus);
    RawTrack directory;
    const unsigned char density = read_at_standard_density(reader, stream, DIRECTORY_HALFTRACK, directory);
    std::array<unsigned char, 3> id{};
    const int length = gcr::extract_id(directory.data(), id.data())
                           ? clean_length(reader, directory, DIRECTORY_HALFTRACK, density, id.data())
                           : 0;
    const bool directory_in_pass = in_pass(reader.settings, DIRECTORY_HALFTRACK);
    if (length != 0) {
        identify_disk(reader, directory.data());
        if (directory_in_pass) keep(reader, DIRECTORY_HALFTRACK, directory, density, length);
    } else {
        stream.set(drivecode::STREAM_PAGES);
        get_disk_id(reader);
        if (directory_in_pass) total += verified_read(reader, stream, DIRECTORY_HALFTRACK);
    }

    for (int h : head_path(reader.settings)) {
        const int errors = read_track(reader, stream, h);
        if (h <= LAST_COUNTED_HALFTRACK) total += errors;
    }
    stream.set(drivecode::STREAM_PAGES);
    drivecode::step_to_halftrack(reader.bus, DIRECTORY_HALFTRACK);
    reader.progress.error_total(total);
}

}  // namespace reading
