/*
 * Checks reading and building of G64 images and of their two-sided G71 counterpart. A small G64
 * laid out by hand gives exact expected values for the parser and, with single fields damaged or
 * its end cut off, the inputs it must refuse. Image files from the test data then go through the
 * parser, and one of them through the builder and back. The G71 test reads the built bytes
 * directly before parsing them, so that a mistake shared by builder and parser cannot cancel out.
 */
#include "image/g64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

using image::G64Image;
using image::parse_g64;

// A missing fixture gives an empty vector, which the parser refuses, so the caller's assertion
// reports it by name.
std::vector<uint8_t> read_fixture(const char* name)
{
    std::ifstream in(std::string(KORVATH_TESTDATA_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put32(std::vector<uint8_t>& f, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A two-entry G64 written by hand: entry 0 (halftrack 2) holds 5 bytes at zone 2,
// entry 1 (halftrack 3) holds 6 bytes with a speed map.
//   header 12 | offsets 8 | speeds 8 | track0 at 28 (2+5) | track1 at 35 (2+6) | map at 43 (2)
std::vector<uint8_t> small_g64()
{
    // Starts out zeroed, so the high bytes of the two-byte track lengths need no code below.
    std::vector<uint8_t> f(45, 0);
    std::memcpy(f.data(), "GCR-1541", 8);
    f[8] = 0;
    f[9] = 2;
    f[10] = 0xF8, f[11] = 0x1E;  // 7928
    put32(f, 12, 28);
    put32(f, 16, 35);
    // A speed entry has two meanings: a small value such as this 2 is the zone of the whole track,
    // while a larger one such as the 43 below is the file offset of a speed map.
    put32(f, 20, 2);
    put32(f, 24, 43);
    f[28] = 5;
    for (int i = 0; i < 5; ++i) f[30 + i] = static_cast<uint8_t>(0xA0 + i);
    f[35] = 6;
    for (int i = 0; i < 6; ++i) f[37 + i] = static_cast<uint8_t>(0xB0 + i);
    f[43] = 0b11'10'01'00;  // zones 3 2 1 0 for bytes 0-3
    // Two bits per track byte, highest pair first. Six bytes use 12 of the 16 bits; the rest is
    // padding.
    f[44] = 0b01'10'00'00;  // zones 1 2 for bytes 4-5
    return f;
}

TEST(G64, ParsesTracksZonesAndSpeedMaps)
{
    G64Image img;
    std::string error;
    ASSERT_TRUE(parse_g64(small_g64(), img, error)) << error;
    EXPECT_EQ(img.max_track_size, 7928);
    EXPECT_EQ(img.tracks[2].data, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(img.tracks[2].speed_zone, 2);
    EXPECT_TRUE(img.tracks[2].speed_map.empty());
    EXPECT_EQ(img.tracks[3].data.size(), 6u);
    EXPECT_EQ(img.tracks[3].speed_map, (std::vector<uint8_t>{3, 2, 1, 0, 1, 2}));
    EXPECT_EQ(img.tracks[3].speed_zone, 3);
    for (int h : {0, 1, 4, 84}) EXPECT_TRUE(img.tracks[h].data.empty()) << h;
}

TEST(G64, RefusesEveryTruncationAndCorruption)
{
    const auto good = small_g64();
    G64Image img;
    std::string error;
    // Every strict prefix loses a track, a map or the tables.
    for (std::size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        // Cleared each time, so that a message from an earlier round cannot satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(parse_g64(cut, img, error)) << "prefix " << n;
        EXPECT_FALSE(error.empty());
    }
    struct Case {
        const char* what;
        std::size_t at;
        uint32_t value;
        int width;
    };
    // Each case writes `width` bytes, low byte first, into a fresh copy of the 45-byte image. A
    // track offset of 44 leaves one byte where the length needs two. A speed map at 44 is cut the
    // same way, since six track bytes need two map bytes. Offset 20 lies inside the tables, which
    // fill bytes 12-27.
    const Case cases[] = {
        {"signature", 0, 'X', 1},
        {"entry count beyond the file", 9, 200, 1},
        {"track offset beyond the file", 12, 1000, 4},
        {"track offset at the last byte", 12, 44, 4},
        {"track offset into the tables", 12, 20, 4},
        {"length past the end", 28, 100, 2},
        {"length above 8192", 28, 8193, 2},
        {"speed map offset beyond the file", 24, 5000, 4},
        {"speed map cut by the end", 24, 44, 4},
    };
    for (const auto& c : cases) {
        auto bad = good;
        for (int i = 0; i < c.width; ++i) bad[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        error.clear();
        EXPECT_FALSE(parse_g64(bad, img, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(G64, FixturesParseWithTheirZones)
{
    const int standard_zone[] = {3, 2, 1, 0};
    for (const char* name : {"scan35.g64", "scan40.g64", "skew.g64", "hlstest.g64"}) {
        G64Image img;
        std::string error;
        ASSERT_TRUE(parse_g64(read_fixture(name), img, error)) << name << ": " << error;
        for (int t = 1; t <= 35; ++t) {
            const auto& tr = img.tracks[2 * t];
            EXPECT_GT(tr.data.size(), 6000u) << name << " track " << t;
            // The three comparisons add up to an index from 0 to 3: track 20 passes only the first
            // and gets zone 2, track 35 passes all three and gets zone 0.
            const int zone = standard_zone[(t >= 18) + (t >= 25) + (t >= 31)];
            EXPECT_EQ(tr.speed_zone, zone) << name << " track " << t;
            EXPECT_TRUE(img.tracks[2 * t + 1].data.empty()) << name << " track " << t << ".5";
        }
    }
}

TEST(G64, BuildRoundTripsThroughParse)
{
    G64Image in;
    std::string error;
    ASSERT_TRUE(parse_g64(read_fixture("scan40.g64"), in, error)) << error;
    in.tracks[3].data.assign(100, 0x55);  // a halftrack too
    in.tracks[3].speed_zone = 1;
    const auto bytes = image::build_g64(in);
    EXPECT_EQ(bytes[9], 84);
    G64Image back;
    ASSERT_TRUE(parse_g64(bytes, back, error)) << error;
    EXPECT_EQ(back.max_track_size, 7928);
    for (int h = 0; h < korvath::HALFTRACK_SLOTS; ++h) {
        EXPECT_EQ(back.tracks[h].data, in.tracks[h].data) << h;
        // The zone is compared only where there is track data to go with it.
        if (!in.tracks[h].data.empty()) {
            EXPECT_EQ(back.tracks[h].speed_zone, in.tracks[h].speed_zone) << h;
        }
    }
}

// A G71 by its layout: "GCR-1571", version 0, 168 entries, 7928; entries 0-83
// side 0's halftracks 2-85, 84-167 side 1's, each a track offset and a zone.
TEST(G71, BuildsTheLayoutAndParsesBack)
{
    image::G71Image in;
    // The entry is halftrack - 2, plus 84 on side 1: halftrack 71 there is 69 + 84 = 153. Entries
    // 82 and 84 lie on either side of the border between the sides. Lengths of 300 + entry and
    // distinct fills make swapped tracks show.
    const struct {
        int side, halftrack, entry;
        uint8_t fill, zone;
    } placed[] = {{0, 2, 0, 0x11, 3}, {0, 84, 82, 0x22, 0}, {1, 2, 84, 0x33, 3}, {1, 71, 153, 0x44, 1}};
    for (const auto& p : placed) {
        image::G64Track& t = in.sides[p.side].tracks[p.halftrack];
        t.data.assign(300 + p.entry, p.fill);
        t.speed_zone = p.zone;
    }
    const std::vector<uint8_t> f = image::build_g71(in);
    // Header and both tables end at byte 1356, so the table reads below stay inside the file.
    ASSERT_GE(f.size(), 12u + 8 * 168);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "GCR-1571");
    EXPECT_EQ(f[8], 0);
    EXPECT_EQ(f[9], 168);
    EXPECT_EQ(f[10] | f[11] << 8, 7928);
    const auto le32 = [&](std::size_t at) {
        return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 | uint32_t{f[at + 3]} << 24;
    };
    int tracks = 0;
    for (std::size_t e = 0; e < 168; ++e) tracks += le32(12 + 4 * e) != 0;
    EXPECT_EQ(tracks, 4);
    for (const auto& p : placed) {
        SCOPED_TRACE(p.entry);
        const uint32_t at = le32(12 + 4 * static_cast<std::size_t>(p.entry));
        ASSERT_GT(at, 0u);
        ASSERT_LE(at + 2 + 300 + p.entry, f.size());
        EXPECT_EQ(f[at] | f[at + 1] << 8, 300 + p.entry);
        EXPECT_EQ(f[at + 2], p.fill);
        EXPECT_EQ(le32(12 + 4 * (168 + static_cast<std::size_t>(p.entry))), uint32_t{p.zone});
    }

    image::G71Image back;
    std::string error;
    ASSERT_TRUE(image::parse_g71(f, back, error)) << error;
    EXPECT_TRUE(image::is_g71(f));
    for (int side : {0, 1})
        for (int h = 0; h < korvath::HALFTRACK_SLOTS; ++h) {
            EXPECT_EQ(back.sides[side].tracks[h].data, in.sides[side].tracks[h].data) << side << " " << h;
        }
    // Neither format takes the other's file.
    G64Image g64;
    EXPECT_FALSE(parse_g64(f, g64, error));
    EXPECT_FALSE(image::parse_g71(image::build_g64(in.sides[0]), back, error));
    // A G71 cut short in side 1's table is refused.
    EXPECT_FALSE(image::parse_g71(std::span<const uint8_t>(f).first(12 + 8 * 168 - 1), back, error));
}

}  // namespace
