#include "reading/fast_pass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "drivecode/commands.h"
#include "gcr/gcr.h"
#include "iec/serial_bus.h"

using korvath::HALFTRACK_SLOTS;
using korvath::RAW_TRACK_SIZE;

namespace reading {
namespace {

constexpr int DIRECTORY_HALFTRACK = 36;
constexpr int LAST_COUNTED_HALFTRACK = 71;  // tracks 1-35 count towards the total

// Bytes a stream holds beyond the longest revolution of its zone: the track
// cycle search needs the bytes after the first block start once more. The
// first reads all start at a sync mark, so the first block starts the stream.
constexpr int CYCLE_MARGIN = 64;

using RawTrack = std::array<unsigned char, RAW_TRACK_SIZE>;

// What the pass has set in the drive program: the stream length and the
// density, each sent only when it changes.
class DriveSetup {
public:
    explicit DriveSetup(iec::Bus& bus) : bus_(bus) {}

    // Streams of `bytes` bytes; returns them.
    int stream_length(int bytes)
    {
        if (bytes != bytes_) drivecode::set_stream_length(bus_, bytes);
        bytes_ = bytes;
        return bytes;
    }
    // The standard density of the halftrack's zone; returns its code.
    unsigned char standard_density(int halftrack)
    {
        const unsigned char density = drivecode::default_density(halftrack);
        if (density != density_) drivecode::set_density(bus_, density);
        density_ = density;
        return density;
    }
    // Full streams for the reads that set the density themselves.
    void hand_over()
    {
        stream_length(drivecode::STREAM_BYTES);
        density_ = UNKNOWN;
    }

private:
    static constexpr int UNKNOWN = -1;
    iec::Bus& bus_;
    int bytes_ = drivecode::STREAM_BYTES;
    int density_ = UNKNOWN;
};

// Bytes of a stream that holds one revolution of the zone at the slowest
// speed the capacity table allows, and the cycle search's margin.
int stream_bytes(unsigned char density)
{
    return std::min<int>(gcr::capacity_max[density & 3] + CYCLE_MARGIN, drivecode::STREAM_BYTES);
}

// One read of the halftrack at its zone's standard density, from a sync mark
// and a revolution long, on every track (one that is clean has sync marks);
// returns that density's code.
unsigned char read_at_standard_density(Reader& reader, DriveSetup& drive, int halftrack, RawTrack& raw)
{
    drivecode::step_to_halftrack(reader.bus, halftrack);
    const unsigned char density = drive.standard_density(halftrack);
    raw.fill(0);
    stream_halftrack(reader, drivecode::DCMD_READ_TRACK, raw.data(), drive.stream_length(stream_bytes(density)));
    return density;
}

// The verified read of the halftrack, with the streams it makes without --fast.
int verified_read(Reader& reader, DriveSetup& drive, int halftrack)
{
    drive.hand_over();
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
    if (length == 0 || length < low - CAPACITY_SLACK || length > longest_revolution(high)) return 0;
    return gcr::check_errors(extracted.data(), length, halftrack, id, reader.side) == 0 ? length : 0;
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

// The pass's halftracks in ascending order, and whether the directory track is one.
std::vector<int> pass_halftracks(const korvath::Settings& settings)
{
    std::vector<int> tracks;
    if (settings.track_inc <= 0) return tracks;
    for (int h = settings.start_track; h <= settings.end_track && h >= 0 && h < HALFTRACK_SLOTS;
         h += settings.track_inc)
        tracks.push_back(h);
    return tracks;
}

// A read made before the disk's ID was known, judged once it is.
struct DeferredRead {
    int halftrack;
    unsigned char density;
    RawTrack raw;
};

}  // namespace

std::vector<int> FastPass::head_path(const korvath::Settings& settings, bool with_directory) const
{
    std::vector<int> stops = pass_halftracks(settings);
    if (with_directory && std::find(stops.begin(), stops.end(), DIRECTORY_HALFTRACK) == stops.end()) {
        stops.push_back(DIRECTORY_HALFTRACK);
        std::sort(stops.begin(), stops.end());
    }
    if (stops.empty()) return stops;
    // From the head to the nearer end, then to the other one: each track is read
    // where the head first meets it.
    const bool up_first = head_ - stops.front() > stops.back() - head_;
    std::vector<int> path;
    for (int h : stops)
        if (up_first && h >= head_) path.push_back(h);
    for (auto it = stops.rbegin(); it != stops.rend(); ++it)
        if (up_first ? *it < head_ : *it <= head_) path.push_back(*it);
    for (int h : stops)
        if (!up_first && h > head_) path.push_back(h);
    return path;
}

int FastPass::read_side(Reader& reader)
{
    if (reader.settings.error_retries == 0) reader.settings.error_retries = 1;
    DriveSetup drive(reader.bus);
    int total = 0;
    RawTrack raw;
    for (int h : head_path(reader.settings, false)) {
        head_ = h;
        const unsigned char density = read_at_standard_density(reader, drive, h, raw);
        const int length = clean_length(reader, raw, h, density, reader.disk.diskid.data());
        if (length != 0) {
            keep(reader, h, raw, density, length);
            continue;
        }
        const int errors = verified_read(reader, drive, h);
        if (h <= LAST_COUNTED_HALFTRACK) total += errors;
    }
    drive.hand_over();
    return total;
}

int FastPass::read_floppy(Reader& reader)
{
    if (reader.settings.error_retries == 0) reader.settings.error_retries = 1;

    const std::vector<int> pass_tracks = pass_halftracks(reader.settings);
    auto in_pass = [&](int h) { return std::find(pass_tracks.begin(), pass_tracks.end(), h) != pass_tracks.end(); };
    DriveSetup drive(reader.bus);
    int total = 0;
    auto verified = [&](int h) {
        head_ = h;
        const int errors = verified_read(reader, drive, h);
        if (h <= LAST_COUNTED_HALFTRACK) total += errors;
    };
    // Keeps a clean read; false for any other.
    auto keep_if_clean = [&](DeferredRead& read) {
        const int length = clean_length(reader, read.raw, read.halftrack, read.density, reader.disk.diskid.data());
        if (length != 0) keep(reader, read.halftrack, read.raw, read.density, length);
        return length != 0;
    };

    bool id_known = false;
    std::vector<std::unique_ptr<DeferredRead>> deferred;
    std::vector<int> unclean;  // deferred reads that were not clean, in the head's order
    for (int h : head_path(reader.settings)) {
        if (iec::cbm_drive_lost(reader.bus)) break;
        auto read = std::make_unique<DeferredRead>();
        read->halftrack = h;
        head_ = h;
        read->density = read_at_standard_density(reader, drive, h, read->raw);
        if (id_known) {
            if (!keep_if_clean(*read)) verified(h);
            continue;
        }
        if (h != DIRECTORY_HALFTRACK) {
            deferred.push_back(std::move(read));
            continue;
        }

        // The directory track: the disk's name and ID from a clean read (the
        // verified read's otherwise), then the reads made before it.
        std::array<unsigned char, 3> id{};
        const int length = gcr::extract_id(read->raw.data(), id.data())
                               ? clean_length(reader, read->raw, h, read->density, id.data())
                               : 0;
        if (length != 0) {
            identify_disk(reader, read->raw.data());
            if (in_pass(h)) keep(reader, h, read->raw, read->density, length);
        } else {
            drive.hand_over();
            get_disk_id(reader);
            if (in_pass(h)) verified(h);
        }
        id_known = true;
        for (auto& d : deferred)
            if (!keep_if_clean(*d)) unclean.push_back(d->halftrack);
        deferred.clear();
    }
    // Back to the tracks read before the ID, nearest first.
    for (auto it = unclean.rbegin(); it != unclean.rend() && !iec::cbm_drive_lost(reader.bus); ++it) verified(*it);
    drive.hand_over();
    reader.progress.error_total(total);
    return total;
}

}  // namespace reading
