// D64 sectors to GCR tracks, laid out as a 1541 formats and writes them.
//
// One sector on the track, in bytes of GCR:
//   sync (5 x FF) | header (10) | header gap (9 x 55) | sync (5 x FF) | data (325) | tail gap (55 ...)
// Header block, decoded: 08 csum sector track id2 id1 0f 0f   (csum = sector ^ track ^ id2 ^ id1)
// Data block, decoded:   07 <256 data bytes> csum 00 00        (csum = xor of the data bytes)
// Sectors follow each other from sector 0 at the start of the revolution; what is
// left of the revolution after the last sector is tail gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"

namespace gcr {

// The disk ID, first character first. NB: a header stores it the other way round
// (id2 before id1).
struct DiskId {
    uint8_t first = '0';
    uint8_t second = '0';
    friend bool operator==(const DiskId&, const DiskId&) = default;
};

inline constexpr std::size_t D64_BLOCK_SIZE = 256;
inline constexpr int D64_MAX_TRACKS = 42;

// Sectors of a track (21, 19, 18, 17 for tracks 1-17, 18-24, 25-30, 31-42), 0
// outside 1..42.
int d64_sectors(int track);
// Standard density code of a track (3, 2, 1, 0 for the same zones); 0 outside 1..42.
int d64_standard_density(int track);
// Number of the block of (track, sector) in a D64 image.
std::size_t d64_block_index(int track, int sector);

// Whole bytes of one revolution at exactly 300 rpm: the drive's 16 MHz clock
// divided by 16 - d gives the bit rate of density d, eight bits a byte, five
// revolutions a second: 6250/6666/7142/7692 for d = 0..3.
inline constexpr std::size_t revolution_bytes(int density)
{
    return 16'000'000 / 5 / (8 * 4 * static_cast<std::size_t>(16 - density));
}

// Tail gap after each data block, by density (bytes of 55): what a 1541
// formatting at 300 rpm leaves between sectors in each zone.
inline constexpr std::size_t TAIL_GAP[4] = {9, 12, 17, 8};
inline constexpr std::size_t SYNC_BYTES = 5;
inline constexpr std::size_t HEADER_GCR_BYTES = 10;
inline constexpr std::size_t HEADER_GAP_BYTES = 9;
inline constexpr std::size_t DATA_GCR_BYTES = 325;
inline constexpr uint8_t GAP_BYTE = 0x55;

// The four D64 sizes: 35 or 40 tracks, with or without one error byte per block.
struct D64Geometry {
    int tracks = 35;
    bool error_bytes = false;
    std::size_t blocks() const { return tracks == 40 ? 768 : 683; }
};
std::optional<D64Geometry> d64_geometry(std::size_t file_size);

// D71: both sides of a 1571 disk, each laid out as a 35-track D64 with the
// same zones; side 1's tracks 1-35 are the image's tracks 36-70, and a 1571
// writes 36-70 into their headers. One error byte per block may follow, side
// 0's first. The disk ID of both sides is side 0's BAM's.
inline constexpr int D71_TRACKS = 2 * korvath::SIDE_TRACKS;
inline constexpr std::size_t D71_SIDE_BLOCKS = 683;
inline constexpr std::size_t D71_BLOCKS = 2 * D71_SIDE_BLOCKS;
// The two D71 sizes (349696, 351062 bytes): whether the error bytes are there;
// nullopt for any other size.
std::optional<bool> d71_error_bytes(std::size_t file_size);
// The side (0, 1) and the track on it (1-35) of D71 track 1..70.
struct SideTrack {
    int side = 0;
    int track = 0;
};
SideTrack d71_side_track(int track);
// Number of the block of (track 1..70, sector) in a D71 image.
std::size_t d71_block_index(int track, int sector);

// The disk ID stored in the BAM (track 18, sector 0, bytes $A2/$A3).
DiskId d64_disk_id(std::span<const uint8_t> image);

// GCR: 4 bytes to 5, each nibble (high first) to its 5-bit code, MSB first.
void gcr_encode_group(const uint8_t in[4], uint8_t out[5]);
// `bytes.size()` must be a multiple of 4.
std::vector<uint8_t> gcr_encode(std::span<const uint8_t> bytes);

// Where one sector's blocks lie on an encoded track: byte offsets of the block
// starts (the first byte after the sync), absent when the block has no sync in
// front of it or was not written.
struct SectorPlace {
    std::optional<std::size_t> header;
    std::optional<std::size_t> data;
};

struct EncodedTrack {
    std::vector<uint8_t> gcr;          // exactly one revolution at `density`
    std::vector<SectorPlace> sectors;  // indexed by sector number
    int density = 0;
};

// Encodes one track. `blocks` holds d64_sectors(track) x 256 bytes (missing bytes
// read as 0; a track outside 1..42 gives no bytes). `errors` holds one D64 error
// byte per sector (missing ones are OK); each turns into its fault:
//   2  header missing: the header's sync and bytes written as gap
//   3  no sync: both sync marks of the sector written as gap
//   4  no data block: data block id 00 instead of 07
//   5  data checksum inverted
//   6  one data byte written as two invalid codes (01000 10001; a run of three
//      0 bits, which a drive reads faithfully): the first data byte that is FF,
//      else the last data byte before the untested tail of the block; it then
//      decodes as FF, and the checksum matches that
//   9  header checksum inverted
//   11 header carries the complement of the disk ID (with a matching checksum)
//   any other value: written as a good sector.
// `density` < 0 writes at the track's standard density; another density keeps
// the sector layout, fills its own revolution length and cuts what does not fit.
// `header_track` is the track number the headers carry (0: `track` itself).
EncodedTrack encode_track(int track, std::span<const uint8_t> blocks, DiskId id, std::span<const uint8_t> errors = {},
                          int density = -1, int header_track = 0);
// D71 track 1..70 as a 1571 formats it, on its side's track 1..35.
EncodedTrack encode_d71_track(int track, std::span<const uint8_t> blocks, DiskId id,
                              std::span<const uint8_t> errors = {}, int density = -1);

// The GCR bytes of one track at its standard density (encode_track's `gcr`).
std::vector<uint8_t> encode_track_gcr(int track, std::span<const uint8_t> blocks, DiskId id,
                                      std::span<const uint8_t> errors = {});

}  // namespace gcr
