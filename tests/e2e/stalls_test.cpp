// The whole program on a PC that is held up now and then (another task, an
// interrupt), on the simulated drive's realistic defaults: a start-up step that
// a stall broke is made again, a broken track stream is streamed again, and
// either the copy is exact or the run ends with its reason, exit status 5 and
// no image, within a bounded drive time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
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

}  // namespace
