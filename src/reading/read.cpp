#include "reading/read.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "drivecode/commands.h"
#include "frontend/settings.h"
#include "frontend/xferscreen.h"
#include "gcr/gcr.h"
#include "iec/cbm.h"
#include "iec/track_stream.h"
#include "platform/console.h"
#include "platform/platform.h"

using korvath::DENSITY_KILLER;
using korvath::DENSITY_NOSYNC;
using korvath::HALFTRACK_SLOTS;
using korvath::RAW_TRACK_SIZE;
using namespace gcr;
using namespace drivecode;
using iec::cbm_parallel_burst_read;
using iec::cbm_parallel_burst_read_track;

unsigned char diskid[3] = {0, 0, 0};
unsigned char diskname[24] = {};

namespace {

constexpr int TRANSFER_ATTEMPTS = 10;
constexpr int DIRECTORY_HALFTRACK = 36;
constexpr int LAST_COUNTED_HALFTRACK = 71;  // tracks 1-35 count towards the total
constexpr int CAPACITY_SLACK = 150;

std::array<TrackReadRecord, HALFTRACK_SLOTS> records{};

bool valid_slot(int halftrack) { return halftrack >= 0 && halftrack < HALFTRACK_SLOTS; }

// One sync check. The drive answers 0x00, 0x40 or 0x80; a reply garbled on the
// way is reduced to one flag (the killer flag first, as the first check reads
// it), so that it cannot reach the density code bits.
unsigned char check_sync(iec::Bus& bus)
{
    send_drel_cmd(bus, DCMD_CHECK_SYNC);
    const int reply = cbm_parallel_burst_read(bus);
    if (reply & DENSITY_KILLER) return DENSITY_KILLER;
    return static_cast<unsigned char>(reply & DENSITY_NOSYNC);
}

}  // namespace

const TrackReadRecord& track_read_record(int halftrack)
{
    static const TrackReadRecord none{};
    return valid_slot(halftrack) ? records[static_cast<std::size_t>(halftrack)] : none;
}

void clear_track_read_records() { records.fill(TrackReadRecord{}); }

