#include "image/d64.h"

#include <array>
#include <cstdio>
#include <cstring>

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

D64Result build_d64(korvath::RawTrackStore& store, int start_track, int match_length)
{
    D64Result result;

    // Block k of track t, sector s: k = sectors on tracks 1 .. t-1, plus s.
    std::array<int, 42> first_block{};
    for (int t = 2; t <= 41; ++t) first_block[t] = first_block[t - 1] + gcr::sector_map_1541[t - 1];

    std::array<unsigned char, BLOCKS_40> errorinfo{};
    std::array<unsigned char, BLOCKS_40 * 256> image;
    std::array<bool, 41> decoded{};

    unsigned char id[2];
    if (!gcr::extract_id(store.slot(DIRECTORY_HALFTRACK), id)) {
        result.status = D64Status::no_directory;
        return result;
    }

    bool forty_tracks = false;
    unsigned char sector_buffer[260];
    auto store_sector = [&](int track, int sector, unsigned char status, int halftrack) {
        const int block = first_block[track] + sector;
        errorinfo[block] = status;
        if (status != SEC_OK && halftrack <= LAST_STANDARD_HALFTRACK) ++result.bad_sectors_1_35;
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
    result.bytes.assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(256 * blocks));
    if (result.bad_sectors_1_35 > 0)
        result.bytes.insert(result.bytes.end(), errorinfo.begin(),
                            errorinfo.begin() + static_cast<std::ptrdiff_t>(blocks));
    return result;
}

D64Result write_d64(const char* filename, korvath::RawTrackStore& store, int start_track, int match_length,
                    korvath::Existing existing, const std::vector<std::string>& inputs)
{
    korvath::OutputFile file;
    if (const korvath::OutputResult opened = file.open(filename, existing, inputs); !opened.ok()) {
        D64Result result;
        result.status = D64Status::cannot_create;
        result.output = opened;
        return result;
    }
    D64Result result = build_d64(store, start_track, match_length);
    if (result.status != D64Status::written) return result;  // the temporary goes with `file`

    // The blocks, then one status byte per block when there are any.
    const std::size_t size = result.bytes.size();
    const std::size_t data_size = result.bad_sectors_1_35 > 0 ? size / 257 * 256 : size;
    result.output = file.write(result.bytes.data(), data_size);
    if (!result.output.ok()) {
        result.status = D64Status::cannot_write_data;
        return result;
    }
    result.output = file.write(result.bytes.data() + data_size, result.bytes.size() - data_size);
    if (!result.output.ok()) {
        result.status = D64Status::cannot_write_errors;
        return result;
    }
    result.output = file.commit();
    if (!result.output.ok()) result.status = D64Status::cannot_write_data;
    return result;
}

}  // namespace image
