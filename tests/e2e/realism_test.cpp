// The whole program against a simulated drive as imperfect as a real one: every
// test disk copied exactly on the default drive and on a worn one; where reading
// is marginal it shows as retries and bad sectors, never as wrong data reported
// good; and each imperfection shown to have its effect.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "common/settings.h"
#include "common/types.h"
#include "drivecode/commands.h"
#include "drivecode/session.h"
#include "e2e_util.h"
#include "gcr/gcr.h"
#include "iec/bus.h"
#include "iec/cbm.h"
#include "iec/ports.h"
#include "iec/track_stream.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "reading/read.h"
#include "sim/d64_encoder.h"
#include "sim/disk_faults.h"
#include "sim/firmware.h"
#include "sim/machine.h"

namespace {

using e2e::read_bytes;
using e2e::run_korvath;
using testsupport::make_temp_dir;

constexpr std::size_t D64_35 = 174848;
const std::string TESTDATA = KORVATH_TESTDATA_DIR;

// --- whole disks, the program as a user runs it ----------------------------------

// What to put in the drive and the D64 that the copy must equal, made in `dir`.
struct Disk {
    std::string image;  // "" for the built-in demo disk
    std::string reference;
};

struct DiskCase {
    const char* name;
    std::function<Disk(const std::string& dir)> make;
    std::vector<std::string> options;
};

struct DriveCase {
    const char* name;
    std::vector<std::string> options;
};

const DiskCase DISKS[] = {
    {"demo",
     [](const std::string& dir) {
         e2e::write_bytes(dir + "/demo.d64", sim::demo_disk_d64());
         return Disk{"", dir + "/demo.d64"};
     },
     {}},
    {"cc1541_g64",
     [](const std::string& dir) {
         const auto d = e2e::make_cc1541_disk(dir, "disk", 11);
         return Disk{d.g64, d.d64};
     },
     {}},
    {"cc1541_d64",
     [](const std::string& dir) {
         const auto d = e2e::make_cc1541_disk(dir, "disk", 12);
         return Disk{d.d64, d.d64};
     },
     {}},
    {"scan35_g64",
     [](const std::string&) {
         return Disk{TESTDATA + "/scan35.g64", TESTDATA + "/scan35.d64"};
     },
     {}},
    {"scan35_d64",
     [](const std::string&) {
         return Disk{TESTDATA + "/scan35.d64", TESTDATA + "/scan35.d64"};
     },
     {}},
    {"skew_g64",
     [](const std::string&) {
         return Disk{TESTDATA + "/skew.g64", TESTDATA + "/skew.d64"};
     },
     {}},
    {"scan40_g64",
     [](const std::string&) {
         return Disk{TESTDATA + "/scan40.g64", TESTDATA + "/scan40.d64"};
     },
     {"-E40"}},
    // Tracks written denser than the standard: the image's own content, as the
    // program's decoder reads it without a drive.
    {"hlstest_g64",
     [](const std::string& dir) {
         const std::string out = dir + "/hlstest.d64";
         const std::string cmd = std::string(KORVATH_BINARY_DIR) + "/korvath-convert '" + TESTDATA + "/hlstest.g64' '" +
                                 out + "' >/dev/null 2>&1";
         if (std::system(cmd.c_str()) != 0) throw std::runtime_error("korvath-convert failed");
         return Disk{TESTDATA + "/hlstest.g64", out};
     },
     {}},
};

const DriveCase DRIVES[] = {
    {"default", {}},
    {"worn", {"--sim-jitter=150", "--sim-wow=1", "--sim-rpm=303"}},
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

struct CopyRun {
    testsupport::ProgramResult result;
    std::vector<uint8_t> image;
    int disk_errors = -1;  // the screen's "Disk errors: " field
    std::string drive_time;
};

CopyRun copy(const std::string& dir, const std::string& image, const std::vector<std::string>& options)
{
    std::vector<std::string> args = {image.empty() ? "--sim" : "--sim=" + image, "--screen-dump=screen.txt"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("abc");
    CopyRun r;
    r.result = run_korvath(dir, args, "\nq");
    r.image = read_bytes(dir + "/abc0001.d64");
    if (testsupport::file_exists(dir + "/screen.txt")) {
        const std::string line = e2e::read_screen_dump(dir + "/screen.txt").text[13];
        const auto at = line.find("Disk errors: ");
        if (at != std::string::npos) r.disk_errors = std::atoi(line.c_str() + at + 13);
    }
    const auto took = r.result.err.find(" took ");
    if (took != std::string::npos)
        r.drive_time = r.result.err.substr(took + 6, r.result.err.find(" s ", took) - took - 6);
    return r;
}

class RealisticDrives : public testing::TestWithParam<std::tuple<DiskCase, DriveCase>> {};

TEST_P(RealisticDrives, CopyEqualsTheDisk)
{
    const auto& [disk_case, drive] = GetParam();
    const std::string dir = make_temp_dir(std::string(disk_case.name) + "_" + drive.name);
    const Disk disk = disk_case.make(dir);
    std::vector<std::string> options = disk_case.options;
    options.insert(options.end(), drive.options.begin(), drive.options.end());
    const CopyRun r = copy(dir, disk.image, options);
    ASSERT_FALSE(r.result.timed_out);
    EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
    EXPECT_TRUE(r.image == read_bytes(disk.reference)) << "korvath in " << dir;
    EXPECT_EQ(r.disk_errors, 0);
    std::printf("[ table ] %-12s %-8s pass of %s s drive time\n", disk_case.name, drive.name, r.drive_time.c_str());
}

INSTANTIATE_TEST_SUITE_P(TestDisks, RealisticDrives,
                         testing::Combine(testing::ValuesIn(DISKS), testing::ValuesIn(DRIVES)),
                         [](const testing::TestParamInfo<std::tuple<DiskCase, DriveCase>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// A drive far beyond wear: the pass reports read errors, and what it reports
// good is right. With 1.5 µs of jitter not even the directory reads: no image is
// written. An extreme speed wobble overruns the stream
// loop's 2 cycles of slack at density 3 (tracks 1-17) where the disk turns
// fastest: those tracks keep bad sectors after their retries.
// NB: a byte lost from a block of one repeated byte (an unused, zero-filled
// sector) shifts a periodic GCR pattern: it decodes as another block of one
// repeated byte whose XOR checksum still matches half the time. No checksum can
// tell; such a sector may show as good.
TEST(RealisticDrives, HopelessDrivesGiveReadErrorsNeverWrongData)
{
    const std::vector<uint8_t> demo = sim::demo_disk_d64();
    {
        const std::string dir = make_temp_dir("jitter_1500ns");
        const CopyRun r = copy(dir, "", {"--sim-jitter=1500"});
        ASSERT_FALSE(r.result.timed_out);
        EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
        EXPECT_TRUE(r.image.empty());
        EXPECT_NE(e2e::read_screen_dump(dir + "/screen.txt").text[14].find("Cannot find directory sector."),
                  std::string::npos);
    }
    const std::string dir = make_temp_dir("wow_9_percent");
    const CopyRun r = copy(dir, "", {"--sim-wow=9"});
    ASSERT_FALSE(r.result.timed_out);
    EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
    EXPECT_GT(r.disk_errors, 0);
    ASSERT_EQ(r.image.size(), D64_35 + 683) << "error bytes";
    int good = 0, uniform_good = 0;
    for (int t = 1; t <= 35; ++t) {
        int bad = 0;
        for (int s = 0; s < sim::d64_sectors(t); ++s) {
            const std::size_t b = sim::d64_block_index(t, s);
            if (r.image[D64_35 + b] != korvath::SEC_OK) {
                ++bad;
                continue;
            }
            ++good;
            const auto want = demo.begin() + static_cast<long>(b * 256);
            const bool uniform = std::all_of(want, want + 256, [&](uint8_t v) { return v == *want; });
            const bool right = std::equal(want, want + 256, r.image.begin() + static_cast<long>(b * 256));
            if (uniform && !right)
                ++uniform_good;
            else
                EXPECT_TRUE(right) << "track " << t << " sector " << s << " reported good";
        }
        if (t <= 17) {
            EXPECT_GT(bad, 0) << "track " << t;
        }
    }
    std::printf("[ table ] speed wobble 9 %%: %d of 683 sectors good, %d of them a shifted repeated byte\n", good,
                uniform_good);
}

// The same seed, the same run: a second pass with it takes the same drive time
// to the microsecond and gives the same image.
TEST(RealisticDrives, SameSeedSameRun)
{
    std::vector<std::string> err;
    std::vector<std::vector<uint8_t>> images;
    for (const char* seed : {"--sim-seed=5", "--sim-seed=5"}) {
        const std::string dir = make_temp_dir("seed");
        const CopyRun r = copy(dir, "", {seed, "--sim-jitter=200"});
        ASSERT_EQ(r.result.exit_code, 0) << r.result.err;
        err.push_back(r.result.err);
        images.push_back(r.image);
    }
    EXPECT_EQ(err[0], err[1]);
    EXPECT_EQ(images[0], images[1]);
}

// --- one imperfection at a time, in this process ---------------------------------

sim::Realism ideal_but(void (*set)(sim::Realism&))
{
    sim::Realism r = sim::Realism::ideal();
    set(r);
    return r;
}

// The program started on a simulated drive (calibration, detection, start-up
// with the drive program running), for reads by drive command.
class StartedDrive {
public:
    explicit StartedDrive(const sim::Realism& realism, std::shared_ptr<sim::DiskSurface> disk = sim::make_demo_disk())
    {
        platform::install_console(platform::make_memory_console(false));
        sim::MachineConfig config;
        config.disk = std::move(disk);
        config.realism = realism;
        auto machine = std::make_unique<sim::SimMachine>(config);
        machine_ = machine.get();
        platform::install(std::move(machine));
        iec::calibrate(bus_);
        const double before = machine_->seconds();
        started_ = iec::detect_ports(bus_) && drivecode::init_floppy(session_, 8);
        startup_seconds_ = machine_->seconds() - before;
        const sim::DiskId id = sim::d64_disk_id(sim::demo_disk_d64());
        diskid_[0] = id.first;
        diskid_[1] = id.second;
        diskid_[2] = 0;
    }
    StartedDrive(const StartedDrive&) = delete;
    StartedDrive& operator=(const StartedDrive&) = delete;
    bool started() const { return started_; }
    double startup_seconds() const { return startup_seconds_; }
    sim::SimMachine& machine() { return *machine_; }
    // The program's motor-on, with its wait.
    void motor_on() { drivecode::motor_on(bus_); }

    // Motor and LED on, as the program does it but without its wait.
    void motor_on_at_once()
    {
        drivecode::send_drel_cmd(bus_, drivecode::DCMD_SET_CONTROL);
        iec::cbm_parallel_burst_write(bus_, 0xF3);
        iec::cbm_parallel_burst_write(bus_, 0x0C);
        iec::cbm_parallel_burst_read(bus_);
    }
    uint8_t check_sync(int halftrack, int density)
    {
        drivecode::step_to_halftrack(bus_, halftrack);
        drivecode::set_density(bus_, static_cast<unsigned char>(density));
        drivecode::send_drel_cmd(bus_, drivecode::DCMD_CHECK_SYNC);
        return static_cast<uint8_t>(iec::cbm_parallel_burst_read(bus_));
    }
    // One read of `halftrack` after its sync at bit rate `density`, judged as
    // the pass judges a read of a track of zone `zone`: its bad sectors, or -1
    // when it holds no revolution of a formatted track.
    int bad_sectors(int halftrack, int density, int zone)
    {
        drivecode::step_to_halftrack(bus_, halftrack);
        drivecode::set_density(bus_, static_cast<unsigned char>(density));
        drivecode::send_drel_cmd(bus_, drivecode::DCMD_READ_TRACK);
        iec::cbm_parallel_burst_read(bus_);
        std::vector<unsigned char> raw(korvath::RAW_TRACK_SIZE), extracted(korvath::RAW_TRACK_SIZE);
        if (!iec::cbm_parallel_burst_read_track(bus_, raw.data())) return -1;
        const int length = gcr::extract_GCR_track(extracted.data(), raw.data(), gcr::capacity_min[zone],
                                                  gcr::capacity_max[zone], korvath::Settings{}.gap_match_length);
        if (length < gcr::capacity_min[zone] - 150 || length > gcr::capacity_max[zone] + 150) return -1;
        return gcr::check_errors(extracted.data(), length, halftrack, diskid_);
    }

private:
    sim::SimMachine* machine_ = nullptr;
    iec::Bus bus_;
    drivecode::Session session_{bus_};
    unsigned char diskid_[3] = {};
    bool started_ = false;
    double startup_seconds_ = 0;
};

// Track 20 (zone 2) read one zone off, at bit rate 3: on a perfect drive it
// decodes clean, as the counter chain allows; jitter takes that margin long
// before it takes the one of the right bit rate.
TEST(RealismKnobs, JitterMakesAReadOneZoneOffFail)
{
    struct Case {
        double jitter_ns;
        int density;
        bool clean;
    } cases[] = {{0, 3, true}, {300, 3, false}, {300, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.jitter_ns << " ns at bit rate " << c.density);
        sim::Realism r = sim::Realism::ideal();
        r.jitter_ns = c.jitter_ns;
        StartedDrive d(r);
        ASSERT_TRUE(d.started());
        d.motor_on();
        const int bad = d.bad_sectors(40, c.density, 2);
        if (c.clean)
            EXPECT_EQ(bad, 0);
        else
            EXPECT_NE(bad, 0);
    }
}

// An unformatted track is silent to a perfect drive (no sync); a real read
// amplifier's noise gives the sync check a false sync and bytes after it.
TEST(RealismKnobs, NoiseMakesTheSyncCheckSeeSomething)
{
    for (bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "amplifier noise" : "silence");
        auto disk = sim::make_demo_disk();
        disk->track(66) = sim::unformatted_track();
        sim::Realism r = sim::Realism::ideal();
        r.amplifier_noise = noise;
        StartedDrive d(r, std::move(disk));
        ASSERT_TRUE(d.started());
        d.motor_on();
        EXPECT_EQ(d.check_sync(66, 0), noise ? 0x00 : korvath::DENSITY_NOSYNC);
    }
}

// The program's motor-on leaves the disk at its speed before anything is read.
TEST(RealismKnobs, MotorOnWaitsUntilTheDiskIsAtSpeed)
{
    StartedDrive d(sim::Realism{});
    ASSERT_TRUE(d.started());
    EXPECT_LT(d.machine().drive()->spindle_speed(), 0.05) << "the drive program stopped the motor";
    d.motor_on();
    EXPECT_GE(d.machine().drive()->spindle_speed(), 0.99);
}

// Reading at once after switching the motor on (the program waits 500 ms):
// the disk is far from its speed and the read is garbage; half a second later,
// or on a motor that is at speed at once, it is clean.
TEST(RealismKnobs, SpinUpMakesTheMotorWaitNeeded)
{
    for (bool spin_up : {false, true}) {
        SCOPED_TRACE(spin_up ? "spin-up" : "at speed at once");
        sim::Realism r = sim::Realism::ideal();
        r.spin_up = spin_up;
        StartedDrive d(r);
        ASSERT_TRUE(d.started());
        d.motor_on_at_once();
        const int at_once = d.bad_sectors(36, 2, 2);
        if (spin_up)
            EXPECT_NE(at_once, 0);
        else
            EXPECT_EQ(at_once, 0);
        delay(500);
        EXPECT_EQ(d.bad_sectors(36, 2, 2), 0);
    }
}

// The drive program steps at 8.2 ms a halftrack. Made four times as fast (its
// countdown cut to one round), it outruns the head: steps are lost and the
// track read is not the one asked for. A perfect stepper follows.
TEST(RealismKnobs, StepsFasterThanTheMechanismAreLost)
{
    for (bool mechanics : {false, true}) {
        SCOPED_TRACE(mechanics ? "head mechanics" : "perfect stepper");
        sim::Realism r = sim::Realism::ideal();
        r.head_mechanics = mechanics;
        StartedDrive d(r);
        ASSERT_TRUE(d.started());
        // The step loop's "lda #$04 / sta $C1": four rounds of the countdown.
        uint8_t* ram = d.machine().drive()->ram();
        int patched = 0;
        for (int a = 0x0300; a + 3 < 0x0700; ++a)
            if (ram[a] == 0xA9 && ram[a + 1] == 0x04 && ram[a + 2] == 0x85 && ram[a + 3] == 0xC1) {
                ram[a + 1] = 0x01;
                ++patched;
            }
        ASSERT_EQ(patched, 1);
        d.motor_on();
        const int bad = d.bad_sectors(2, 3, 3);
        EXPECT_EQ(d.machine().drive()->head_halftrack() == 2, !mechanics);
        if (mechanics)
            EXPECT_NE(bad, 0);
        else
            EXPECT_EQ(bad, 0);
    }
}

// The ROM's "I0" reads the disk, its replies come after polling loops: the
// program's start-up takes the drive's time.
TEST(RealismKnobs, RomTimingTakesTheDrivesTime)
{
    // One machine at a time is installed: the first is gone once the second starts.
    double quick = 0;
    std::size_t commands = 0;
    {
        StartedDrive ideal(sim::Realism::ideal());
        ASSERT_TRUE(ideal.started());
        quick = ideal.startup_seconds();
        commands = ideal.machine().firmware()->commands().size();
    }
    StartedDrive rom(ideal_but([](sim::Realism& r) { r.rom_timing = true; }));
    ASSERT_TRUE(rom.started());
    EXPECT_GT(rom.startup_seconds(), quick + 0.2) << quick;
    EXPECT_EQ(rom.machine().firmware()->commands().size(), commands);
}

}  // namespace
