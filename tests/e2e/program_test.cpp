// The program as a user runs it: build/korvath on the simulated drive, keys on
// standard input.
#include <gtest/gtest.h>
#include <sys/io.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "drivecode/session.h"
#include "e2e_util.h"
#include "frontend/options.h"
#include "iec/bus.h"
#include "iec/ports.h"
#include "platform/console.h"
#include "platform/simulated/sim_options.h"
#include "sim/disk_surface.h"
#include "sim/machine.h"

namespace {

using e2e::run_korvath;
using testsupport::file_exists;
using testsupport::make_temp_dir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct CopyCase {
    // Becomes the directory name and, through the generator below, the suffix of the test name.
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopiesCc1541Disk : public testing::TestWithParam<CopyCase> {};

TEST_P(CopiesCc1541Disk, ImageEqualsCc1541sOwn)
{
    const std::string dir = make_temp_dir(GetParam().name);
    // One disk in two forms: the simulated drive reads the G64, and the D64 is what the result is
    // measured against. The 7 turns up again in the disk name checked on the screen.
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 7);

    std::vector<std::string> args = {"--sim=" + disk.g64, "--screen-dump=screen.txt"};
    // Options go before the prefix, which stays the last argument.
    for (const auto& o : GetParam().options) args.push_back(o);
    args.push_back("abc");
    // Enter copies one disk and q then quits, so the run leaves one image, numbered 0001.
    const auto r = run_korvath(dir, args, "\nq");

    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(file_exists(dir + "/abc0001.d64")) << r.out << r.err;
    EXPECT_TRUE(e2e::read_bytes(dir + "/abc0001.d64") == e2e::read_bytes(disk.d64));
    EXPECT_TRUE(contains(r.out, "Passed basic parallel port checks."));
    EXPECT_TRUE(contains(r.err, "drive time")) << r.err;

    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    EXPECT_TRUE(contains(screen.text[13], "Disk errors: 0")) << screen.text[13];
    EXPECT_TRUE(contains(screen.text[14], "Successfully saved D64 file.")) << screen.text[14];
    EXPECT_TRUE(contains(screen.text[12], "\"KORVATH 7")) << screen.text[12];
    // The writer leaves every cell it decoded light grey.
    for (int t = 1; t <= 40; ++t) EXPECT_EQ(screen.attr(t + 4, 6), 0x07) << "track " << t;
}

INSTANTIATE_TEST_SUITE_P(Setups, CopiesCc1541Disk,
                         testing::Values(CopyCase{"xe1541", {"--sim-cable=xe"}}, CopyCase{"xa1541", {"--sim-cable=xa"}},
                                         CopyCase{"xm1541", {"--sim-cable=xm"}},
                                         CopyCase{"d1571", {"--sim-drive=1571"}},
                                         CopyCase{"second_port", {"--sim-ports=2", "--sim-port=1"}},
                                         CopyCase{"fast", {"--fast"}},
                                         CopyCase{"fast_d1571", {"--fast", "--sim-drive=1571"}}),
                         [](const testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

TEST(Program, FortyTrackDiskWithEndTrack40)
{
    // Both passes are measured against the same reference image, so they have to agree with each
    // other as well. A failed ASSERT in the first round ends the whole test and leaves --fast
    // untried.
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "--fast" : "normal pass");
        const std::string dir = make_temp_dir("forty");
        const std::string g64 = std::string(KORVATH_TESTDATA_DIR) + "/scan40.g64";
        std::vector<std::string> args = {"--sim=" + g64, "-E40"};
        if (fast) args.push_back("--fast");
        args.push_back("abc");
        const auto r = run_korvath(dir, args, "\nq");
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "* End track set to 40"));
        EXPECT_TRUE(e2e::read_bytes(dir + "/abc0001.d64") ==
                    e2e::read_bytes(std::string(KORVATH_TESTDATA_DIR) + "/scan40.d64"));
    }
}

