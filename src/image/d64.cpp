#include "image/d64.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "common/types.h"
#include "gcr/gcr.h"

using korvath::RAW_TRACK_SIZE;
using korvath::SEC_OK;

namespace image {
namespace {

constexpr int BLOCKS_35 = 683;               // tracks 1-35
constexpr int BLOCKS_40 = 768;               // tracks 1-40
constexpr int DIRECTORY_HALFTRACK = 36;      // track 18
constexpr int LAST_HALFTRACK = 80;           // track 40
constexpr int LAST_STANDARD_HALFTRACK = 71;  // track 35 (and its halftrack 35.5)

// A raw slot that no read filled; decoding it gives the unread-sector block.
const std::array<unsigned char, RAW_TRACK_SIZE> empty_track{};

}  // namespace

D64Result write_d64(const char* filename, korvath::RawTrackStore& store, int start_track, int match_length)
{
    D64Result result;

    // Block k of track t, sector s: k = sectors on tracks 1 .. t-1, plus s.
    std::array<int, 42> first_block{};
    for (int t = 2; t <= 41; ++t) first_block[t] = first_block[t - 1] + gcr::sector_map_1541[t - 1];

    std::array<unsigned char, BLOCKS_40> errorinfo{};
    std::array<unsigned char, BLOCKS_40 * 256> image;
    std::array<bool, 41> decoded{};

    korvath::File file(std::fopen(filename, "wb"));
    if (!file) {
        result.status = D64Status::cannot_create;
        return result;
    }

    unsigned char id[2];
    if (!gcr::extract_id(store.slot(DIRECTORY_HALFTRACK), id)) {
        result.status = D64Status::no_directory;
        return result;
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
        unsigned char* start = store.slot(h);
        unsigned char* stop = nullptr;
        gcr::find_track_cycle(start, stop, gcr::capacity_min[gcr::speed_map_1541[t - 1]], match_length);
        result.decoded_tracks.push_back(t);
        for (int s = 0; s < gcr::sector_map_1541[t]; ++s) {
            std::memset(sector_buffer, 0, sizeof sector_buffer);
            store_sector(t, s, gcr::convert_GCR_sector(start, stop, sector_buffer, t, s, id), h);
        }
    }
    // Tracks the pass above did not reach read as never filled slots.
    for (int t = 1; t <= 40; ++t) {
        if (decoded[t]) continue;
        for (int s = 0; s < gcr::sector_map_1541[t]; ++s) {
            std::memset(sector_buffer, 0, sizeof sector_buffer);
            const unsigned char status =
                gcr::convert_GCR_sector(empty_track.data(), empty_track.data() + RAW_TRACK_SIZE, sector_buffer, t, s,
                                        id);
            store_sector(t, s, status, 2 * t);
        }
    }

    const int blocks_to_save = forty_tracks ? BLOCKS_40 : BLOCKS_35;
    const auto blocks = static_cast<std::size_t>(blocks_to_save);
    if (std::fwrite(image.data(), 256, blocks, file.get()) != blocks) {
        result.status = D64Status::cannot_write_data;
        return result;
    }
    if (errors_1_35 && std::fwrite(errorinfo.data(), 1, blocks, file.get()) != blocks) {
        result.status = D64Status::cannot_write_errors;
        return result;
    }
    if (std::fclose(file.release()) != 0) result.status = D64Status::cannot_write_data;
    return result;
}

}  // namespace image
