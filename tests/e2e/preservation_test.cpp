// The G64 and the JSON report beside the image.
#include <gtest/gtest.h>

#include <ostream>

#include <nlohmann/json.hpp>

#include "e2e_util.h"
#include "sim/d64_encoder.h"
#include "sim/disk_surface.h"

namespace {

using e2e::read_bytes;
using e2e::run_korvath;
using testsupport::make_temp_dir;

// The demo disk with a few faults written as error bytes.
std::vector<uint8_t> fault_d64()
{
    std::vector<uint8_t> d64 = sim::demo_disk_d64();
    // The error map holds one byte per sector behind the 683 * 256 = 174848 data bytes, and 1
    // stands for a good sector. Filling it with 1 leaves 1 + 1 + 21 + 1 = 24 faulty sectors after
    // the lines below, the total that the report test expects.
    d64.resize(174848 + 683, 1);
    // The index runs on over the whole disk: tracks 1 to 17 have 21 sectors and the next ones 19,
    // so track 20, sector 3 is 17 * 21 + 2 * 19 + 3 = 398.
    d64[174848 + sim::d64_block_index(20, 3)] = 5;                                // data checksum
    d64[174848 + sim::d64_block_index(5, 0)] = 9;                                 // header checksum
    for (int s = 0; s < 21; ++s) d64[174848 + sim::d64_block_index(12, s)] = 11;  // foreign ID
    d64[174848 + sim::d64_block_index(30, 2)] = 4;                                // no data block
    return d64;
}

struct RoundTripCase {
    const char* name;
    bool faults;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class G64RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(G64RoundTrip, TheG64GivesTheSameImageAgain)
{
    const std::string dir = make_temp_dir(GetParam().name);
    std::vector<std::string> source = {"--sim"};
    if (GetParam().faults) {
        e2e::write_bytes(dir + "/fault.d64", fault_d64());
        source = {"--sim=fault.d64"};
    }

    auto args = source;
    args.insert(args.end(), {"--g64", "--report", "--screen-dump=with.txt", "abc"});
    auto r = run_korvath(dir, args, "\nq");
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto image = read_bytes(dir + "/abc0001.d64");
    // Faults lengthen the image by the error map: 174848 + 683 = 175531 bytes.
    ASSERT_EQ(image.size(), GetParam().faults ? 175531u : 174848u);
    ASSERT_TRUE(testsupport::file_exists(dir + "/abc0001.g64"));

    // The options change neither the image nor the screen.
    const std::string plain = make_temp_dir(std::string(GetParam().name) + "-plain");
    if (GetParam().faults) e2e::write_bytes(plain + "/fault.d64", fault_d64());
    // Starting from the source again drops --g64 and --report, and the separate directory keeps
    // the first run's files out of the checks below.
    args = source;
    args.insert(args.end(), {"--screen-dump=without.txt", "abc"});
    r = run_korvath(plain, args, "\nq");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(read_bytes(plain + "/abc0001.d64") == image);
    EXPECT_FALSE(testsupport::file_exists(plain + "/abc0001.g64"));
    EXPECT_TRUE(testsupport::read_file(dir + "/with.txt") == testsupport::read_file(plain + "/without.txt"));

    // Read again from the G64, and convert it offline.
    r = run_korvath(dir, {"--sim=abc0001.g64", "xyz"}, "\nq");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // For the faulty disk this compares the error map too, so each fault has to survive being
    // stored in the G64.
    EXPECT_TRUE(read_bytes(dir + "/xyz0001.d64") == image);

    const auto c = e2e::run_convert(dir, "abc0001.g64", "converted.d64");
    EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
    EXPECT_TRUE(read_bytes(dir + "/converted.d64") == image);
}

// The generator makes the case name part of the test name, where gtest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Disks, G64RoundTrip,
                         testing::Values(RoundTripCase{"clean", false}, RoundTripCase{"faults", true}),
                         [](const testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.name); });

TEST(Report, DescribesEveryTrackRead)
{
    const std::string dir = make_temp_dir("report");
    e2e::write_bytes(dir + "/fault.d64", fault_d64());
    const auto r = run_korvath(dir, {"--sim=fault.d64", "--report", "abc"}, "\nq");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto report = nlohmann::json::parse(testsupport::read_file(dir + "/abc0001.json"));

    // This literal has to change together with the version that the program reports.
    EXPECT_EQ(report["version"], "0.5.4");
    EXPECT_EQ(report["arguments"].back(), "abc");
    // The name is padded with spaces to 16 characters between the quotes.
    EXPECT_EQ(report["disk_name_line"], "\"KORVATH DEMO    \" KV 2A");
    EXPECT_EQ(report["disk_id"], "KV");
    EXPECT_GT(report["drive_time_seconds"].get<double>(), 1.0);

    const auto& tracks = report["tracks"];
    // Stops here on a short list, because the lookup below indexes the constant array without a
    // range check.
    ASSERT_EQ(tracks.size(), 35u);
    int counted = 0;
    for (const auto& t : tracks) {
        const int track = t["track"];
        EXPECT_EQ(t["halftrack"], 2 * track);
        EXPECT_EQ(t["density"]["code"], sim::d64_standard_density(track)) << track;
        EXPECT_EQ(t["sector_status"].size(), static_cast<std::size_t>(sim::d64_sectors(track)));
        counted += t["errors_counted"].get<int>();
    }
    // Entry n - 1 belongs to track n, which relies on the list ascending from track 1 without
    // gaps.
    auto track = [&](int n) { return tracks[static_cast<std::size_t>(n - 1)]; };
    EXPECT_EQ(track(1)["attempts"], 1);
    EXPECT_EQ(track(1)["colour"], "green");
    EXPECT_EQ(track(20)["attempts"], 10);
    EXPECT_EQ(track(20)["colour"], "red");
    EXPECT_EQ(track(20)["sector_status"][3], 5);
    EXPECT_EQ(track(5)["sector_status"][0], 9);
    EXPECT_EQ(track(30)["sector_status"][2], 4);
    // A track with a foreign ID in every sector ends after 3 attempts, while the one bad checksum
    // on track 20 takes 10.
    EXPECT_EQ(track(12)["attempts"], 3);
    EXPECT_EQ(track(12)["bad_sectors"], 21);
    EXPECT_EQ(track(12)["sector_status"][0], 11);
    // The sum over the tracks and the report's own total must both match the faults written by
    // fault_d64().
    EXPECT_EQ(counted, 24);
    EXPECT_EQ(report["totals"]["disk_errors"], 24);
    const int length = track(1)["extracted_length"];
    EXPECT_GE(length, 7616 - 150);
    EXPECT_LE(length, 7770 + 150);
}

}  // namespace
