#include "gcr/track_format.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "common/types.h"
#include "gcr/gcr.h"

namespace gcr {

namespace {

// Two invalid codes, 01000 10001, that stand for one byte of bad GCR. Their zero
// runs are exactly three long, so a drive's read electronics (which invent a 1
// after three 0 bits) read them as written.
constexpr uint16_t BAD_GCR_PAIR = 0b01000'10001;

constexpr std::size_t BAM_ID_OFFSET = 0xA2;
constexpr int DIRECTORY_TRACK = 18;

// Appends bits MSB first.
class BitWriter {
public:
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            cur_ = static_cast<uint8_t>(cur_ << 1 | ((value >> i) & 1u));
            if (++fill_ == 8) {
                out_.push_back(cur_);
                cur_ = 0;
                fill_ = 0;
            }
        }
    }
    std::vector<uint8_t> take()
    {
        assert(fill_ == 0);
        return std::move(out_);
    }

private:
    std::vector<uint8_t> out_;
    uint8_t cur_ = 0;
    int fill_ = 0;
};

void put_byte(BitWriter& w, uint8_t b)
{
    w.put(GCR_encode[b >> 4], 5);
    w.put(GCR_encode[b & 15], 5);
}

void append(std::vector<uint8_t>& out, std::size_t count, uint8_t value) { out.insert(out.end(), count, value); }

// 08 csum sector track id2 id1 0f 0f, with the faults that live inside the header.
std::vector<uint8_t> header_gcr(int track, int sector, DiskId id, uint8_t error)
{
    if (error == korvath::SEC_ID_MISMATCH) id = {static_cast<uint8_t>(~id.first), static_cast<uint8_t>(~id.second)};
    const auto s = static_cast<uint8_t>(sector);
    const auto t = static_cast<uint8_t>(track);
    auto sum = static_cast<uint8_t>(s ^ t ^ id.second ^ id.first);
    if (error == korvath::SEC_HEAD_CHKSUM) sum = static_cast<uint8_t>(~sum);
    const std::array<uint8_t, 8> h = {0x08, sum, s, t, id.second, id.first, 0x0F, 0x0F};
    return gcr_encode(h);
}

// 07 <data> csum 00 00, with the faults that live inside the data block.
std::vector<uint8_t> data_gcr(std::span<const uint8_t> data, uint8_t error)
{
    std::array<uint8_t, 260> block{};
    block[0] = error == korvath::SEC_NO_DATA ? 0x00 : 0x07;
    std::copy(data.begin(), data.end(), block.begin() + 1);

    // Block bytes 0..255 lie in the first 64 groups (320 GCR bytes), the stretch a
    // reader checks for bad GCR; the damaged byte is one of data bytes 0..254.
    std::optional<std::size_t> bad;
    if (error == korvath::SEC_BAD_GCR) {
        bad = 255;
        for (std::size_t i = 1; i <= 255; ++i)
            if (block[i] == 0xFF) {
                bad = i;
                break;
            }
        block[*bad] = 0xFF;  // what the invalid codes decode to
    }
    uint8_t sum = 0;
    for (std::size_t i = 1; i <= 256; ++i) sum ^= block[i];
    block[257] = error == korvath::SEC_DATA_CHKSUM ? static_cast<uint8_t>(~sum) : sum;

    BitWriter w;
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (bad && i == *bad)
            w.put(BAD_GCR_PAIR, 10);
        else
            put_byte(w, block[i]);
    }
    return w.take();
}

}  // namespace

int d64_sectors(int track) { return track >= 1 && track <= D64_MAX_TRACKS ? sector_map_1541[track] : 0; }

int d64_standard_density(int track) { return track >= 1 && track <= D64_MAX_TRACKS ? speed_map_1541[track - 1] : 0; }

std::size_t d64_block_index(int track, int sector)
{
    std::size_t index = 0;
    for (int t = 1; t < track; ++t) index += static_cast<std::size_t>(d64_sectors(t));
    return index + static_cast<std::size_t>(sector);
}

std::optional<D64Geometry> d64_geometry(std::size_t file_size)
{
    switch (file_size) {
    case 683 * D64_BLOCK_SIZE:
        return D64Geometry{35, false};
    case 683 * (D64_BLOCK_SIZE + 1):
        return D64Geometry{35, true};
    case 768 * D64_BLOCK_SIZE:
        return D64Geometry{40, false};
    case 768 * (D64_BLOCK_SIZE + 1):
        return D64Geometry{40, true};
    default:
        return std::nullopt;
    }
}

std::optional<bool> d71_error_bytes(std::size_t file_size)
{
    if (file_size == D71_BLOCKS * D64_BLOCK_SIZE) return false;
    if (file_size == D71_BLOCKS * (D64_BLOCK_SIZE + 1)) return true;
    return std::nullopt;
}

