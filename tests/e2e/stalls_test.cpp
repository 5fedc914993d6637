// The whole program on a PC that is held up now and then (another task, an
// interrupt), on the simulated drive's realistic defaults: a start-up step that
// a stall broke is made again, a broken track stream is streamed again, and
// either the copy is exact or the run ends with its reason, exit status 5 and
// no image, within a bounded drive time. A write under stalls shows a track as
// verified only when the disk holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "sim/d64_encoder.h"

namespace {

using testsupport::file_exists;
using testsupport::make_temp_dir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct StallCase {
    const char* name;
    std::vector<std::string> options;
    bool copied;                     // exact image, exit 0; else exit 5 and no image
    std::vector<std::string> shown;  // on standard output, each
    double bound;                    // seconds of drive time the pass may take
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class PortStalls : public testing::TestWithParam<StallCase> {};

TEST_P(PortStalls, CopyIsExactOrTheRunEndsWithItsReason)
{
    const StallCase& c = GetParam();
    const std::string dir = make_temp_dir("stalls");
    std::vector<std::string> args = {"--sim"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("abc");
    const auto r = e2e::run_korvath(dir, args, "\nq");
    ASSERT_FALSE(r.timed_out);
    for (const std::string& text : c.shown) EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;

    if (c.copied) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(e2e::read_bytes(dir + "/abc0001.d64") == sim::demo_disk_d64());
        const double seconds = e2e::pass_seconds(r.err, "disk pass for abc0001.d64 took ");
        EXPECT_GT(seconds, 0) << r.err;
        EXPECT_LT(seconds, c.bound) << r.err;
    } else {
        EXPECT_EQ(r.exit_code, 5) << r.err;
        EXPECT_FALSE(file_exists(dir + "/abc0001.d64"));
        EXPECT_FALSE(contains(r.out, "Successfully saved"));
        EXPECT_TRUE(contains(r.err, "korvath: Track transfers kept breaking off (PC held up). No image written."))
            << r.err;
        const double seconds = e2e::pass_seconds(r.err, "disk pass for abc0001.d64 ended the run after ");
        EXPECT_GT(seconds, 0) << r.err;
        EXPECT_LT(seconds, c.bound) << r.err;
    }
    EXPECT_TRUE(contains(r.out, "Resetting drive... "));
}

// A clean pass of the demo disk takes about 15 s of drive time; a stream that
// breaks off costs about a second more.
INSTANTIATE_TEST_SUITE_P(SeedsAndRates, PortStalls,
                         testing::Values(StallCase{"two_a_second",
                                                   {"--sim-port-stalls=2:300", "--sim-seed=1"},
                                                   true,
                                                   {"Drive identification incomplete (\"", "asking again\n",
                                                    "Drive Version: 73,CBM DOS V2.6 1541,00,00\r\n", "(timeout) "},
                                                   60},
                                         // The broken identification ("73,CBM") no longer passes for a 1541's.
                                         StallCase{"five_a_second_on_a_1571",
                                                   {"--sim-drive=1571", "--sim-port-stalls=5:300", "--sim-seed=5"},
                                                   true,
                                                   {"Drive identification incomplete (\"73,CBM\"), asking again\n",
                                                    "Drive Version: 73,CBM DOS V3.0 1571,00,00\r\n"},
                                                   150},
                                         // The upload breaks off twice before the drive program starts.
                                         StallCase{"twenty_a_second",
                                                   {"--sim-port-stalls=20:300", "--sim-seed=5"},
                                                   false,
                                                   {"code upload failed\n", "Resetting the drive for attempt 3 of 5\n",
                                                    "Passed basic parallel port checks.\n"},
                                                   30},
                                         StallCase{"fifty_a_second",
                                                   {"--sim-port-stalls=50:300", "--sim-seed=2"},
                                                   false,
                                                   {"asking again\n", "Resetting the drive for attempt 2 of 5\n"},
                                                   30}),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

struct WriteStallCase {
    const char* name;
    const char* stalls;  // --sim-port-stalls
    const char* seed;
    bool verified;      // every track, exit 0; else exit 1 with the tracks not verified
    const char* shown;  // on standard error
    double bound;       // seconds of drive time the pass may take
};

void PrintTo(const WriteStallCase& c, std::ostream* os) { *os << c.name; }

class WriteUnderPortStalls : public testing::TestWithParam<WriteStallCase> {};

// The track numbers listed after `label` up to the next '.', as the summary gives them.
std::set<int> listed_tracks(const std::string& text, const std::string& label)
{
    std::set<int> tracks;
    const auto at = text.find(label);
    if (at == std::string::npos) return tracks;
    const char* p = text.c_str() + at + label.size();
    while (*p >= '0' && *p <= '9') {
        char* end = nullptr;
        tracks.insert(static_cast<int>(std::strtol(p, &end, 10)));
        p = end;
        if (*p == ' ') ++p;
    }
    return tracks;
}

// The surface saved at exit, decoded as a copy decodes it: every track the
// summary does not list as unverified (and not left unwritten) holds the
// image's blocks.
TEST_P(WriteUnderPortStalls, NoTrackShownVerifiedThatIsNot)
{
    const WriteStallCase& c = GetParam();
    const std::string dir = make_temp_dir("write_stalls");
    std::vector<uint8_t> image(683 * 256);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
    const std::size_t bam = sim::d64_block_index(18, 0) * 256;
    image[bam + 0xA2] = 'K';
    image[bam + 0xA3] = 'V';
    e2e::write_bytes(dir + "/image.d64", image);
    const auto r =
        e2e::run_korvath(dir,
                         {"--sim", std::string("--sim-port-stalls=") + c.stalls, std::string("--sim-seed=") + c.seed,
                          "--sim-save=surface.g64", "--write=image.d64", "--yes", "--screen-dump=screen.txt"},
                         "");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.verified ? 0 : 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
    EXPECT_EQ(contains(r.err, "korvath: Written and verified."), c.verified) << r.err;
    EXPECT_FALSE(contains(r.err, "stopped answering")) << r.err;
    const double seconds = e2e::pass_seconds(r.err, "disk pass for image.d64 took ");
    EXPECT_GT(seconds, 0) << r.err;
    EXPECT_LT(seconds, c.bound) << r.err;

    // The track cells keep their marks (the broken read-backs are counted on
    // the status line, which the summary then takes).
    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    EXPECT_FALSE(contains(screen.text[6], "timeout")) << screen.text[6];
    const auto summary = r.err.find("korvath: ");
    ASSERT_NE(summary, std::string::npos) << r.err;
    const std::string line = r.err.substr(summary + 9, r.err.find('\n', summary) - summary - 9);
    EXPECT_TRUE(contains(screen.text[14], "Status: " + line.substr(0, 30))) << screen.text[14];
    EXPECT_FALSE(contains(screen.text[14], "made again")) << screen.text[14];

    std::set<int> unverified = listed_tracks(r.err, "ot verified: track ");
    EXPECT_EQ(unverified.empty(), c.verified) << r.err;
    const std::set<int> from = listed_tracks(r.err, "Tracks from ");
    const int unwritten = from.empty() ? 36 : *from.begin();
    ASSERT_EQ(e2e::run_convert(dir, "surface.g64", "surface.d64").exit_code, 0);
    const std::vector<uint8_t> surface = e2e::read_bytes(dir + "/surface.d64");
    ASSERT_GE(surface.size(), image.size());
    for (int t = 1; t < unwritten; ++t) {
        if (unverified.count(t)) continue;
        const auto first = static_cast<std::ptrdiff_t>(sim::d64_block_index(t, 0) * 256);
        const auto end = first + sim::d64_sectors(t) * 256;
        EXPECT_TRUE(std::equal(image.begin() + first, image.begin() + end, surface.begin() + first))
            << "track " << t << " shown as verified";
    }
}

// A clean write of this image takes about 23 s of drive time; a stall in a
// track's write spoils that write, one in its read-back costs a stream.
INSTANTIATE_TEST_SUITE_P(
    SeedsAndRates, WriteUnderPortStalls,
    testing::Values(WriteStallCase{"one_a_second", "1:300", "2", true, "Written and verified.", 90},
                    WriteStallCase{"two_a_second_of_3_ms", "2:3000", "1", true, "Written and verified.", 120},
                    WriteStallCase{"five_a_second_of_1_ms", "5:1000", "2", false, "Written; not verified: track ", 600},
                    // Every read-back stream breaks off: the write ends at its first track.
                    WriteStallCase{"twenty_a_second", "20:300", "1", false,
                                   "korvath: Track transfers kept breaking off (PC held up): a written track could "
                                   "not be read back. Not verified: track 1. Tracks from 2 on are not written.",
                                   40}),
    [](const testing::TestParamInfo<WriteStallCase>& info) { return std::string(info.param.name); });

}  // namespace
