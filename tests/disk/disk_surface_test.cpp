// Loading disk images onto the flux surface, read back with the program's decoder.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include "disk_test_util.h"

using namespace disktest;
using sim::REVOLUTION_TICKS;

namespace {

// Builds surfaces from G64, D64 and D71 images and checks them at two levels: the tick positions
// of single transitions, and whole sectors decoded back and compared with the D64 bytes they came
// from. Surfaces are indexed by halftrack, so track t sits at 2 * t and odd indices lie between
// tracks. A small hand-made G64 serves both the timing test and, with single fields changed or its
// end cut off, the refusal test. Loaders hand back a null surface and fill the error string when
// they refuse an image.
TEST(FluxFromGcr, OneBitsBecomeTransitionsSpreadOverOneRevolution)
{
    // Bits run from the high end of each byte: 0x81 sets bits 0 and 7, and 0x40 sets the second
    // bit of the next byte, 8 + 1 = 9.
    const std::vector<uint8_t> gcr = {0x81, 0x40};
    // 16 bits: bits 0, 7 and 9 are 1.
    sim::FluxTrack t = sim::flux_from_gcr(gcr, 16, 2);
    EXPECT_EQ(t.transitions, (std::vector<uint32_t>{0, 7 * REVOLUTION_TICKS / 16, 9 * REVOLUTION_TICKS / 16}));
    EXPECT_EQ(t.density, 2);
    // Only the first 8 bits count: bit 9 is not on the track, cells are 1/8 turn.
    t = sim::flux_from_gcr(gcr, 8, 0);
    EXPECT_EQ(t.transitions, (std::vector<uint32_t>{0, 7 * REVOLUTION_TICKS / 8}));
}

// A G64 whose only track (1.0) has a speed map: five bytes at zone 3, three at zone 0.
std::vector<uint8_t> speed_map_g64()
{
    // Signature, version 0, one track entry, and a largest track size of 0x2000 stored low byte
    // first: 12 bytes in all.
    std::vector<uint8_t> f = {'G', 'C', 'R', '-', '1', '5', '4', '1', 0, 1, 0x00, 0x20};
    // The two 4-byte table entries fill bytes 12 to 19, so the track starts at 20. Its 2 length
    // bytes and 8 data bytes end at 29, which puts the map at 30. A speed entry above 3 is a file
    // offset, not a zone number.
    const uint32_t track_at = 20, map_at = 30;
    for (uint32_t v : {track_at, map_at})
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    // The length 8 comes first, low byte first. All data bits are 1, so every cell starts with a
    // transition and its width can be measured.
    f.insert(f.end(), {8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Two bits per byte, high pair first; the file ends here at 32 bytes, a size the refusal cases
    // depend on.
    f.insert(f.end(), {0xFF, 0b11000000});  // zones 3 3 3 3 | 3 0 0 0
    return f;
}

TEST(LoadG64, SpeedMapSetsTheCellOfEachByte)
{
    std::string error;
    auto surface = sim::load_g64(speed_map_g64(), error);
    ASSERT_TRUE(surface) << error;
    const sim::FluxTrack& t = surface->track(2);
    ASSERT_EQ(t.transitions.size(), 64u);
    EXPECT_EQ(t.density, 3);  // most bytes
    // 40 cells of 52 and 24 of 64 units make one revolution.
    const double unit = double(REVOLUTION_TICKS) / (40 * 52 + 24 * 64);
    EXPECT_NEAR(t.transitions[1] - t.transitions[0], 52 * unit, 1);
    // Cells 38 and 40 lie on either side of the zone change, so a switch one cell early or late
    // would show here. The tolerance of 1 allows for rounding to whole ticks.
    EXPECT_NEAR(t.transitions[39] - t.transitions[38], 52 * unit, 1);
    EXPECT_NEAR(t.transitions[41] - t.transitions[40], 64 * unit, 1);
    EXPECT_NEAR(t.transitions[40], 40 * 52 * unit, 1);
    for (int h = 0; h < sim::SURFACE_HALFTRACKS; ++h)
        if (h != 2) {
            EXPECT_TRUE(surface->track(h).transitions.empty()) << "halftrack " << h;
        }
}

// G64 and D64 pairs of the same disk: every sector decodes from the G64 as the D64 has it.
struct Pair {
    const char* g64;
    const char* d64;
    // Number of tracks to decode, 35 or 40; it also selects the block count expected.
    int tracks;
};

class FixturePair : public testing::TestWithParam<Pair> {};

TEST_P(FixturePair, G64SectorsEqualTheD64AndSoDoesOurEncoding)
{
    const Pair p = GetParam();
    const std::vector<uint8_t> d64 = read_file(fixture(p.d64));
    // Tracks 36 to 40 add 5 * 17 = 85 blocks to the 683.
    const std::size_t blocks = p.tracks == 40 ? 768 : 683;
    // Both files are held against the same D64 bytes: the first pass tests the G64 loader, the
    // second the encoding made from the D64.
    for (const char* name : {p.g64, p.d64}) {
        std::string error;
        auto surface = sim::load_disk_file(fixture(name), error);
        ASSERT_TRUE(surface) << error;
        EXPECT_EQ(matching_blocks(decode_surface(*surface, p.tracks), d64, name), blocks) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixturePair,
                         testing::Values(Pair{"scan35.g64", "scan35.d64", 35}, Pair{"scan40.g64", "scan40.d64", 40},
                                         Pair{"skew.g64", "skew.d64", 35}));

TEST(LoadG64, DenserThanStandardTracksDecodeAndZeroTracksHaveNoFlux)
{
    std::string error;
    auto surface = sim::load_disk_file(fixture("hlstest.g64"), error);
    ASSERT_TRUE(surface) << error;
    for (const SectorRead& r : decode_surface(*surface, 35)) EXPECT_EQ(r.status, korvath::SEC_OK);
    // Track 36 holds a short burst of flux, 37-42 none.
    for (int t = 37; t <= 42; ++t) EXPECT_TRUE(surface->track(2 * t).transitions.empty()) << "track " << t;
    // Index 2 is track 1, in the fastest zone, and index 70 is track 35, in the slowest.
    EXPECT_EQ(surface->track(2).density, 3);
    EXPECT_EQ(surface->track(70).density, 0);
}

// cc1541 writes a D64 and a G64 of the same files; our encoding of its D64 and its
// G64 give the D64's data for every sector.
TEST(LoadImages, Cc1541G64AndOurD64EncodingAgree)
{
    if (std::system("command -v cc1541 >/dev/null 2>&1") != 0) GTEST_SKIP() << "cc1541 is not installed";
    // The process ID keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("korvath_disk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // Both streams close at the end of this scope, before cc1541 reads the files.
        std::ofstream small(dir / "FILE", std::ios::binary), big(dir / "BIG", std::ios::binary);
        for (int i = 0; i < 3000; ++i) small.put(static_cast<char>(i * 7 + (i >> 5)));
        // At 254 data bytes a block, 40000 bytes take 158 blocks, so the file cannot fit on fewer
        // than eight tracks.
        for (int i = 0; i < 40000; ++i) big.put(static_cast<char>(i * 13 ^ (i >> 8)));
    }
    const std::string cmd =
        "cd '" + dir.string() + "' && cc1541 -q -n NAME -i 'ab 2a' -w FILE -w BIG -g disk.g64 disk.d64 >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> d64 = read_file((dir / "disk.d64").string());
    for (const char* name : {"disk.g64", "disk.d64"}) {
        std::string error;
        auto surface = sim::load_disk_file((dir / name).string(), error);
        ASSERT_TRUE(surface) << error;
        std::array<uint8_t, 2> id{};
        EXPECT_EQ(matching_blocks(decode_surface(*surface, 35, &id), d64, name), 683u) << "repeat: " << cmd;
        // NB: cc1541 puts the BAM's DOS type "2A" into its G64 headers; our encoding
        // takes the BAM's ID "AB".
        const std::array<uint8_t, 2> expect_id =
            name[5] == 'g' ? std::array<uint8_t, 2>{'2', 'A'} : std::array<uint8_t, 2>{'A', 'B'};
        // name[5] is the first letter after "disk.", which tells the two images apart.
        EXPECT_EQ(id, expect_id) << name;
    }
    std::filesystem::remove_all(dir);
}

// Each D64 size loads with its tracks; error bytes reach tracks 36-40 too.
TEST(LoadD64, AllFourSizes)
{
    const std::vector<uint8_t> base = read_file(fixture("scan40.d64"));
    for (const auto& [tracks, with_errors] : {std::pair{35, false}, {35, true}, {40, false}, {40, true}}) {
        const std::size_t blocks = tracks == 40 ? 768 : 683;
        // The first 683 blocks of a 40-track image are laid out as a 35-track one, so one fixture
        // gives all four sizes: 174848, 175531, 196608 and 197376 bytes.
        std::vector<uint8_t> image(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(blocks * 256));
        // Sector 3 of the last track: block 666 + 3 = 669 with 35 tracks, 751 + 3 = 754 with 40. A
        // loader that stopped its error bytes at track 35 would miss the second.
        const std::size_t bad = sim::d64_block_index(tracks, 3);
        if (with_errors) {
            // One error byte per block follows the data, in block order, so block k has its byte
            // at blocks * 256 + k.
            image.resize(image.size() + blocks, korvath::SEC_OK);
            image[blocks * 256 + bad] = korvath::SEC_DATA_CHKSUM;
        }
        std::string error;
        auto surface = sim::load_disk_image(image, error);
        ASSERT_TRUE(surface) << error;
        const auto reads = decode_surface(*surface, tracks);
        for (std::size_t k = 0; k < reads.size(); ++k)
            EXPECT_EQ(reads[k].status, with_errors && k == bad ? korvath::SEC_DATA_CHKSUM : korvath::SEC_OK)
                << tracks << " tracks, errors " << with_errors << ", block " << k;
        // The last track has flux, but the next whole track and the halftrack just below it stay
        // empty.
        EXPECT_FALSE(surface->track(2 * tracks).transitions.empty());
        EXPECT_TRUE(surface->track(2 * tracks + 2).transitions.empty());
        EXPECT_TRUE(surface->track(2 * tracks - 1).transitions.empty());
    }
}

// A D71 is two 35-track sides; the error bytes of each side's blocks give their
// statuses there, and side 1's headers carry side 0's disk ID, as a 1571 formats
// them, whatever side 1's own BAM holds.
TEST(LoadD71, BothSidesWithTheirErrorBytes)
{
    const std::vector<uint8_t> side0 = read_file(fixture("scan35.d64"));
    const std::vector<uint8_t> side1 = read_file(fixture("skew.d64"));
    const std::vector<uint8_t> faults = read_file(fixture("scan35err.d64"));
    ASSERT_EQ(faults.size(), 683u * 257);
    // Four tracks of 21 sectors come before track 5, so this is block 84 + 3 = 87.
    const std::size_t bad0 = sim::d64_block_index(5, 3);
    for (bool with_errors : {false, true}) {
        SCOPED_TRACE(with_errors ? "with error bytes" : "without error bytes");
        std::vector<uint8_t> d71 = side0;
        d71.insert(d71.end(), side1.begin(), side1.end());
        std::vector<uint8_t> errors(683, korvath::SEC_OK);
        if (with_errors) {
            errors[bad0] = korvath::SEC_DATA_CHKSUM;
            // Side 1 takes the 683 error bytes at the end of the fault fixture, so the two sides
            // differ and a swap of their bytes would be noticed.
            errors.insert(errors.end(), faults.begin() + 683 * 256, faults.end());
            // The error bytes of both sides follow the blocks of both sides: 1366 * 256 bytes of
            // data, then 1366 codes.
            d71.insert(d71.end(), errors.begin(), errors.end());
        }
        // Pads the expected codes when the image has none. It comes after the image is built, so
        // the padding does not end up in the file.
        errors.resize(1366, korvath::SEC_OK);
        std::string error;
        auto surface = sim::load_disk_image(d71, error);
        ASSERT_TRUE(surface) << error;
        EXPECT_TRUE(surface->double_sided());
        std::array<uint8_t, 2> id{};
        for (int side : {0, 1}) {
            const auto reads = decode_surface(*surface, 35, &id, side);
            ASSERT_EQ(reads.size(), 683u);
            // Block 357 is 18/0, after 17 tracks of 21 sectors. Side 0 is read here on both
            // passes, since its ID is the one expected on side 1 as well.
            EXPECT_EQ(id, (std::array<uint8_t, 2>{side0[357 * 256 + 0xA2], side0[357 * 256 + 0xA3]}));
            const std::vector<uint8_t>& blocks = side ? side1 : side0;
            for (std::size_t k = 0; k < reads.size(); ++k) {
                const uint8_t code = errors[683 * static_cast<std::size_t>(side) + k];
                const bool as_is =
                    code == 2 || code == 3 || code == 4 || code == 5 || code == 6 || code == 9 || code == 11;
                ASSERT_EQ(reads[k].status, as_is ? code : korvath::SEC_OK) << "side " << side << " block " << k;
                // Data is compared just for good sectors, as some faults damage or hide the block.
                if (reads[k].status == korvath::SEC_OK) {
                    const auto expect = block_of(blocks, k);
                    ASSERT_TRUE(std::equal(expect.begin(), expect.end(), reads[k].data.begin()))
                        << "side " << side << " block " << k;
                }
            }
        }
        // On side 1, only the even indices 2 to 70, tracks 1 to 35, may have flux.
        for (int h = 0; h < sim::SURFACE_HALFTRACKS; ++h)
            EXPECT_EQ(surface->track(1, h).transitions.empty(), h % 2 == 1 || h < 2 || h > 70) << h;
    }
}

// Works on its own copy, so the caller's image stays intact for the next case. The image must
// reach at least to at + 4; 5000 is stored as 88 13 00 00.
std::vector<uint8_t> le32(std::vector<uint8_t> f, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return f;
}

TEST(LoadImages, MalformedFilesAreRefusedWithAReason)
{
    const std::vector<uint8_t> g64 = speed_map_g64();
    std::vector<uint8_t> long_track = g64;
    // Bytes 20 and 21 are the track length, now 0x2101. The file still has just 8 data bytes, but
    // the reason expected is the excessive length, not the missing data.
    long_track[20] = 0x01;
    long_track[21] = 0x21;  // 8449 bytes
    // Each reason is a piece of the message that must appear, so a file refused on other grounds
    // fails too. Cuts at 16 and 25 bytes end after the track table and inside the track data. A
    // map moved to 31 needs bytes 31 and 32, one past the 32-byte file.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {"empty", {}, "0 bytes"},
        {"short D64", std::vector<uint8_t>(174847, 0), "not a D64 size"},
        {"long D64", std::vector<uint8_t>(174849, 0), "not a D64 size"},
        {"G64 signature only", {'G', 'C', 'R', '-', '1', '5', '4', '1'}, "G64"},
        {"G64 tables cut", std::vector<uint8_t>(g64.begin(), g64.begin() + 16), "past the end"},
        {"G64 track outside", le32(g64, 12, 5000), "outside the file"},
        {"G64 track cut", std::vector<uint8_t>(g64.begin(), g64.begin() + 25), "past the end"},
        {"G64 track too long", long_track, "longer than"},
        {"G64 speed map outside", le32(g64, 16, 31), "speed map"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(sim::load_disk_image(c.file, error), nullptr) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        // A reason must stay on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }

    std::string error;
    EXPECT_EQ(sim::load_disk_file("/nonexistent/disk.d64", error), nullptr);
    // Errors from the file loader start with the path, then give the reason.
    EXPECT_NE(error.find("/nonexistent/disk.d64: cannot read (No such file"), std::string::npos) << error;
    EXPECT_EQ(sim::load_disk_file(KORVATH_TESTDATA_DIR, error), nullptr);
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
    // A readable file that is no image must be refused by its content, with its name still in the
    // message.
    EXPECT_EQ(sim::load_disk_file(fixture("README.md"), error), nullptr);
    EXPECT_NE(error.find("README.md: not a disk image"), std::string::npos) << error;
}

}  // namespace
