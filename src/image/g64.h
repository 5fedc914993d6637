// G64 files: raw GCR tracks per halftrack with their speed zones.
//
// Layout: "GCR-1541", version byte, number of halftrack entries, 16-bit maximum
// track size; then per entry (halftrack 2, 3, 4, ...: track 1.0, 1.5, 2.0, ...) a
// 32-bit little-endian file offset (0 = no track); then per entry a 32-bit speed
// entry: 0-3 is the zone of the whole track, a larger value the file offset of a
// speed map (2 bits per track byte, four bytes per map byte, high bits first).
// A track is a 16-bit little-endian length and its bytes.
//
// G71, the same for both sides of a 1571's disk: "GCR-1571", 168 entries, the
// first 84 side 0's halftracks 2..85, the next 84 side 1's.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"

namespace image {

struct G64Track {
    std::vector<uint8_t> data;       // empty: no track on this halftrack
    uint8_t speed_zone = 0;          // 0..3 (first byte's zone when a speed map is present)
    std::vector<uint8_t> speed_map;  // per data byte zone 0..3, or empty for a whole-track zone
};

struct G64Image {
    uint8_t version = 0;
    int max_track_size = 7928;
    // Indexed by halftrack 0..84 (entries for halftracks above 84 are dropped).
    std::array<G64Track, korvath::HALFTRACK_SLOTS> tracks{};
};

// Parses and validates a whole file. A bad signature, a table or track outside
// the file, a track longer than RAW_TRACK_SIZE, a speed entry that is neither a
// zone nor a map inside the file: returns false and sets `error` to one line.
bool parse_g64(std::span<const uint8_t> file, G64Image& out, std::string& error);

// A G71's two sides, each as a G64 holds one (side 1's version and maximum
// track size are side 0's).
struct G71Image {
    std::array<G64Image, 2> sides{};
};

// As parse_g64, for a G71 (entries past 168 dropped).
bool parse_g71(std::span<const uint8_t> file, G71Image& out, std::string& error);
// The file starts with the G71 signature.
bool is_g71(std::span<const uint8_t> file);

// Writes a G64 with 84 halftrack entries (halftracks 2..85), maximum track size
// 7928, whole-track speed zones.
std::vector<uint8_t> build_g64(const G64Image& image);
// Writes a G71 with 168 entries, as build_g64 for each side.
std::vector<uint8_t> build_g71(const G71Image& image);

}  // namespace image
