// What a run leaves and says when something goes wrong: no image replaced or
// half written, every failure on standard error in a scripted run, an exit
// code that tells, and a report whatever bytes the disk and the command line hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/free_name.h"
#include "common/types.h"
#include "e2e_util.h"
#include "sim/d64_encoder.h"
#include "sim/disk_surface.h"

namespace {

using e2e::read_bytes;
using e2e::run_korvath;
using testsupport::file_exists;
using testsupport::make_temp_dir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string TESTDATA = KORVATH_TESTDATA_DIR;
const std::string KORVATH = std::string(KORVATH_BINARY_DIR) + "/korvath";

// Sectors of tracks 1-35 that the image marks bad (0 without error bytes).
int marked_bad(const std::vector<uint8_t>& image)
{
    if (image.size() != 683u * 257u) return 0;
    return static_cast<int>(
        std::count_if(image.begin() + 683 * 256, image.end(), [](uint8_t e) { return e != korvath::SEC_OK; }));
}

// The number behind "Disk errors: " on the screen dump.
int disk_errors(const e2e::ScreenDump& screen)
{
    const std::string& row = screen.text[13];
    const auto at = row.find("Disk errors: ");
    if (at == std::string::npos) return -1;
    return std::atoi(row.c_str() + at + 13);
}

// A bash script in `dir` that runs the program, two disks' keys on its input.
testsupport::ProgramResult run_script(const std::string& dir, const std::string& script)
{
    testsupport::ProgramRun run;
    run.program = "/bin/bash";
    run.args = {"-c", script};
    run.input = "\n\nq";
    run.directory = dir;
    return testsupport::run_program(run);
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Outcomes, ReportHoldsEveryByteOfTheIdAndTheArguments)
{
    // The demo disk with the disk ID $B0 $A3; an argument after the prefix
    // holds bytes above $7F, a backslash and a control byte.
    const std::string dir = make_temp_dir("report-bytes");
    std::vector<uint8_t> d64 = sim::demo_disk_d64();
    const std::size_t bam = 256 * sim::d64_block_index(18, 0);
    d64[bam + 0xA2] = 0xB0;
    d64[bam + 0xA3] = 0xA3;
    e2e::write_bytes(dir + "/id.d64", d64);
    const auto r = run_korvath(dir, {"--sim=id.d64", "--report", "abc", "\xFF\\\x01"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto report = nlohmann::json::parse(testsupport::read_file(dir + "/abc0001.json"));
    EXPECT_EQ(report["disk_id_hex"], nlohmann::json({0xB0, 0xA3}));
    EXPECT_EQ(report["disk_id"], "\\xB0\\xA3");
    EXPECT_EQ(report["arguments"].back(), "\\xFF\\x5C\\x01");
    EXPECT_EQ(report["arguments_hex"].back(), nlohmann::json({0xFF, 0x5C, 0x01}));
    EXPECT_TRUE(contains(report["disk_name_line"].get<std::string>(), "\"KORVATH DEMO    \""));
    EXPECT_EQ(report["disk_name_line_hex"].size(), 24u);
    EXPECT_TRUE(read_bytes(dir + "/abc0001.d64") == d64);
}

TEST(Outcomes, ExistingImagesAreNeverReplacedSilently)
{
    const std::string dir = make_temp_dir("no-replace");
    auto r = run_korvath(dir, {"--sim", "abc"}, "\nq");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto demo = read_bytes(dir + "/abc0001.d64");
    ASSERT_TRUE(demo == sim::demo_disk_d64());
    e2e::write_bytes(dir + "/abc0002.json", {'{', '}'});  // a report alone takes its number too

    // A second batch with the same prefix: the counter passes over 0001 and 0002.
    const std::string scan35 = "--sim=" + TESTDATA + "/scan35.g64";
    r = run_korvath(dir, {scan35, "--screen-dump=screen.txt", "abc"}, "\nq");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_bytes(dir + "/abc0001.d64") == demo);
    EXPECT_EQ(testsupport::read_file(dir + "/abc0002.json"), "{}");
    EXPECT_FALSE(file_exists(dir + "/abc0002.d64"));
    EXPECT_TRUE(read_bytes(dir + "/abc0003.d64") == read_bytes(TESTDATA + "/scan35.d64"));
    EXPECT_TRUE(contains(e2e::read_screen_dump(dir + "/screen.txt").text[10], "abc0004.d64"));

    // AB naming needs both sides free: 0001a is taken, so the pair is 0002.
    e2e::write_bytes(dir + "/ab0001a.g64", {1});
    r = run_korvath(dir, {"--sim", "-a", "ab"}, "s\nq");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(file_exists(dir + "/ab0002b.d64"));
    EXPECT_FALSE(file_exists(dir + "/ab0001b.d64"));

    // --overwrite restores replacing.
    r = run_korvath(dir, {scan35, "--overwrite", "abc"}, "\nq");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_bytes(dir + "/abc0001.d64") == read_bytes(TESTDATA + "/scan35.d64"));
}

// A file size limit (bash counts KiB) makes every write beyond 100 KiB fail, as a full disk does.
TEST(Outcomes, ImageThatCannotBeWrittenCompletelyEndsWithCode2AndLeavesNothing)
{
    const std::string dir = make_temp_dir("full");
    const auto r = run_script(dir, "trap '' XFSZ; ulimit -f 100; exec '" + KORVATH + "' --sim --g64 --report abc");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "korvath: Cannot write d64 data. (abc0001.d64: write failed: File too large)"))
        << r.err;
    EXPECT_TRUE(contains(r.out, "Resetting drive... "));
    EXPECT_TRUE(entries(dir).empty());  // no image, no temporary, no file beside it
}

