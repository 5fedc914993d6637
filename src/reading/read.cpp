#include "reading/read.h"

#include <array>
#include <cstring>

#include "common/program_exit.h"
#include "drivecode/commands.h"
#include "gcr/gcr.h"
#include "iec/cbm.h"
#include "iec/serial_bus.h"
#include "iec/track_stream.h"
#include "platform/platform.h"

using korvath::DENSITY_KILLER;
using korvath::DENSITY_NOSYNC;
using korvath::HALFTRACK_SLOTS;
using korvath::RAW_TRACK_SIZE;

namespace reading {
namespace {

constexpr int LINK_FAILED = 5;  // exit status, as when the link test fails
constexpr const char STREAM_BROKE_OFF[] = "Track transfers kept breaking off (PC held up). No image written.";
constexpr int DIRECTORY_HALFTRACK = 36;
constexpr int LAST_COUNTED_HALFTRACK = 71;  // tracks 1-35 count towards the total

using RawTrack = std::array<unsigned char, RAW_TRACK_SIZE>;

bool valid_slot(int halftrack) { return halftrack >= 0 && halftrack < HALFTRACK_SLOTS; }

// One sync check. The drive answers 0x00, 0x40 or 0x80; a reply garbled on the
// way is reduced to one flag (the killer flag first, as the first check reads
// it), so that it cannot reach the density code bits.
unsigned char check_sync(iec::Bus& bus)
{
    drivecode::send_drel_cmd(bus, drivecode::DCMD_CHECK_SYNC);
    const int reply = iec::cbm_parallel_burst_read(bus);
    if (reply & DENSITY_KILLER) return DENSITY_KILLER;
    return static_cast<unsigned char>(reply & DENSITY_NOSYNC);
}

constexpr const char NO_DIRECTORY[] = "Cannot find directory sector.\n";

}  // namespace

unsigned char scan_track(iec::Bus& bus, int halftrack)
{
    unsigned char d = drivecode::set_default_bitrate(bus, halftrack);
    unsigned char status = check_sync(bus);
    if (status & DENSITY_KILLER) return static_cast<unsigned char>(status | d);

    unsigned char hits[4] = {0, 0, 0, 0};
    unsigned char sums[4] = {0, 0, 0, 0};  // wrap modulo 256, as counted

    drivecode::set_bitrate(bus, 2);
    int passes = (d == 2 || halftrack > 70) ? 20 : 10;
    for (int pass = 0; pass < passes; ++pass) {
        drivecode::send_drel_cmd(bus, drivecode::DCMD_DENSITY_STATS);
        for (int density = 3; density >= 0; --density) {
            unsigned char count = static_cast<unsigned char>(iec::cbm_parallel_burst_read(bus));
            if (count >= 64) ++hits[density];
            sums[density] = static_cast<unsigned char>(sums[density] + count);
        }
        iec::cbm_parallel_burst_read(bus);
    }

    if (hits[d] == 0 || status != 0) {
        int best_hits = 0, best_sum = 0;
        for (int k = 1; k < 4; ++k) {
            if (hits[k] > hits[best_hits]) best_hits = k;
            if (sums[k] > sums[best_sum]) best_sum = k;
        }
        if (hits[best_hits] > 0)
            d = static_cast<unsigned char>(best_hits);
        else if (sums[best_sum] > sums[d])
            d = static_cast<unsigned char>(best_sum);
    }

    drivecode::set_bitrate(bus, d);
    for (int probe = 0; probe < 3; ++probe) {
        status = check_sync(bus);
        if (status & DENSITY_NOSYNC) break;
    }
    return static_cast<unsigned char>(status | d);
}

unsigned char read_halftrack(Reader& reader, int halftrack, unsigned char* buffer)
{
    iec::Bus& bus = reader.bus;
    drivecode::step_to_halftrack(bus, halftrack);
    unsigned char density = scan_track(bus, halftrack);
    drivecode::set_density(bus, density & 3);
    const unsigned char command = (density & (DENSITY_NOSYNC | DENSITY_KILLER)) || halftrack >= 70
                                      ? drivecode::DCMD_READ_TRACK_NOSYNC
                                      : drivecode::DCMD_READ_TRACK;
    stream_halftrack(reader, command, buffer);
    return density;
}

void stream_halftrack(Reader& reader, unsigned char command, unsigned char* buffer, int length)
{
    iec::Bus& bus = reader.bus;
    auto end_run = [&](const char* reason) {
        reader.progress.status(reason);
        throw LinkLost{{LINK_FAILED, reason}};
    };
    for (int attempt = 0; attempt < TRANSFER_ATTEMPTS; ++attempt) {
        drivecode::send_drel_cmd(bus, command);
        iec::cbm_parallel_burst_read(bus);  // lead byte
        if (iec::cbm_parallel_burst_read_track(bus, buffer, length)) return;
        if (iec::cbm_drive_lost(bus)) end_run(DRIVE_LOST_MESSAGE);
        reader.progress.transfer_retry();
        iec::cbm_parallel_burst_read(bus);
        delay(500);
        iec::cbm_parallel_burst_read(bus);
        // A drive program that no longer takes part in the handshake would
        // cost every further attempt its full timeouts.
        if (iec::cbm_parallel_timed_out(bus)) end_run(DRIVE_LOST_MESSAGE);
    }
    // NB: the buffer lost bytes somewhere inside, and judged by its sectors it
    // could still pass for a read: the pass ends without an image.
    end_run(STREAM_BROKE_OFF);
}

int paranoia_read_halftrack(Reader& reader, int halftrack, unsigned char* destination)
{
    RawTrack raw;
    RawTrack extracted;
    const int track = halftrack / 2;
    int& error_retries = reader.settings.error_retries;

    int errors = 0;
    if (error_retries == 0) error_retries = 1;

    TrackReadRecord record;
    record.read = true;
    // A read that was never made would leave the destination without a read of
    // this pass; at least one attempt is always made.
    const int retries = error_retries > 0 ? error_retries : 1;
    auto done = [&](TrackMark mark) {
        record.errors = errors;
        record.mark = mark;
        reader.progress.track_mark(track, mark);
        std::memcpy(destination, raw.data(), RAW_TRACK_SIZE);
        if (valid_slot(halftrack)) reader.progress.track_read(halftrack, record);
        return errors;
    };

    // Every sector of a track that gives none counts as bad, as in the image.
    const int all_sectors = track >= 1 && track <= 42 ? gcr::sector_map_1541[track] : 0;
    bool kept_read_checked = false;
    int length = 0;
    for (int n = 0; n < retries; ++n) {
        raw.fill(0);
        unsigned char d = read_halftrack(reader, halftrack, raw.data());
        ++record.attempts;
        record.density = d;
        const int low = gcr::capacity_min[d & 3], high = gcr::capacity_max[d & 3];
        extracted.fill(0);
        length = gcr::extract_GCR_track(extracted.data(), raw.data(), low, high, reader.settings.gap_match_length);
        record.length = length;
        kept_read_checked = false;

        if ((d & DENSITY_KILLER) || length == 0) {
            errors = all_sectors;
            return done(TrackMark::bad);
        }
        if (length < low - CAPACITY_SLACK) {
            if (n < retries - 3) n = retries - 3;
            continue;
        }
        if (length > longest_revolution(high)) {
            reader.progress.track_mark(track, TrackMark::retrying);
            if (n < retries - 3) n = retries - 3;
            continue;
        }
        errors = gcr::check_errors(extracted.data(), length, halftrack, reader.disk.diskid.data(), reader.side);
        kept_read_checked = true;
        if (errors == 0) break;
        if (errors == gcr::sector_map_1541[track]) {
            if (n < retries - 3) n = retries - 3;
            continue;
        }
        if (n < retries - 1) reader.progress.track_mark(track, TrackMark::retrying);
    }
    // The last read is the one kept; when its length was outside the window
    // it was never checked, and an earlier read's result would not describe it.
    if (!kept_read_checked)
        errors = gcr::check_errors(extracted.data(), length, halftrack, reader.disk.diskid.data(), reader.side);
    return done(errors == 0 ? TrackMark::good : TrackMark::bad);
}

int read_tracks(Reader& reader)
{
    int total = 0;
    for (int h = reader.settings.start_track;
         h <= reader.settings.end_track && valid_slot(h) && !iec::cbm_drive_lost(reader.bus);
         h += reader.settings.track_inc) {
        const int errors = paranoia_read_halftrack(reader, h, reader.store.slot(h));
        if (h <= LAST_COUNTED_HALFTRACK) total += errors;
    }
    return total;
}

int read_floppy(Reader& reader)
{
    get_disk_id(reader);
    const int total = read_tracks(reader);
    drivecode::step_to_halftrack(reader.bus, DIRECTORY_HALFTRACK);
    reader.progress.error_total(total);
    return total;
}

bool extract_disk_name(const unsigned char* raw, unsigned char* out)
{
    unsigned char sector[260];
    std::memset(sector, 0, sizeof sector);
    // NB: the name buffer serves as the ID the header is checked against; an
    // ID mismatch does not hide the name.
    unsigned char status = gcr::convert_GCR_sector(raw, raw + RAW_TRACK_SIZE, sector, 18, 0, out);
    if (status != korvath::SEC_OK && status != korvath::SEC_ID_MISMATCH) return false;

    auto filter = [](unsigned char b) -> unsigned char { return (b < 0x20 || b > 0x7A) ? ' ' : b; };
    // Data byte k of the block is sector buffer byte k + 1.
    out[0] = '"';
    for (int i = 0; i < 16; ++i) out[1 + i] = filter(sector[1 + 0x90 + i]);
    out[17] = '"';
    out[18] = ' ';
    for (int i = 0; i < 5; ++i) out[19 + i] = filter(sector[1 + 0xA2 + i]);
    return true;
}

void get_disk_id(Reader& reader)
{
    RawTrack buffer{};
    read_halftrack(reader, DIRECTORY_HALFTRACK, buffer.data());
    // Kept as the directory track's read: the image takes the disk ID from it
    // even when the pass does not read track 18 again (a later start track).
    std::memcpy(reader.store.slot(DIRECTORY_HALFTRACK), buffer.data(), RAW_TRACK_SIZE);
    identify_disk(reader, buffer.data());
}

void identify_disk(Reader& reader, const unsigned char* raw_track)
{
    DiskIdentity& disk = reader.disk;

    disk.diskid.fill(0);
    if (!gcr::extract_cosmetic_id(raw_track, disk.diskid.data())) reader.progress.status(NO_DIRECTORY);

    disk.diskname.fill(0);
    if (extract_disk_name(raw_track, disk.diskname.data()))
        reader.progress.disk_name(disk.diskname);
    else
        reader.progress.status(NO_DIRECTORY);

    disk.diskid.fill(0);
    if (!gcr::extract_id(raw_track, disk.diskid.data())) reader.progress.status(NO_DIRECTORY);
}

}  // namespace reading