SideTrack d71_side_track(int track)
{
    if (track > korvath::SIDE_TRACKS) return {1, track - korvath::SIDE1_TRACK_OFFSET};
    return {0, track};
}

std::size_t d71_block_index(int track, int sector)
{
    const SideTrack at = d71_side_track(track);
    return static_cast<std::size_t>(at.side) * D71_SIDE_BLOCKS + d64_block_index(at.track, sector);
}

DiskId d64_disk_id(std::span<const uint8_t> image)
{
    const std::size_t at = d64_block_index(DIRECTORY_TRACK, 0) * D64_BLOCK_SIZE + BAM_ID_OFFSET;
    if (image.size() < at + 2) return {};
    return DiskId{image[at], image[at + 1]};
}

void gcr_encode_group(const uint8_t in[4], uint8_t out[5])
{
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 10 | uint64_t{GCR_encode[in[i] >> 4]} << 5 | GCR_encode[in[i] & 15];
    for (int i = 0; i < 5; ++i) out[i] = static_cast<uint8_t>(bits >> (32 - 8 * i));
}

std::vector<uint8_t> gcr_encode(std::span<const uint8_t> bytes)
{
    assert(bytes.size() % 4 == 0);
    std::vector<uint8_t> out(bytes.size() / 4 * 5);
    for (std::size_t g = 0; g < bytes.size() / 4; ++g) gcr_encode_group(&bytes[4 * g], &out[5 * g]);
    return out;
}

EncodedTrack encode_track(int track, std::span<const uint8_t> blocks, DiskId id, std::span<const uint8_t> errors,
                          int density, int header_track)
{
    if (header_track == 0) header_track = track;
    const int sectors = d64_sectors(track);
    const int zone = d64_standard_density(track);
    if (density < 0 || density > 3) density = zone;
    EncodedTrack out;
    out.density = density;
    if (sectors == 0) return out;  // no such track: nothing written

    // Short inputs read as zero data and good sectors.
    std::vector<uint8_t> data(static_cast<std::size_t>(sectors) * D64_BLOCK_SIZE, 0);
    std::copy_n(blocks.begin(), std::min(blocks.size(), data.size()), data.begin());
    out.sectors.resize(static_cast<std::size_t>(sectors));
    std::vector<uint8_t>& gcr = out.gcr;
    for (int s = 0; s < sectors; ++s) {
        const auto index = static_cast<std::size_t>(s);
        const uint8_t error = index < errors.size() ? errors[index] : korvath::SEC_OK;
        const bool no_sync = error == korvath::SEC_NO_SYNC;
        SectorPlace& place = out.sectors[index];

        if (error == korvath::SEC_NO_HEADER) {
            append(gcr, SYNC_BYTES + HEADER_GCR_BYTES, GAP_BYTE);
        } else {
            append(gcr, SYNC_BYTES, no_sync ? GAP_BYTE : 0xFF);
            if (!no_sync) place.header = gcr.size();
            const std::vector<uint8_t> h = header_gcr(header_track, s, id, error);
            gcr.insert(gcr.end(), h.begin(), h.end());
        }
        append(gcr, HEADER_GAP_BYTES, GAP_BYTE);

        append(gcr, SYNC_BYTES, no_sync ? GAP_BYTE : 0xFF);
        if (!no_sync) place.data = gcr.size();
        const std::vector<uint8_t> d =
            data_gcr(std::span<const uint8_t>(data).subspan(index * D64_BLOCK_SIZE, D64_BLOCK_SIZE), error);
        gcr.insert(gcr.end(), d.begin(), d.end());
        append(gcr, TAIL_GAP[zone], GAP_BYTE);
    }

    // The gap after the last sector runs to the end of the revolution; at a
    // slower bit rate than the zone's the end of the track does not fit.
    const std::size_t length = revolution_bytes(density);
    if (gcr.size() > length) {
        for (SectorPlace& p : out.sectors) {
            if (p.header && *p.header + HEADER_GCR_BYTES > length) p.header.reset();
            if (p.data && *p.data + DATA_GCR_BYTES > length) p.data.reset();
        }
    }
    gcr.resize(length, GAP_BYTE);
    return out;
}

EncodedTrack encode_d71_track(int track, std::span<const uint8_t> blocks, DiskId id, std::span<const uint8_t> errors,
                              int density)
{
    return encode_track(d71_side_track(track).track, blocks, id, errors, density, track);
}

std::vector<uint8_t> encode_track_gcr(int track, std::span<const uint8_t> blocks, DiskId id,
                                      std::span<const uint8_t> errors)
{
    return encode_track(track, blocks, id, errors).gcr;
}

}  // namespace gcr