// Double-sided images on the simulation: a 1541 reads side 0 of a D71, and
// --sim-save keeps both sides of a double-sided disk in a G71; a single-sided
// disk is saved as a G71 (side 1 empty) only under a .g71 name.
TEST(Program, DoubleSidedImagesOnTheSimulation)
{
    const std::string dir = make_temp_dir("double_sided");
    const std::string d71 = e2e::make_cc1541_d71(dir, "two", 11);
    const std::string d64 = e2e::make_cc1541_disk(dir, "one", 12).d64;
    struct Case {
        const char* name;
        std::string image, drive, save, keys;
        // g71 selects the expected file signature, and side1 tells whether the saved side 1 must
        // carry transitions.
        bool g71, side1;
    };
    // The first case alone has Enter among its keys, so the abc0001.d64 read after the loop comes
    // from the D71. The other two quit without a copy and must still write their save file.
    for (const Case& c : {
             Case{"D71 in a 1541", d71, "1541", "a.g64", "\nq", true, true},
             Case{"D64 in a 1571, saved as .g71", d64, "1571", "b.g71", "q", true, false},
             Case{"D64 in a 1571", d64, "1571", "c.g64", "q", false, false},
         }) {
        SCOPED_TRACE(c.name);
        const auto r =
            run_korvath(dir, {"--sim=" + c.image, "--sim-drive=" + c.drive, "--sim-save=" + c.save, "abc"}, c.keys);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto saved = e2e::read_bytes(dir + "/" + c.save);
        std::string error;
        const auto surface = sim::load_disk_image(saved, error);
        // The surface is dereferenced below, so a failed load has to end the test here, with the
        // loader's reason in the message.
        ASSERT_TRUE(surface) << error;
        // The first eight bytes name the format. In the first case a G71 is expected under the
        // name a.g64, so the extension alone does not decide.
        EXPECT_EQ(std::string(saved.begin(), saved.begin() + 8), c.g71 ? "GCR-1571" : "GCR-1541");
        EXPECT_EQ(!surface->track(1, 36).transitions.empty(), c.side1);
        EXPECT_FALSE(surface->track(0, 36).transitions.empty());
    }
    const auto both_sides = e2e::read_bytes(d71);
    // Two sides of 683 * 256 = 174848 bytes each, side 0 first. The size must hold before the
    // first half is cut out by iterator.
    ASSERT_EQ(both_sides.size(), 349696u);
    EXPECT_TRUE(e2e::read_bytes(dir + "/abc0001.d64") ==
                std::vector<uint8_t>(both_sides.begin(), both_sides.begin() + 683 * 256));
}

