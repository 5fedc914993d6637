// Shared helpers of the disk surface tests: files, and decoding a whole surface
// with the program's own sector decoder.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flux_reader.h"
#include "gcr/gcr.h"
#include "sim/d64_encoder.h"
#include "sim/disk_surface.h"

namespace disktest {

using gcr::convert_4bytes_from_GCR;
using gcr::convert_GCR_sector;
using gcr::extract_id;

inline std::string fixture(const std::string& name) { return std::string(KORVATH_TESTDATA_DIR) + "/" + name; }

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SectorRead {
    uint8_t status = 0;
    std::array<uint8_t, 256> data{};
};

// Decodes one sector from the raw bytes of a track.
inline SectorRead decode_sector(std::vector<uint8_t>& raw, int track, int sector, const std::array<uint8_t, 2>& id,
                                int side = 0)
{
    std::array<uint8_t, 260> buffer{};
    SectorRead r;
    r.status = convert_GCR_sector(raw.data(), raw.data() + raw.size(), buffer.data(), track, sector, id.data(), side);
    std::copy(buffer.begin() + 1, buffer.begin() + 257, r.data.begin());
    return r;
}

// Every sector of tracks 1..tracks, in D64 block order, against the ID found in
// the header of side 0's track 18 sector 0 (as the program finds it). On side 1
// the headers carry tracks 36 on, as a 1571 writes them.
inline std::vector<SectorRead> decode_surface(const sim::DiskSurface& surface, int tracks,
                                              std::array<uint8_t, 2>* id_out = nullptr, int side = 0)
{
    std::array<uint8_t, 2> id{};
    std::vector<uint8_t> dir = read_track_bytes(surface.track(36));
    EXPECT_EQ(extract_id(dir.data(), id.data()), 1) << "no header of 18/0";
    if (id_out) *id_out = id;
    std::vector<SectorRead> out;
    for (int t = 1; t <= tracks; ++t) {
        std::vector<uint8_t> raw = read_track_bytes(surface.track(side, 2 * t));
        for (int s = 0; s < sim::d64_sectors(t); ++s) out.push_back(decode_sector(raw, t, s, id, side));
    }
    return out;
}

inline std::span<const uint8_t> block_of(const std::vector<uint8_t>& d64, std::size_t index)
{
    return std::span<const uint8_t>(d64).subspan(index * sim::D64_BLOCK_SIZE, sim::D64_BLOCK_SIZE);
}

// Number of blocks whose status is OK and whose data equal the image's; the
// first mismatch is reported.
inline std::size_t matching_blocks(const std::vector<SectorRead>& reads, const std::vector<uint8_t>& d64,
                                   const std::string& what)
{
    std::size_t good = 0;
    bool reported = false;
    for (std::size_t k = 0; k < reads.size(); ++k) {
        const auto expect = block_of(d64, k);
        const bool ok =
            reads[k].status == korvath::SEC_OK && std::equal(expect.begin(), expect.end(), reads[k].data.begin());
        good += ok;
        if (!ok && !reported) {
            ADD_FAILURE() << what << ": block " << k << " status " << int(reads[k].status);
            reported = true;
        }
    }
    return good;
}

}  // namespace disktest
