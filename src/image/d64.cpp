#include "image/d64.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/types.h"
#include "frontend/settings.h"
#include "frontend/xferscreen.h"
#include "gcr/gcr.h"
#include "platform/console.h"

using korvath::RAW_TRACK_SIZE;
using korvath::SEC_OK;

namespace {

constexpr int BLOCKS_35 = 683;               // tracks 1-35
constexpr int BLOCKS_40 = 768;               // tracks 1-40
constexpr int LAST_HALFTRACK = 80;           // track 40
constexpr int LAST_STANDARD_HALFTRACK = 71;  // track 35 (and its halftrack 35.5)

// A raw slot that no read filled; decoding it gives the unread-sector block.
const std::array<unsigned char, RAW_TRACK_SIZE> empty_track{};

}  // namespace

int write_d64(const char* filename, unsigned char* track_buffer)
{
    move_crsr_to_status();
    cprintf("Saving D64 file...");

    // Block k of track t, sector s: k = sectors on tracks 1 .. t-1, plus s.
    std::array<int, 42> first_block{};
    for (int t = 2; t <= 41; ++t) first_block[t] = first_block[t - 1] + sector_map_1541[t - 1];

    std::array<unsigned char, BLOCKS_40> errorinfo{};
    std::array<unsigned char, BLOCKS_40 * 256> image;
    std::array<bool, 41> decoded{};

    std::FILE* file = std::fopen(filename, "wb");
    if (!file) {
        move_crsr_to_status();
        cprintf("Couldn't create output file %s.", filename);
        std::exit(2);
    }

    unsigned char id[2];
    if (!extract_id(track_buffer + 36 * RAW_TRACK_SIZE, id)) {
        move_crsr_to_status();
        cprintf("Cannot find directory sector.\n");
        std::fclose(file);
        return 0;
    }

    bool errors_1_35 = false;
    bool forty_tracks = false;
    unsigned char sector_buffer[260];
    auto store_sector = [&](int track, int sector, unsigned char status, int halftrack) {
        const int block = first_block[track] + sector;
        errorinfo[block] = status;
        if (status != SEC_OK && halftrack <= LAST_STANDARD_HALFTRACK) errors_1_35 = true;
        if (status == SEC_OK && halftrack > LAST_STANDARD_HALFTRACK) forty_tracks = true;
        std::memcpy(image.data() + 256 * block, sector_buffer + 1, 256);
    };

    for (int h = start_track; h <= LAST_HALFTRACK; h += 2) {
        const int t = h / 2;
        if (h < 0 || t < 1) continue;  // no slot, or no sectors (track 0)
        decoded[t] = true;
        unsigned char* start = track_buffer + h * RAW_TRACK_SIZE;
        unsigned char* stop = nullptr;
        find_track_cycle(start, stop, capacity_min[speed_map_1541[t - 1]]);
        draw_track_cell(t, COLOR_LIGHTGRAY);
        for (int s = 0; s < sector_map_1541[t]; ++s) {
            std::memset(sector_buffer, 0, sizeof sector_buffer);
            store_sector(t, s, convert_GCR_sector(start, stop, sector_buffer, t, s, id), h);
        }
    }
    // Tracks the pass above did not reach read as never filled slots.
    for (int t = 1; t <= 40; ++t) {
        if (decoded[t]) continue;
        for (int s = 0; s < sector_map_1541[t]; ++s) {
            std::memset(sector_buffer, 0, sizeof sector_buffer);
            const unsigned char status =
                convert_GCR_sector(empty_track.data(), empty_track.data() + RAW_TRACK_SIZE, sector_buffer, t, s, id);
            store_sector(t, s, status, 2 * t);
        }
    }

    const int blocks_to_save = forty_tracks ? BLOCKS_40 : BLOCKS_35;
    if (std::fwrite(image.data(), 256, std::size_t(blocks_to_save), file) != std::size_t(blocks_to_save)) {
        move_crsr_to_status();
        cprintf("Cannot write d64 data.\n");
        std::fclose(file);
        return 0;
    }
    if (errors_1_35 &&
        std::fwrite(errorinfo.data(), 1, std::size_t(blocks_to_save), file) != std::size_t(blocks_to_save)) {
        move_crsr_to_status();
        cprintf("Cannot write sector data.\n");
        std::fclose(file);
        return 0;
    }
    if (std::fclose(file) != 0) {
        move_crsr_to_status();
        cprintf("Cannot write d64 data.\n");
        return 0;
    }
    move_crsr_to_status();
    cprintf("Successfully saved D64 file.");
    return 1;
}
