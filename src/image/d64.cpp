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

constexpr int BLOCKS_35 = 683;           // tracks 1-35
constexpr int BLOCKS_40 = 768;           // tracks 1-40
constexpr int DIRECTORY_HALFTRACK = 36;  // track 18
constexpr int LAST_HALFTRACK = 80;       // track 40

// A raw slot that no read filled; decoding it gives the unread-sector block.
const std::array<unsigned char, RAW_TRACK_SIZE> empty_track{};

}  // namespace

namespace {

// Block k of track t, sector s: k = sectors on tracks 1 .. t-1, plus s.
std::array<int, 42> first_blocks()
{
    std::array<int, 42> first{};
    for (int t = 2; t <= 41; ++t) first[t] = first[t - 1] + gcr::sector_map_1541[t - 1];
    return first;
}

// The sectors of one side's tracks 1..last_track decoded from its store: the
// blocks and their status bytes, in block order.
struct SideBlocks {
    std::vector<unsigned char> blocks;    // 256 bytes per block
    std::vector<unsigned char> statuses;  // one per block
    std::vector<int> decoded_tracks;      // tracks decoded from the store, in order
    int bad_sectors_1_35 = 0;             // blocks of tracks 1-35 whose status is not SEC_OK
    bool forty_tracks = false;            // a sector above track 35 reads cleanly
};

SideBlocks decode_side(korvath::RawTrackStore& store, int start_track, int last_track, const unsigned char* id,
                       int side, int match_length)
{
    static const std::array<int, 42> first_block = first_blocks();
    SideBlocks out;
    const auto block_count = static_cast<std::size_t>(first_block[last_track + 1]);
    out.blocks.resize(256 * block_count);
    out.statuses.resize(block_count);
    std::array<bool, 41> decoded{};

    unsigned char sector_buffer[260];
    auto store_sector = [&](int track, int sector, unsigned char status) {
        const auto block = static_cast<std::size_t>(first_block[track] + sector);
        out.statuses[block] = status;
        if (status != SEC_OK && track <= korvath::SIDE_TRACKS) ++out.bad_sectors_1_35;
        if (status == SEC_OK && track > korvath::SIDE_TRACKS) out.forty_tracks = true;
        std::memcpy(out.blocks.data() + 256 * block, sector_buffer + 1, 256);
    };

    for (int h = start_track; h <= 2 * last_track; h += 2) {
        const int t = h / 2;
        if (h < 0 || t < 1) continue;  // no slot, or no sectors (track 0)
        decoded[t] = true;
        unsigned char* begin = store.slot(h);
        unsigned char* stop = nullptr;
        gcr::find_track_cycle(begin, stop, gcr::capacity_min[gcr::speed_map_1541[t - 1]], match_length);
        out.decoded_tracks.push_back(t);
        for (int s = 0; s < gcr::sector_map_1541[t]; ++s) {
            std::memset(sector_buffer, 0, sizeof sector_buffer);
            store_sector(t, s, gcr::convert_GCR_sector(begin, stop, sector_buffer, t, s, id, side));
        }
    }
    // Tracks the pass above did not reach read as never filled slots.
    for (int t = 1; t <= last_track; ++t) {
        if (decoded[t]) continue;
        for (int s = 0; s < gcr::sector_map_1541[t]; ++s) {
            std::memset(sector_buffer, 0, sizeof sector_buffer);
            store_sector(t, s,
                         gcr::convert_GCR_sector(empty_track.data(), empty_track.data() + RAW_TRACK_SIZE, sector_buffer,
                                                 t, s, id, side));
        }
    }
    return out;
}

}  // namespace

D64Result build_d64(korvath::RawTrackStore& store, int start_track, int match_length)
{
    D64Result result;
    unsigned char id[2];
    if (!gcr::extract_id(store.slot(DIRECTORY_HALFTRACK), id)) {
        result.status = D64Status::no_directory;
        return result;
    }
    SideBlocks side = decode_side(store, start_track, LAST_HALFTRACK / 2, id, 0, match_length);
    result.decoded_tracks = std::move(side.decoded_tracks);
    result.bad_sectors_1_35 = side.bad_sectors_1_35;

    const auto blocks = static_cast<std::ptrdiff_t>(side.forty_tracks ? BLOCKS_40 : BLOCKS_35);
    result.bytes.assign(side.blocks.begin(), side.blocks.begin() + 256 * blocks);
    if (result.bad_sectors_1_35 > 0)
        result.bytes.insert(result.bytes.end(), side.statuses.begin(), side.statuses.begin() + blocks);
    return result;
}

D64Result build_d71(korvath::RawTrackStore& side0, korvath::RawTrackStore& side1, int start_track, int match_length)
{
    D64Result result;
    unsigned char id[2];  // both sides' headers carry the ID of side 0's directory
    if (!gcr::extract_id(side0.slot(DIRECTORY_HALFTRACK), id)) {
        result.status = D64Status::no_directory;
        return result;
    }
    SideBlocks sides[2] = {decode_side(side0, start_track, korvath::SIDE_TRACKS, id, 0, match_length),
                           decode_side(side1, start_track, korvath::SIDE_TRACKS, id, 1, match_length)};
    result.decoded_tracks = std::move(sides[0].decoded_tracks);
    for (int t : sides[1].decoded_tracks) result.decoded_tracks.push_back(t + korvath::SIDE1_TRACK_OFFSET);
    result.bad_sectors_1_35 = sides[0].bad_sectors_1_35 + sides[1].bad_sectors_1_35;

    result.bytes = std::move(sides[0].blocks);
    result.bytes.insert(result.bytes.end(), sides[1].blocks.begin(), sides[1].blocks.end());
    if (result.bad_sectors_1_35 > 0) {
        result.bytes.insert(result.bytes.end(), sides[0].statuses.begin(), sides[0].statuses.end());
        result.bytes.insert(result.bytes.end(), sides[1].statuses.begin(), sides[1].statuses.end());
    }
    return result;
}

namespace {

// An image from `build` into a file, complete or not at all (see write_d64).
template <typename Build>
D64Result write_image(const char* filename, korvath::Existing existing, const std::vector<std::string>& inputs,
                      Build build)
{
    korvath::OutputFile file;
    if (const korvath::OutputResult opened = file.open(filename, existing, inputs); !opened.ok()) {
        D64Result result;
        result.status = D64Status::cannot_create;
        result.output = opened;
        return result;
    }
    D64Result result = build();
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

}  // namespace

D64Result write_d64(const char* filename, korvath::RawTrackStore& store, int start_track, int match_length,
                    korvath::Existing existing, const std::vector<std::string>& inputs)
{
    return write_image(filename, existing, inputs, [&] { return build_d64(store, start_track, match_length); });
}

D64Result write_d71(const char* filename, korvath::RawTrackStore& side0, korvath::RawTrackStore& side1, int start_track,
                    int match_length, korvath::Existing existing, const std::vector<std::string>& inputs)
{
    return write_image(filename, existing, inputs, [&] { return build_d71(side0, side1, start_track, match_length); });
}

}  // namespace image