unsigned char scan_track(iec::Bus& bus, int halftrack)
{
    unsigned char d = set_default_bitrate(bus, halftrack);
    unsigned char status = check_sync(bus);
    if (status & DENSITY_KILLER) return static_cast<unsigned char>(status | d);

    unsigned char hits[4] = {0, 0, 0, 0};
    unsigned char sums[4] = {0, 0, 0, 0};  // wrap modulo 256, as counted

    set_bitrate(bus, 2);
    int passes = (d == 2 || halftrack > 70) ? 20 : 10;
    for (int pass = 0; pass < passes; ++pass) {
        send_drel_cmd(bus, DCMD_DENSITY_STATS);
        for (int density = 3; density >= 0; --density) {
            unsigned char count = static_cast<unsigned char>(cbm_parallel_burst_read(bus));
            if (count >= 64) ++hits[density];
            sums[density] = static_cast<unsigned char>(sums[density] + count);
        }
        cbm_parallel_burst_read(bus);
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

    set_bitrate(bus, d);
    for (int probe = 0; probe < 3; ++probe) {
        status = check_sync(bus);
        if (status & DENSITY_NOSYNC) break;
    }
    return static_cast<unsigned char>(status | d);
}

unsigned char read_halftrack(iec::Bus& bus, int halftrack, unsigned char* buffer)
{
    step_to_halftrack(bus, halftrack);
    unsigned char density = scan_track(bus, halftrack);
    set_density(bus, density & 3);

    unsigned char command =
        (density & (DENSITY_NOSYNC | DENSITY_KILLER)) || halftrack >= 70 ? DCMD_READ_TRACK_NOSYNC : DCMD_READ_TRACK;
    for (int attempt = 0; attempt < TRANSFER_ATTEMPTS; ++attempt) {
        send_drel_cmd(bus, command);
        cbm_parallel_burst_read(bus);  // lead byte
        if (cbm_parallel_burst_read_track(bus, buffer)) break;
        out_printf("(timeout) ");
        out_flush();
        cbm_parallel_burst_read(bus);
        delay(500);
        cbm_parallel_burst_read(bus);
    }
    return density;
}

void paranoia_read_halftrack(iec::Bus& bus, int halftrack, unsigned char* destination, int* errors)
{
    static unsigned char raw[RAW_TRACK_SIZE];
    static unsigned char extracted[RAW_TRACK_SIZE];
    const int track = halftrack / 2;

    *errors = 0;
    if (error_retries == 0) error_retries = 1;

    TrackReadRecord record;
    record.read = true;
    // A read that was never made would leave the destination without a read of
    // this pass; at least one attempt is always made.
    const int retries = error_retries > 0 ? error_retries : 1;

    for (int n = 0; n < retries; ++n) {
        std::memset(raw, 0, sizeof raw);
        unsigned char d = read_halftrack(bus, halftrack, raw);
        ++record.attempts;
        record.density = d;
        const int low = capacity_min[d & 3], high = capacity_max[d & 3];
        std::memset(extracted, 0, sizeof extracted);
        int length = extract_GCR_track(extracted, raw, low, high, gap_match_length);
        record.length = length;

        if ((d & DENSITY_KILLER) || length == 0) {
            draw_track_cell(track, COLOR_RED);
            std::memcpy(destination, raw, RAW_TRACK_SIZE);
            record.errors = *errors;
            record.colour = COLOR_RED;
            if (valid_slot(halftrack)) records[static_cast<std::size_t>(halftrack)] = record;
            return;
        }
        if (length < low - CAPACITY_SLACK) {
            if (n < retries - 3) n = retries - 3;
            continue;
        }
        if (length > high + CAPACITY_SLACK) {
            draw_track_cell(track, COLOR_YELLOW | COLOR_BLINK);
            if (n < retries - 3) n = retries - 3;
            continue;
        }
        *errors = check_errors(extracted, length, halftrack, diskid);
        if (*errors == 0) break;
        if (*errors == sector_map_1541[track]) {
            if (n < retries - 3) n = retries - 3;
            continue;
        }
        if (n < retries - 1) draw_track_cell(track, COLOR_YELLOW | COLOR_BLINK);
    }

    record.errors = *errors;
    record.colour = *errors == 0 ? COLOR_GREEN : COLOR_RED;
    draw_track_cell(track, record.colour);
    std::memcpy(destination, raw, RAW_TRACK_SIZE);
    if (valid_slot(halftrack)) records[static_cast<std::size_t>(halftrack)] = record;
}

void read_floppy(iec::Bus& bus, unsigned char* store)
{
    clear_track_read_records();
    get_disk_id(bus);

    int total = 0;
    for (int h = start_track; h <= end_track && valid_slot(h); h += track_inc) {
        int errors = 0;
        paranoia_read_halftrack(bus, h, store + static_cast<std::size_t>(h) * RAW_TRACK_SIZE, &errors);
        if (h <= LAST_COUNTED_HALFTRACK) total += errors;
    }
    step_to_halftrack(bus, DIRECTORY_HALFTRACK);

    gotoxy(18, 13);
    textcolor(COLOR_LIGHTGRAY);
    cprintf("%d", total);
}

int extract_disk_name(unsigned char* raw, unsigned char* out)
{
    unsigned char sector[260];
    std::memset(sector, 0, sizeof sector);
    unsigned char status = convert_GCR_sector(raw, raw + RAW_TRACK_SIZE, sector, 18, 0, out);
    if (status != korvath::SEC_OK && status != korvath::SEC_ID_MISMATCH) return 0;

    auto filter = [](unsigned char b) -> unsigned char { return (b < 0x20 || b > 0x7A) ? ' ' : b; };
    // Data byte k of the block is sector buffer byte k + 1.
    out[0] = '"';
    for (int i = 0; i < 16; ++i) out[1 + i] = filter(sector[1 + 0x90 + i]);
    out[17] = '"';
    out[18] = ' ';
    for (int i = 0; i < 5; ++i) out[19 + i] = filter(sector[1 + 0xA2 + i]);
    return 1;
}

void get_disk_id(iec::Bus& bus)
{
    static unsigned char buffer[RAW_TRACK_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    read_halftrack(bus, DIRECTORY_HALFTRACK, buffer);

    std::memset(diskid, 0, sizeof diskid);
    if (!extract_cosmetic_id(buffer, diskid)) {
        move_crsr_to_status();
        cprintf("Cannot find directory sector.\n");
    }

    std::memset(diskname, 0, sizeof diskname);
    if (extract_disk_name(buffer, diskname)) {
        gotoxy(20, 12);
        textcolor(COLOR_LIGHTGRAY);
        for (unsigned char c : diskname) putch(c);
        move_crsr_to_progressbar();
    } else {
        move_crsr_to_status();
        cprintf("Cannot find directory sector.\n");
    }

    std::memset(diskid, 0, sizeof diskid);
    if (!extract_id(buffer, diskid)) {
        move_crsr_to_status();
        cprintf("Cannot find directory sector.\n");
    }
}
