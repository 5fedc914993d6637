// Both sides of a 1571's disk, as a user copies and writes them: build/korvath
// with --d71 on the simulated 1571 with its realistic defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "e2e_util.h"
#include "image/g64.h"
#include "sim/d64_encoder.h"
#include "sim/disk_faults.h"
#include "sim/surface_g64.h"

namespace {

using e2e::read_bytes;
using e2e::run_korvath;
using testsupport::file_exists;
using testsupport::make_temp_dir;

// 683 blocks a side, 1,366 for both, 256 bytes each: 349,696 bytes. It is also the offset of the
// error map, one status byte per block, in an image that has one.
constexpr std::size_t D71_DATA = 1366 * 256;
// Looked for as a substring of the program's error output, so the wording here and in the program
// must change together.
constexpr char REFUSED[] = "The drive is a 1541: both sides of a disk need a 1571.";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The block of D71 track 1..70, sector s.
std::size_t block(int track, int sector) { return sim::d71_block_index(track, sector); }

// A copy that keeps the source's error map, and its data wherever the source
// marks a block good (a clean source: the same file).
void expect_same_image(const std::vector<uint8_t>& copy, const std::vector<uint8_t>& source)
{
    // The loop below indexes both images with the same offsets, so unequal sizes have to stop
    // here. A failed ASSERT leaves just this helper; the calling test runs on.
    ASSERT_EQ(copy.size(), source.size());
    // The size alone tells whether there is an error map: 349,696 bytes without one, 351,062 with
    // one.
    const bool errors = source.size() > D71_DATA;
    for (std::size_t b = 0; b < 1366; ++b) {
        // Without an error map each block counts as good, so the data of the whole image is
        // compared.
        const uint8_t status = errors ? source[D71_DATA + b] : korvath::SEC_OK;
        if (errors) {
            ASSERT_EQ(copy[D71_DATA + b], status) << "block " << b;
        }
        // The data of a block marked bad is left out: the copy has to repeat its status byte, but
        // may hold other bytes in the block.
        if (status == korvath::SEC_OK) {
            ASSERT_TRUE(std::equal(copy.begin() + 256 * b, copy.begin() + 256 * (b + 1), source.begin() + 256 * b))
                << "block " << b;
        }
    }
}

// A D71 whose error bytes mark faults on both sides.
std::vector<uint8_t> d71_with_errors(const std::vector<uint8_t>& clean)
{
    std::vector<uint8_t> image = clean;
    // Appends the error map with each block marked good. This counts on `clean` having no map yet;
    // the bytes of an existing one would be kept.
    image.resize(D71_DATA + 1366, korvath::SEC_OK);
    // Each of the four codes occurs once on side 0 (tracks 5, 20, 33, 12) and once on side 1 (40,
    // 61, 54, 47, which are that side's tracks 5, 26, 19 and 12).
    const std::pair<std::size_t, uint8_t> faults[] = {
        {block(5, 3), korvath::SEC_DATA_CHKSUM},  {block(40, 2), korvath::SEC_DATA_CHKSUM},
        {block(20, 9), korvath::SEC_HEAD_CHKSUM}, {block(61, 0), korvath::SEC_HEAD_CHKSUM},
        {block(33, 16), korvath::SEC_NO_DATA},    {block(54, 7), korvath::SEC_NO_DATA},
        {block(12, 4), korvath::SEC_ID_MISMATCH}, {block(47, 4), korvath::SEC_ID_MISMATCH},
    };
    // The map is indexed by block number: track 5 sector 3 comes after four tracks of 21 sectors,
    // so it is block 87 and its status is byte 349,783. The block's own data stays as it was.
    for (auto [b, code] : faults) image[D71_DATA + b] = code;
    return image;
}

// The name labels the test instance, its temporary directory and its failure output; the options
// go onto the command line of the copy.
struct PassCase {
    const char* name;
    std::vector<std::string> options;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PassCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class BothSides : public testing::TestWithParam<PassCase> {
protected:
    // Runs one copy in `dir` with the pass's options first and the test's own after them. The
    // tests look for the results under the name given last, as abc0001 with the extension of the
    // format, and for the screen in screen.txt.
    testsupport::ProgramResult copy(const std::string& dir, const std::string& image, std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"--sim=" + image, "--sim-drive=1571", "--d71", "--screen-dump=screen.txt"};
        args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("abc");
        return run_korvath(dir, args, "\nq");
    }
};

// cc1541's D71 copied to the same D71; the G71 beside it converts to it too,
// the report covers both sides, the screen shows both bars.
TEST_P(BothSides, Cc1541ImageCopiesIdentical)
{
    const std::string dir = make_temp_dir(std::string("d71_") + GetParam().name);
    const std::string source = e2e::make_cc1541_d71(dir, "disk", 3);
    const auto r = copy(dir, source, {"--g64", "--report"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(file_exists(dir + "/abc0001.d71")) << r.out << r.err;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print the contents of two large
    // vectors.
    EXPECT_TRUE(read_bytes(dir + "/abc0001.d71") == read_bytes(source));
    EXPECT_FALSE(file_exists(dir + "/abc0001.d64"));

    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    // The tens digits of the track ruler: ten 1s for tracks 10-19, ten 2s for 20-29 and six 3s for
    // 30-35. The space after them shows that the ruler ends at 35.
    EXPECT_TRUE(contains(screen.text[4], "11111111112222222222333333 ")) << screen.text[4];
    // A cell for each of tracks 1-35 on both rows, none for 36-40.
    EXPECT_TRUE(contains(screen.text[6], "S0 " + std::string(35, '*') + "     ")) << screen.text[6];
    EXPECT_TRUE(contains(screen.text[7], "S1 " + std::string(35, '*') + "     ")) << screen.text[7];
    EXPECT_TRUE(contains(screen.text[11], "Sides: 2")) << screen.text[11];
    EXPECT_TRUE(contains(screen.text[13], "Disk errors: 0")) << screen.text[13];
    EXPECT_TRUE(contains(screen.text[14], "Successfully saved D71 file.")) << screen.text[14];
    // Track t has its cell in column t + 4, so track 1 is in column 5 and track 35 in column 39;
    // rows 6 and 7 are the two sides, as in the text checked above.
    for (int t = 1; t <= 35; ++t) {
        EXPECT_EQ(screen.attr(t + 4, 6), 0x07) << "side 0 track " << t;
        EXPECT_EQ(screen.attr(t + 4, 7), 0x07) << "side 1 track " << t;
    }

    // With --d71, the option --g64 gives a G71 with both sides, and no G64 beside it.
    ASSERT_TRUE(file_exists(dir + "/abc0001.g71"));
    EXPECT_FALSE(file_exists(dir + "/abc0001.g64"));
    const auto c = e2e::run_convert(dir, "abc0001.g71", "converted.d71");
    EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
    EXPECT_TRUE(contains(c.out, "Successfully saved D71 file."));
    // The G71 was saved by the same run as the D71, but is decoded here by a separate conversion,
    // so this checks its flux data for both sides against the source.
    EXPECT_TRUE(read_bytes(dir + "/converted.d71") == read_bytes(source));

    const auto report = nlohmann::json::parse(testsupport::read_file(dir + "/abc0001.json"));
    // Has to hold before the loop reads 70 entries.
    ASSERT_EQ(report["tracks"].size(), 70u);
    for (std::size_t i = 0; i < 70; ++i) {
        const auto& t = report["tracks"][i];
        // Track numbers run on across the sides: entry 34 is side 0, track 35, and entry 35 is
        // side 1, track 36.
        EXPECT_EQ(t["side"], i < 35 ? 0 : 1);
        EXPECT_EQ(t["track"], i + 1);
        EXPECT_EQ(t["bad_sectors"], 0) << t;
    }
}

// Error bytes on both sides, tracks at a foreign density and unformatted ones
// on both sides (side 1's directory track among them): side 1's faults come
// out as the same faults on side 0 do.
TEST_P(BothSides, FaultsOnSide1AsOnSide0)
{
    const std::string dir = make_temp_dir(std::string("d71_faults_") + GetParam().name);
    // The error map goes in before encoding, so the surface carries these faults as well as the
    // tracks replaced below.
    const std::vector<uint8_t> source = d71_with_errors(read_bytes(e2e::make_cc1541_d71(dir, "disk", 5)));
    std::unique_ptr<sim::DiskSurface> surface = sim::encode_d71(source);
    ASSERT_TRUE(surface);
    const sim::DiskId id = sim::d64_disk_id(source);
    // None of the tracks replaced here (D71 tracks 25, 30, 53, 60 and 65) holds a fault from
    // d71_with_errors, so the two kinds of damage do not overlap.
    constexpr int FOREIGN = 30, BLANK = 25, BLANK_DIRECTORY = 18;  // zone 1 written at density 3
    for (int side : {0, 1}) {
        // The track's own sectors are cut out of the image, track 30 for side 0 and track 65 for
        // side 1, so that the foreign density changes how they are recorded and not what they
        // contain.
        const auto at = source.begin() + static_cast<std::ptrdiff_t>(256 * block(FOREIGN + 35 * side, 0));
        const std::vector<uint8_t> blocks(at, at + 256 * sim::d64_sectors(FOREIGN));
        // The surface counts halftracks per side, so both sides use 60 here, while the image
        // numbers the same track 30 or 65.
        surface->track(side, 2 * FOREIGN) = sim::track_at_density(FOREIGN, blocks, id, 3, side);
        surface->track(side, 2 * BLANK) = sim::unformatted_track();
    }
    // Side 0 keeps its directory track; the one blanked here is track 53 of the image.
    surface->track(1, 2 * BLANK_DIRECTORY) = sim::unformatted_track();
    // The source is passed on as a G71 because a D71 holds decoded blocks and could not express a
    // track's density or a track without format.
    e2e::write_bytes(dir + "/faults.g71", image::build_g71(sim::g71_from_surface(*surface)));

    const auto r = copy(dir, "faults.g71", {});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(file_exists(dir + "/abc0001.d71")) << r.out << r.err;
    const std::vector<uint8_t> copied = read_bytes(dir + "/abc0001.d71");
    ASSERT_EQ(copied.size(), source.size());

    // The unformatted tracks: side 1's codes are side 0's.
    const uint8_t blank_code = copied[D71_DATA + block(BLANK, 0)];
    // The code is taken from the copy and not fixed by the test. It must differ from SEC_OK, or
    // the comparisons below would also accept blank tracks reported as good.
    EXPECT_NE(blank_code, korvath::SEC_OK);
    for (int s = 0; s < sim::d64_sectors(BLANK); ++s) {
        EXPECT_EQ(copied[D71_DATA + block(BLANK, s)], blank_code) << s;
        EXPECT_EQ(copied[D71_DATA + block(BLANK + 35, s)], blank_code) << s;
    }
    for (int s = 0; s < sim::d64_sectors(BLANK_DIRECTORY); ++s)
        EXPECT_EQ(copied[D71_DATA + block(BLANK_DIRECTORY + 35, s)], blank_code) << s;
    // Everything else as the source has it.
    std::vector<uint8_t> expected = source;
    // d64_sectors is asked with the track number within a side, so 60 becomes 25 and 53 becomes
    // 18. The foreign-density tracks are not in this list: they must come out good, with their
    // data intact.
    for (int track : {BLANK, BLANK + 35, BLANK_DIRECTORY + 35})
        for (int s = 0; s < sim::d64_sectors(track > 35 ? track - 35 : track); ++s)
            expected[D71_DATA + block(track, s)] = blank_code;
    expect_same_image(copied, expected);

    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    EXPECT_TRUE(contains(screen.text[11], "Sides: 2")) << screen.text[11];
    // 8 marked blocks, 18 sectors on each of the two blank tracks 25 and 60, and 19 on track 53
    // make 63. The space after the number in the expected text keeps 63 from matching a longer
    // number such as 630.
    int bad = 0;
    for (std::size_t b = 0; b < 1366; ++b) bad += expected[D71_DATA + b] != korvath::SEC_OK;
    EXPECT_TRUE(contains(screen.text[13], "Disk errors: " + std::to_string(bad) + " ")) << screen.text[13];
}

// Runs each BothSides test twice, once per pass. The names become part of the test names, so they
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Passes, BothSides, testing::Values(PassCase{"verified", {}}, PassCase{"fast", {"--fast"}}),
                         [](const testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

// A single-sided disk in D71 mode: said so, and its side 0 saved as a D64.
TEST(D71, SingleSidedDiskGivesItsD64)
{
    const std::string dir = make_temp_dir("d71_single");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 11);
    const auto r =
        run_korvath(dir, {"--sim=" + disk.d64, "--sim-drive=1571", "--d71", "--g64", "--screen-dump=screen.txt", "abc"},
                    "\nq");
    // Falling back to one side counts as success; the message and the screen line below are what
    // tell the user about it.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(file_exists(dir + "/abc0001.d64")) << r.out << r.err;
    EXPECT_TRUE(read_bytes(dir + "/abc0001.d64") == read_bytes(disk.d64));
    EXPECT_TRUE(file_exists(dir + "/abc0001.g64"));
    // The fallback covers both outputs: neither the D71 nor the G71 may be left beside the
    // single-sided files.
    EXPECT_FALSE(file_exists(dir + "/abc0001.d71"));
    EXPECT_FALSE(file_exists(dir + "/abc0001.g71"));
    EXPECT_TRUE(contains(r.err, "single-sided disk: side 1 is blank; side 0 saved as abc0001.d64")) << r.err;
    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    EXPECT_TRUE(contains(screen.text[11], "Sides: 1: side 1 is blank, saved as D64")) << screen.text[11];
    EXPECT_TRUE(contains(screen.text[14], "Successfully saved D64 file.")) << screen.text[14];
}

// Both sides need a 1571: reading and writing them on a 1541 are refused once
// the drive is identified, with nothing written.
TEST(D71, RefusedOnA1541)
{
    const std::string dir = make_temp_dir("d71_1541");
    const std::string d71 = e2e::make_cc1541_d71(dir, "disk", 7);
    // The first run reads and the second writes. The second also saves the surface as after.g71,
    // which the copy after the loop needs as its source.
    const std::vector<std::vector<std::string>> runs = {
        {"--sim=" + d71, "--d71", "abc"},
        {"--sim=" + d71, "--sim-save=after.g71", "--write=" + d71, "--yes"},
    };
    for (const auto& args : runs) {
        // The first argument is the same in both runs; the second tells them apart.
        SCOPED_TRACE(args[1]);
        const auto r = run_korvath(dir, args, "\nq");
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        // This line in the output shows that the drive was identified before the refusal; the
        // usage errors in the next test must come without it.
        EXPECT_TRUE(contains(r.out, "Drive Version")) << r.out;
        EXPECT_TRUE(contains(r.err, REFUSED)) << r.err;
        EXPECT_FALSE(file_exists(dir + "/abc0001.d71"));
        EXPECT_FALSE(file_exists(dir + "/abc0001.d64"));
    }
    // The 1541 read the disk's side 0, which the refused write left as it was.
    const auto r = run_korvath(dir, {"--sim=after.g71", "abc"}, "\nq");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> source = read_bytes(d71);
    ASSERT_TRUE(file_exists(dir + "/abc0001.d64"));
    // A D71 holds the 683 blocks of side 0 first, so its first 174,848 bytes are what a 1541 copy
    // of the disk must give.
    EXPECT_TRUE(read_bytes(dir + "/abc0001.d64") == std::vector<uint8_t>(source.begin(), source.begin() + 683 * 256));
}

// --d71 with options it cannot go with: refused before the drive is started.
TEST(D71, RefusedWithAnEndTrackPast35OrWithWrite)
{
    const std::string dir = make_temp_dir("d71_usage");
    const std::string d71 = e2e::make_cc1541_d71(dir, "disk", 13);
    // Both cases name a 1571, so the refusal can only come from the combination of options.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--sim=" + d71, "--sim-drive=1571", "--d71", "-E40", "abc"}, "the end track is 35 at most"},
        {{"--sim=" + d71, "--sim-drive=1571", "--d71", "--write=" + d71, "--yes"}, "--write takes a D71 by itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto r = run_korvath(dir, c.args, "\nq");
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.out, "Drive Version")) << r.out;
        EXPECT_FALSE(file_exists(dir + "/abc0001.d71"));
    }
}

// A D71 written onto the simulated 1571 and copied back (with and without
// error bytes).
TEST(D71, WriteAndCopyBack)
{
    const std::string dir = make_temp_dir("d71_write");
    const std::vector<uint8_t> clean = read_bytes(e2e::make_cc1541_d71(dir, "disk", 9));
    // The target is an ordinary single-sided cc1541 disk, so side 0 already holds other blocks
    // that the write has to replace.
    const e2e::Cc1541Disk blank = e2e::make_cc1541_disk(dir, "old", 2);
    const std::vector<uint8_t> sources[] = {clean, d71_with_errors(clean)};
    // The index goes into each file name (source0.d71, written0.g71, c00001.d71), so a result left
    // by the first round cannot pass for one of the second.
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        e2e::write_bytes(dir + "/source" + n + ".d71", sources[i]);
        // Each round starts again from the old D64, not from the disk the round before has
        // written.
        const auto w = run_korvath(dir,
                                   {"--sim=" + blank.d64, "--sim-drive=1571", "--sim-save=written" + n + ".g71",
                                    "--write=source" + n + ".d71", "--yes"},
                                   "");
        EXPECT_EQ(w.exit_code, 0) << w.out << w.err;
        EXPECT_TRUE(contains(w.err, "Written and verified.")) << w.err;
        // The copy is a separate run that gets nothing but the saved G71, so it sees only what the
        // write left on the surface.
        const auto r = run_korvath(dir, {"--sim=written" + n + ".g71", "--sim-drive=1571", "--d71", "c" + n}, "\nq");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // In the second round this also requires the eight marked blocks to come back with the
        // same codes, so the write has to reproduce the faults on the disk.
        expect_same_image(read_bytes(dir + "/c" + n + "0001.d71"), sources[i]);
    }
}

}  // namespace