TEST(Outcomes, FailuresAndExitsReachStandardError)
{
    const std::string dir = make_temp_dir("stderr");
    auto r = run_korvath(dir, {"--sim", "q/a"}, "\nq");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "korvath: Couldn't create output file q/a0001.d64. (cannot be created: No such file"))
        << r.err;

    r = run_korvath(dir, {"--sim", "--sim-no-drive", "abc"}, "\nq");
    EXPECT_EQ(r.exit_code, 5);
    r = run_korvath(dir, {"--sim", "--sim-stuck-data=3", "abc"}, "\nq");
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_TRUE(contains(r.err, "korvath: Floppy drive initialization failed")) << r.err;
}

TEST(Outcomes, DiskWithoutDirectoryLeavesNoImageAndSaysSo)
{
    const std::string dir = make_temp_dir("no-directory");
    std::vector<uint8_t> d64 = sim::demo_disk_d64();
    d64.resize(683 * 257, korvath::SEC_OK);
    d64[683u * 256u + sim::d64_block_index(18, 0)] = korvath::SEC_NO_HEADER;
    e2e::write_bytes(dir + "/nodir.d64", d64);
    const auto r = run_korvath(dir, {"--sim=nodir.d64", "--screen-dump=screen.txt", "abc"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(file_exists(dir + "/abc0001.d64"));
    EXPECT_TRUE(contains(r.err, "korvath: Cannot find directory sector. No image written. (abc0001.d64)")) << r.err;
    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    EXPECT_TRUE(contains(screen.text[14], "Cannot find directory sector. No image written.")) << screen.text[14];
}

TEST(Outcomes, StartTrackAfterTheDirectoryGivesTheTracksRead)
{
    const std::string dir = make_temp_dir("late-start");
    const auto r = run_korvath(dir, {"--sim", "--screen-dump=screen.txt", "-S20", "abc"}, "\nq");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto image = read_bytes(dir + "/abc0001.d64");
    ASSERT_EQ(image.size(), 683u * 257u);
    const auto demo = sim::demo_disk_d64();
    const auto from = static_cast<std::ptrdiff_t>(256 * sim::d64_block_index(20, 0));
    EXPECT_TRUE(std::equal(image.begin() + from, image.begin() + 683 * 256, demo.begin() + from));
    // Tracks 1-19 were not read: every one of their sectors is bad, and counted.
    EXPECT_EQ(marked_bad(image), static_cast<int>(sim::d64_block_index(20, 0)));
    EXPECT_EQ(disk_errors(e2e::read_screen_dump(dir + "/screen.txt")), marked_bad(image));
}

TEST(Outcomes, OptionsWithoutValuesAndCountersRefuseWhatTheyCannotDo)
{
    const std::string dir = make_temp_dir("options");
    for (const char* option : {"--help=1", "--g64=1", "--report=x", "--overwrite=yes"}) {
        const auto r = run_korvath(dir, {"--sim", option, "abc"}, "q");
        EXPECT_EQ(r.exit_code, 1) << option;
        EXPECT_TRUE(contains(r.err, "takes no value")) << option << r.err;
    }
    auto r = run_korvath(dir, {"--sim", "-c-5", "abc"}, "q");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "the disk counter must be 0 or more")) << r.err;

    // The largest number is given once; then the batch ends before the counter overflows.
    r = run_korvath(dir, {"--sim", "-c2147483647", "--screen-dump=screen.txt", "abc"}, "s\n");
    EXPECT_EQ(r.exit_code, 2) << r.err;
    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    EXPECT_TRUE(contains(screen.text[10], "abc2147483647.d64")) << screen.text[10];
    EXPECT_TRUE(contains(screen.text[14], korvath::COUNTER_EXHAUSTED_MESSAGE)) << screen.text[14];
    EXPECT_TRUE(contains(r.err, korvath::COUNTER_EXHAUSTED_MESSAGE)) << r.err;
    EXPECT_TRUE(contains(r.out, "Resetting drive... "));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"screen.txt"});
}

TEST(Outcomes, ClosedOutputPipeEndsWithCode3AfterTheDriveIsReset)
{
    const std::string dir = make_temp_dir("sigpipe");
    const auto r = run_script(dir, "'" + KORVATH +
                                       "' --sim --screen-dump=screen.txt abc | true; echo status ${PIPESTATUS[0]} >&2");
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(contains(r.err, "status 3")) << r.err;
    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    EXPECT_EQ(screen.text[18].rfind("Resetting drive...", 0), 0u) << screen.text[18];  // below the frame
}

// The drive goes dead during the pass (a 1541 at 15 s of virtual time, the
// start-up takes about 5): within the bound the bus gives a silent drive the
// pass ends, says why, leaves no image and exits with 5; the fast pass too.
TEST(Outcomes, DriveDeadDuringAPassLeavesNoImage)
{
    for (const char* pass : {"--sim", "--fast"}) {
        SCOPED_TRACE(pass);
        const std::string dir = make_temp_dir("hang");
        const auto r = run_korvath(dir, {"--sim", pass, "--sim-hang=15", "--screen-dump=screen.txt", "abc"}, "\nq");
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 5) << r.err;
        EXPECT_TRUE(contains(r.err, "The drive stopped answering. No image written.")) << r.err;
        const double seconds = e2e::pass_seconds(r.err, "disk pass for abc0001.d64 ended the run after ");
        EXPECT_GT(seconds, 0.0) << r.err;
        EXPECT_LT(seconds, 15.0 + 2 * 5 + 2) << r.err;  // five exchanges of 2 s find it dead
        const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
        EXPECT_TRUE(contains(screen.text[14], "The drive stopped answering.")) << screen.text[14];
        EXPECT_EQ(entries(dir), std::vector<std::string>{"screen.txt"});
    }
}

}  // namespace