// A PC that stalls a thousand times a second for 300 µs misses the drive's
// short handshake pulses on the serial bus: the drive cannot be started, and
// the program says so and ends without an image.
TEST(Program, StallingPcFailsToStartTheDriveCleanly)
{
    const std::string dir = make_temp_dir("stalls");
    // The stalls add up to 1000 * 300 µs, or 0.3 s of each second.
    const auto r = run_korvath(dir, {"--sim", "--sim-port-stalls=1000:300", "abc"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 5) << r.err;
    // Either message will do: the test does not fix whether the search for the drive or its
    // start-up fails first.
    EXPECT_TRUE(contains(r.out, "Floppy drive initialization failed") || contains(r.out, "Drive not found!")) << r.out;
    EXPECT_FALSE(file_exists(dir + "/abc0001.d64"));
}

struct BatchCase {
    const char* name;
    std::vector<std::string> args;  // before the prefix
    std::string prefix;
    std::string keys;
    std::vector<std::string> present;
    // Catches a wrong number as well as one pass too many, which a check of the present files
    // alone would miss.
    std::vector<std::string> absent;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class Batch : public testing::TestWithParam<BatchCase> {};

TEST_P(Batch, NamesFollowTheKeys)
{
    const BatchCase c = GetParam();
    const std::string dir = make_temp_dir(c.name);
    std::vector<std::string> args = {"--sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.prefix);
    const auto r = run_korvath(dir, args, c.keys);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const auto& f : c.present) EXPECT_TRUE(file_exists(dir + "/" + f)) << f;
    for (const auto& f : c.absent) EXPECT_FALSE(file_exists(dir + "/" + f)) << f;
    // The search is case-sensitive: "SQq" holds no small s, so that run is not expected to print
    // the skip line.
    if (contains(c.keys, "s")) {
        EXPECT_TRUE(contains(r.out, " ---- 'S'kipping ---- "));
    }
}

// With "s\nq" the skipped disk uses up number 1 and the copy becomes 0002; under -a the skip uses
// up the a half, and the copy becomes 0001b. "SQq" makes two images, since capital S and Q read a
// disk and the small q quits. The prefix "a.b" is cut at its dot. The last case sends no q: the
// end of input must count as quitting, with exit code 0.
INSTANTIATE_TEST_SUITE_P(
    Names, Batch,
    testing::Values(
        BatchCase{"skip_uses_a_number", {}, "abc", "s\nq", {"abc0002.d64"}, {"abc0001.d64"}},
        BatchCase{"ab_naming_skip_a", {"-a"}, "abc", "s\nq", {"abc0001b.d64"}, {"abc0001a.d64"}},
        BatchCase{"counter", {"-c7"}, "abc", "\nq", {"abc0007.d64"}, {"abc0001.d64"}},
        BatchCase{"upper_case_keys_read", {}, "abc", "SQq", {"abc0001.d64", "abc0002.d64"}, {"abc0003.d64"}},
        BatchCase{"prefix_with_dot", {}, "a.b", "\nq", {"a0001.d64"}, {"a.b0001.d64"}},
        BatchCase{"end_of_input_quits", {}, "abc", "\n", {"abc0001.d64"}, {"abc0002.d64"}}),
    [](const testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

TEST(Program, InterruptDuringAPassResetsTheDrive)
{
    const std::string dir = make_temp_dir("sigint");
    testsupport::ProgramRun run;
    run.program = std::string(KORVATH_BINARY_DIR) + "/korvath";
    run.args = {"--sim", "abc"};
    run.directory = dir;
    // The Enter is paired with the message of the port check, so that the program is past its
    // start-up checks when the pass begins and the interrupt follows.
    run.input_steps = {{"Passed basic parallel port checks.", "\n"}};
    run.interrupt_after_input = true;
    const auto r = testsupport::run_program(run);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    // The position is kept because the next search starts from it: a reset announced before the
    // exit message would not satisfy the test.
    const auto at = r.out.find("\nExit requested by user. ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nResetting drive... ", at), std::string::npos) << r.out;
    EXPECT_TRUE(contains(r.err, "korvath: Exit requested by user.\n")) << r.err;
    EXPECT_FALSE(file_exists(dir + "/abc0001.d64"));
}

TEST(Program, ImageThatCannotBeCreatedEndsWithCode2AfterTheExitHandler)
{
    const std::string dir = make_temp_dir("nocreate");
    // The new directory holds no subdirectory q, so q/a0001.d64 cannot be created. The screen dump
    // must be written even though the program ends with an error.
    const auto r = run_korvath(dir, {"--sim", "--screen-dump=screen.txt", "q/a"}, "\n\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.out, "Resetting drive... "));
    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    // The failure appears in the same row that otherwise reports the saved D64 file.
    EXPECT_TRUE(contains(screen.text[14], "Couldn't create output file q/a0001.d64.")) << screen.text[14];
}

TEST(Program, NoDriveEndsWithCode5AndLeavesTheBusAlone)
{
    const std::string dir = make_temp_dir("nodrive");
    const auto r = run_korvath(dir, {"--sim", "--sim-no-drive", "abc"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_TRUE(contains(r.out, "Drive not found!"));
    // Exit code 5 also stands for a failed start-up, where a reset is announced. Here no drive was
    // found, so there must be no reset.
    EXPECT_FALSE(contains(r.out, "Resetting drive"));
}

TEST(Program, StuckDataLineFailsEveryPort)
{
    const std::string dir = make_temp_dir("stuck");
    const auto r = run_korvath(dir, {"--sim", "--sim-ports=2", "--sim-stuck-data=3", "abc"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_TRUE(contains(r.out, "Port 0: 0378  no")) << r.out;
    // The single fault has to show on both ports, which leaves the program none to fall back on.
    EXPECT_TRUE(contains(r.out, "Port 1: 0278  no")) << r.out;
    EXPECT_TRUE(contains(r.out, "Floppy drive initialization failed"));
    EXPECT_FALSE(contains(r.out, "Check cabling"));
    EXPECT_TRUE(contains(r.out, "Resetting drive... "));
}

TEST(Program, DiskRemovedDuringAPassStillEndsThePass)
{
    const std::string dir = make_temp_dir("removed");
    const auto r = run_korvath(dir, {"--sim", "--sim-remove-disk=20", "--screen-dump=screen.txt", "abc"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto image = e2e::read_bytes(dir + "/abc0001.d64");
    EXPECT_EQ(image.size(), 175531u);  // with error bytes: the later tracks are gone
    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    EXPECT_TRUE(contains(screen.text[14], "Successfully saved D64 file.")) << screen.text[14];
    // Searching backwards from position 0 is a starts-with test: the result is 0 if the row begins
    // with the text and npos if not.
    EXPECT_EQ(screen.text[18].rfind("Resetting drive...", 0), 0u) << screen.text[18];  // below the frame
    // The tracks read without the disk count: the total is the image's error map.
    const int marked_bad =
        static_cast<int>(std::count_if(image.begin() + 174848, image.end(), [](uint8_t e) { return e != 1; }));
    // With no bad sector the comparison below would hold for a total of 0 and say nothing about
    // the removed disk.
    EXPECT_GT(marked_bad, 0);
    // The space at the end closes the number: without it an expected 12 would also match a
    // displayed 123.
    EXPECT_TRUE(contains(screen.text[13], "Disk errors: " + std::to_string(marked_bad) + " ")) << screen.text[13];
}

TEST(Program, NoisyDataLines)
{
    // Rare flips are absorbed by the stream's debounce; frequent ones fail the link test.
    const std::string dir = make_temp_dir("noisy");
    auto r = run_korvath(dir, {"--sim", "--sim-noisy-data=0.0001", "abc"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(e2e::read_bytes(dir + "/abc0001.d64") == sim::demo_disk_d64());

    // Twenty times the rate of the first run, which still had to give an image equal to the demo
    // disk byte for byte.
    r = run_korvath(dir, {"--sim", "--sim-noisy-data=0.002", "abc"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_TRUE(contains(r.out, "Port 0: 0378  no")) << r.out;
    EXPECT_TRUE(contains(r.out, "Floppy drive initialization failed"));
    // The first run left abc0001.d64 in this directory, so another image would show up under the
    // next number.
    EXPECT_FALSE(file_exists(dir + "/abc0002.d64"));
}

}  // namespace

namespace {

// Virtual time at which the program's 36th link-test pass has ended: the same
// accesses as the start-up sequence, made in this process.
double end_of_link_pass(int passes)
{
    platform::install_console(platform::make_memory_console(false));
    sim::MachineConfig config;
    // The set-up has to behave like a plain --sim run, or the time measured here would not fit the
    // program's own run.
    config.disk = sim::make_demo_disk();
    auto machine = std::make_unique<sim::SimMachine>(config);
    // The plain pointer is taken before install() receives the ownership. The clock is read
    // through it at the end, so the machine has to stay installed until then.
    sim::SimMachine* m = machine.get();
    platform::install(std::move(machine));
    iec::Bus bus;
    drivecode::Session drive(bus);
    iec::calibrate(bus);
    // Any failed step gives -1, which the caller tells from a real time by asking for a value
    // above 0.
    if (!iec::detect_ports(bus) || !drivecode::init_floppy(drive, 8)) return -1;
    for (int i = 0; i < passes; ++i)
        if (!drivecode::verify_floppy(drive)) return -1;
    // This is virtual time, not wall time: the same accesses take equally long in each process,
    // which lets the caller aim a fault at a moment in the program's run.
    return m->seconds();
}

TEST(Program, ExtendedLinkTestThatFailsAtPass37)
{
    const double t36 = end_of_link_pass(36);
    ASSERT_GT(t36, 0);
    char stuck[64];
    std::snprintf(stuck, sizeof stuck, "--sim-stuck-data=0@%.6f", t36 + 0.05);

    const std::string dir = make_temp_dir("linktest");
    const auto r = run_korvath(dir, {"--sim", stuck, "-t", "abc"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_TRUE(contains(r.out, "* Extended parallel port testing"));
    const auto start = r.out.find("Performing extended parallel port test\n");
    const auto failure = r.out.find("Parallel port failed extended testing.  Check wiring and sheilding.\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(failure, std::string::npos);
    // Both positions were asserted above, since substr() throws if start is npos. The cut ends
    // before the failure message because that has full stops of its own, which would spoil the
    // count of one dot for each good pass.
    const std::string between = r.out.substr(start, failure - start);
    EXPECT_EQ(std::count(between.begin(), between.end(), '.'), 36) << between;
    EXPECT_TRUE(contains(between, "diff: "));
    // Searching from the failure message on proves the order: first the failed test, then the
    // reset.
    EXPECT_NE(r.out.find("Resetting drive... ", failure), std::string::npos);
    EXPECT_FALSE(file_exists(dir + "/abc0001.d64"));
}

}  // namespace

namespace {

TEST(Program, WithoutPortAccessTheHardwareBackendRefusesCleanly)
{
    // A grant here means that korvath, started with the same rights, could get one too and would
    // go on to real hardware. In that case the access is given back and the test is skipped.
    if (ioperm(0x340, 1, 1) == 0) {
        ioperm(0x340, 1, 0);
        GTEST_SKIP() << "this machine grants port access";
    }
    const std::string dir = make_temp_dir("noports");
    // No --sim among the arguments, so the hardware backend is used.
    const auto r = run_korvath(dir, {"abc"}, "\nq");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "no access to the parallel port's I/O registers")) << r.err;
    // The refusal has to come before any port is scanned, and no reset may follow it.
    EXPECT_FALSE(contains(r.out, "Scanning ports"));
    EXPECT_FALSE(contains(r.out, "Resetting drive"));
}

}  // namespace

namespace {

TEST(Options, EveryOptionOfTheSimulationIsKnownToTheCommandLine)
{
    // The check runs one way: an option in the simulation's help that the table lacks fails, but
    // an extra entry in the table goes unnoticed.
    for (const std::string& line : platform_sim::sim_option_help()) {
        const auto start = line.find("--");
        ASSERT_NE(start, std::string::npos) << line;
        // The name ends at "=", "[" or a space. For a line that begins with "--sim-cable=", start
        // is 0 and end is 11, so substr(2, 9) gives sim-cable. Without such a character end is
        // npos, and substr() cuts the huge length down to the rest of the line.
        const auto end = line.find_first_of("=[ ", start);
        const std::string name = line.substr(start + 2, end - start - 2);
        // Kept in a local so that begin() and end() below belong to the same object.
        const auto table = frontend::long_option_table();
        EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const frontend::LongOptionInfo& o) {
            return name == o.name;
        })) << name;
    }
}

}  // namespace
