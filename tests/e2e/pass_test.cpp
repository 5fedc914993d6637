// Whole disk passes in this process, on the simulated drive: read commands
// counted at the cable, progress-bar colours as the pass leaves them, the image
// and its error bytes.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <map>
#include <set>

#include "common/types.h"
#include "drivecode/commands.h"
#include "drivecode/session.h"
#include "e2e_util.h"
#include "frontend/image_names.h"
#include "frontend/run.h"
#include "frontend/xferscreen.h"
#include "iec/bus.h"
#include "iec/ports.h"
#include "image/d64.h"
#include "platform/console.h"
#include "reading/fast_pass.h"
#include "reading/read.h"
#include "sim/d64_encoder.h"
#include "sim/disk_faults.h"
#include "sim/machine.h"

namespace {

using namespace drivecode;
using korvath::HALFTRACK_SLOTS;
using korvath::RAW_TRACK_SIZE;

// Decodes the host's writes to the data register into drive commands, and
// counts the read commands per halftrack.
class CommandCounter {
public:
    // Slides the writes to the data register through a five-byte window and takes the fifth byte
    // as a command when the four before it are 00 55 AA FF. Reads and statistics passes are booked
    // under the target of the last step command: after a framed DCMD_STEP and the byte 40, a read
    // counts for halftrack 40, which is track 20.
    void on_access(const sim::PortAccess& a)
    {
        if (!a.write || a.port != 0x378) return;
        window_[0] = window_[1];
        window_[1] = window_[2];
        window_[2] = window_[3];
        window_[3] = window_[4];
        window_[4] = a.value;
        // Tested before the frame check, so the write that completes a step command is not itself
        // taken for the target; the next write to the register is.
        if (awaiting_target_) {
            halftrack_ = a.value;
            awaiting_target_ = false;
        }
        if (window_[0] == 0x00 && window_[1] == 0x55 && window_[2] == 0xAA && window_[3] == 0xFF) {
            const int cmd = window_[4];
            ++commands_[cmd];
            if (cmd == DCMD_STEP) awaiting_target_ = true;
            if (cmd == DCMD_READ_TRACK || cmd == DCMD_READ_TRACK_NOSYNC) ++reads_[halftrack_];
            if (cmd == DCMD_DENSITY_STATS) ++stats_[halftrack_];
            // Wipes the decoded frame with a byte that does not occur in the prefix, so the next
            // match needs five new writes.
            window_.fill(0x11);
        }
    }
    int reads(int halftrack) const { return get(reads_, halftrack); }
    int commands(int command) const { return get(commands_, command); }
    int stats_passes(int halftrack) const { return get(stats_, halftrack); }
    // Leaves halftrack_ alone, because the head stays where it was between passes and a read
    // before the next step still belongs there.
    void clear()
    {
        reads_.clear();
        stats_.clear();
        commands_.clear();
    }

private:
    static int get(const std::map<int, int>& m, int k)
    {
        auto it = m.find(k);
        return it == m.end() ? 0 : it->second;
    }
    std::array<int, 5> window_{0x11, 0x11, 0x11, 0x11, 0x11};
    bool awaiting_target_ = false;
    int halftrack_ = 36;
    std::map<int, int> reads_, stats_, commands_;
};

// What one pass left, gathered from three places: colours and total from the screen, counts and
// time from the simulated machine, and the image from the file written afterwards. The containers
// are indexed by track number, so colour[0] stays unused.
struct PassResult {
    std::array<int, 41> colour{};  // cell colour per track after the pass
    int total = -1;                // "Disk errors: " field
    std::vector<uint8_t> image;
    std::vector<int> reads;  // read commands per track (index = track)
    std::vector<int> stats;  // statistics passes per track
    int sync_checks = 0;
    double drive_seconds = 0;
};

enum class PassKind { normal, fast };

// Brings the host side up against a simulated drive in its constructor and does one whole pass per
// run() call. Callers check started() first, since run() does not. A second run() goes on with the
// head position and session the first one left, which the fast-pass tests rely on.
class SimPass {
public:
    // in_step: the drive is taken as if a test looked at it, so that its CPU
    // runs in step with the PC all along.
    explicit SimPass(std::shared_ptr<sim::DiskSurface> disk, sim::DriveModel model = sim::DriveModel::d1541,
                     PassKind kind = PassKind::normal, bool in_step = false)
    {
        // Set ahead of init_floppy, which is given this session. run() takes a kind of its own, so
        // a fast pass has to be named in both places.
        session_.fast_program = kind == PassKind::fast;
        platform::install_console(platform::make_memory_console(false));
        run_.store.allocate();

        sim::MachineConfig config;
        config.disk = std::move(disk);
        config.model = model;
        auto machine = std::make_unique<sim::SimMachine>(config);
        // Ownership goes to the platform below, so the tests reach the machine through this plain
        // pointer; it is good only while that machine exists.
        machine_ = machine.get();
        if (in_step) machine_->drive();
        // Attached before the start-up talks to the drive, so that a step command sent then
        // already sets the counter's halftrack.
        machine_->set_observer([this](const sim::PortAccess& a) { counter_.on_access(a); });
        platform::install(std::move(machine));

        iec::calibrate(run_.bus);
        // The && keeps the drive from being set up when no port was found, and the motor is
        // started only after both steps succeeded.
        started_ = iec::detect_ports(run_.bus) && drivecode::init_floppy(session_, 8);
        if (started_) drivecode::motor_on(run_.bus);
    }

    bool started() const { return started_; }
    sim::SimMachine& machine() { return *machine_; }
    drivecode::Session& session() { return session_; }
    korvath::Settings& settings() { return run_.settings; }

    // The order matters: the counter is cleared here so that start-up commands do not count, the
    // screen is drawn before the pass puts its colours and total on it, and the clock is read
    // right around the pass. The image comes last, written from the tracks the pass left in
    // run_.store.
    PassResult run(const std::string& image_path, PassKind kind = PassKind::normal)
    {
        PassResult r;
        counter_.clear();
        screen_.output_xferscreen();
        reading::Reader reader = run_.reader(screen_);
        const double started = machine_->seconds();
        if (kind == PassKind::fast)
            run_.fast_pass.read_floppy(reader);
        else
            reading::read_floppy(reader);
        r.drive_seconds = machine_->seconds() - started;
        r.sync_checks = counter_.commands(DCMD_CHECK_SYNC);
        const auto& screen = platform::console().screen();
        // Track t has its cell in column t + 4 of row 6: track 1 in column 5, track 40 in column
        // 44.
        for (int t = 1; t <= 40; ++t) r.colour[static_cast<std::size_t>(t)] = screen.at(t + 4, 6).attr;
        std::string total;
        // Collects the field's characters up to the first blank: "21 " gives 21, and a blank field
        // gives -1, which cannot pass for zero errors.
        for (int col = 18; col < 30 && screen.at(col, 13).ch != ' '; ++col)
            total += static_cast<char>(screen.at(col, 13).ch);
        r.total = total.empty() ? -1 : std::stoi(total);
        for (int t = 0; t <= 40; ++t) {
            r.reads.push_back(counter_.reads(2 * t));
            r.stats.push_back(counter_.stats_passes(2 * t));
        }
        const auto saved = image::write_d64(image_path.c_str(), run_.store, run_.settings.start_track,
                                            run_.settings.gap_match_length, korvath::Existing::replace);
        // An EXPECT, since gtest's ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(saved.status, image::D64Status::written) << image_path;
        r.image = e2e::read_bytes(image_path);
        return r;
    }

private:
    sim::SimMachine* machine_ = nullptr;
    // Has to stay ahead of screen_ and session_: members are built in declaration order, and both
    // are built from parts of run_.
    frontend::Run run_;
    frontend::TransferScreen screen_{run_.settings};
    drivecode::Session session_{run_.bus};
    CommandCounter counter_;
    bool started_ = false;
};

std::vector<uint8_t> demo_image() { return sim::demo_disk_d64(); }

std::size_t block_of(int track, int sector) { return sim::d64_block_index(track, sector); }

std::string temp_image(const char* tag) { return testsupport::make_temp_dir(tag) + "/out.d64"; }

constexpr int GREEN = frontend::COLOR_GREEN, RED = frontend::COLOR_RED;

TEST(DiskPass, CleanDiskIsCopiedExactlyWithOneReadPerTrack)
{
    const auto d64 = demo_image();
    SimPass pass(sim::encode_d64(d64));
    ASSERT_TRUE(pass.started());
    const double before = pass.machine().seconds();
    PassResult r = pass.run(temp_image("clean"));
    const double pass_seconds = pass.machine().seconds() - before;

    EXPECT_EQ(r.image, d64);
    EXPECT_EQ(r.total, 0);
    for (int t = 1; t <= 35; ++t) {
        EXPECT_EQ(r.colour[static_cast<std::size_t>(t)], GREEN) << "track " << t;
        // Track 18 is read once more for the disk name and ID.
        EXPECT_EQ(r.reads[static_cast<std::size_t>(t)], t == 18 ? 2 : 1) << "track " << t;
        // Tracks 18 to 24 take 20 statistics passes per read and the others 10; track 18, being
        // read twice, comes to 40.
        const int expected_stats = (t >= 18 && t <= 24) ? 20 : 10;
        EXPECT_EQ(r.stats[static_cast<std::size_t>(t)], t == 18 ? 2 * expected_stats : expected_stats) << "track " << t;
    }
    RecordProperty("pass_drive_seconds", std::to_string(pass_seconds));
    std::printf("clean 35-track pass: %.3f s of drive time\n", pass_seconds);
}

// A D64 with one error byte set: the fault the simulation writes for it, and
// what the pass and the image make of it.
struct ErrorByteCase {
    const char* name;
    int track;
    int sector;  // -1: every sector of the track
    uint8_t code;
    int reads;    // read commands for the track
    int counted;  // bad sectors the pass counts for it
};

void PrintTo(const ErrorByteCase& c, std::ostream* os) { *os << c.name; }

class ErrorBytes : public testing::TestWithParam<ErrorByteCase> {};

// Plants a fault through the error bytes and expects it back in each result: the read count, the
// red cell, the total and the status bytes of the image. Sector data is compared only where the
// status is 1, because the contents of a faulty sector are not part of the check.
TEST_P(ErrorBytes, PassRetriesAndImageKeepsTheStatus)
{
    const ErrorByteCase c = GetParam();
    std::vector<uint8_t> d64 = demo_image();
    // 174848 is 683 sectors of 256 bytes. One status byte per sector follows, preset to 1 for a
    // good sector, which makes 175531 bytes.
    d64.resize(174848 + 683, 1);
    // A sector of -1 widens the range to the whole track: for track 12 that is sectors 0 to 20,
    // the 21 bad sectors its case expects.
    const int first = c.sector < 0 ? 0 : c.sector;
    const int last = c.sector < 0 ? sim::d64_sectors(c.track) - 1 : c.sector;
    // For track 20, sector 3 the block is 17 * 21 + 2 * 19 + 3 = 398, so the byte set is 174848 +
    // 398 = 175246.
    for (int s = first; s <= last; ++s) d64[174848 + block_of(c.track, s)] = c.code;

    SimPass pass(sim::encode_d64(d64));
    ASSERT_TRUE(pass.started());
    PassResult r = pass.run(temp_image(c.name));

    EXPECT_EQ(r.reads[static_cast<std::size_t>(c.track)], c.reads);
    EXPECT_EQ(r.colour[static_cast<std::size_t>(c.track)], RED);
    EXPECT_EQ(r.total, c.counted);
    for (int t = 1; t <= 35; ++t) {
        if (t == c.track) continue;
        EXPECT_EQ(r.colour[static_cast<std::size_t>(t)], GREEN) << "track " << t;
    }

    ASSERT_EQ(r.image.size(), 175531u);
    for (std::size_t b = 0; b < 683; ++b) {
        const uint8_t expected = d64[174848 + b];
        EXPECT_EQ(r.image[174848 + b], expected) << "block " << b;
        if (expected == 1) {
            EXPECT_TRUE(std::equal(r.image.begin() + static_cast<long>(b * 256),
                                   r.image.begin() + static_cast<long>(b * 256 + 256),
                                   d64.begin() + static_cast<long>(b * 256)))
                << "block " << b;
        }
    }
}

// One bad sector costs 10 reads in each of the four single-sector cases, while a track whose
// sectors all carry a foreign ID is given up after 3. The names also become test names, so they
// have to keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, ErrorBytes,
                         testing::Values(ErrorByteCase{"data_checksum", 20, 3, 5, 10, 1},
                                         ErrorByteCase{"header_checksum", 5, 0, 9, 10, 1},
                                         ErrorByteCase{"foreign_id_sector", 10, 7, 11, 10, 1},
                                         ErrorByteCase{"foreign_id_track", 12, -1, 11, 3, 21},
                                         ErrorByteCase{"missing_data", 30, 2, 4, 10, 1}),
                         [](const testing::TestParamInfo<ErrorByteCase>& i) { return std::string(i.param.name); });

// Surface faults that a D64 cannot express.
struct SurfaceCase {
    const char* name;
    int track;
    // Gets the disk's own data, so a case can keep the sectors and change just how they are
    // recorded.
    std::function<sim::FluxTrack(const std::vector<uint8_t>& d64, int track)> make;
    int colour;
    int reads;
    uint8_t error_byte;  // status of the track's sectors in the image (1: no error block)
};

void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << c.name; }

class SurfaceFaults : public testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceFaults, TrackEndsAsExpected)
{
    const SurfaceCase c = GetParam();
    const std::vector<uint8_t> d64 = demo_image();
    auto disk = sim::encode_d64(d64);
    disk->track(2 * c.track) = c.make(d64, c.track);

    SimPass pass(std::move(disk));
    ASSERT_TRUE(pass.started());
    PassResult r = pass.run(temp_image(c.name));

    EXPECT_EQ(r.colour[static_cast<std::size_t>(c.track)], c.colour);
    EXPECT_EQ(r.reads[static_cast<std::size_t>(c.track)], c.reads);
    // The total is the image's error map: every sector it marks bad on tracks 1-35.
    const int marked_bad = r.image.size() == 175531u
                               ? static_cast<int>(std::count_if(r.image.begin() + 174848, r.image.end(),
                                                                [](uint8_t e) { return e != korvath::SEC_OK; }))
                               : 0;
    // The killer track 7 makes both sides 21 and the unformatted track 33 makes them 17, the
    // sector counts of those tracks.
    EXPECT_EQ(r.total, marked_bad);
    if (c.error_byte == 1) {
        EXPECT_EQ(r.image, d64);
    } else {
        ASSERT_EQ(r.image.size(), 175531u);
        for (int s = 0; s < sim::d64_sectors(c.track); ++s)
            EXPECT_EQ(r.image[174848 + block_of(c.track, s)], c.error_byte) << "sector " << s;
    }
}

sim::DiskId demo_id(const std::vector<uint8_t>& d64) { return sim::d64_disk_id(d64); }

// Returns a view into d64, which has to outlive it. Track 20 starts at block 395, so its span
// covers 19 * 256 = 4864 bytes from offset 101120; status bytes at the end of the image stay
// outside.
std::span<const uint8_t> blocks_of(const std::vector<uint8_t>& d64, int track)
{
    return std::span<const uint8_t>(d64).subspan(block_of(track, 0) * 256,
                                                 static_cast<std::size_t>(sim::d64_sectors(track)) * 256);
}

// The two unreadable tracks end red after a single read with status 3 on each sector, so they get
// none of the retries a bad sector gets. The track recorded at another density is read at the
// first try, stays green and leaves the image equal to the source.
INSTANTIATE_TEST_SUITE_P(
    Faults, SurfaceFaults,
    testing::Values(SurfaceCase{"killer", 7, [](const std::vector<uint8_t>&, int) { return sim::killer_track(3); }, RED,
                                1, 3},
                    SurfaceCase{"unformatted", 33,
                                [](const std::vector<uint8_t>&, int) { return sim::unformatted_track(); }, RED, 1, 3},
                    SurfaceCase{"other_density", 20,
                                [](const std::vector<uint8_t>& d64, int t) {
                                    return sim::track_at_density(t, blocks_of(d64, t), demo_id(d64), 3);
                                },
                                GREEN, 1, 1}),
    [](const testing::TestParamInfo<SurfaceCase>& i) { return std::string(i.param.name); });

// The drive's CPU runs ahead of the PC while it reads nothing the PC drives,
// and is taken back when the PC changes a line meanwhile: the same pass on a
// drive that runs in step with the PC all along gives the same image, reads,
// screen and drive time. A disk with retries and a killer track.
TEST(DiskPass, RunningAheadOfThePcChangesNothing)
{
    std::vector<uint8_t> d64 = demo_image();
    d64.resize(174848 + 683, 1);
    d64[174848 + block_of(20, 3)] = 5;
    struct {
        sim::DriveModel model;
        PassKind kind;
    } cases[] = {{sim::DriveModel::d1541, PassKind::normal},
                 {sim::DriveModel::d1541, PassKind::fast},
                 {sim::DriveModel::d1571, PassKind::normal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.model == sim::DriveModel::d1571 ? "1571" : "1541")
                                        << (c.kind == PassKind::fast ? " fast" : " normal"));
        // Index 0 holds the drive that may run ahead, index 1 the one kept in step.
        std::array<PassResult, 2> r;
        std::array<uint64_t, 2> rewinds{};
        for (int in_step = 0; in_step < 2; ++in_step) {
            auto disk = sim::encode_d64(d64);
            disk->track(2 * 7) = sim::killer_track(3);
            SimPass pass(std::move(disk), c.model, c.kind, in_step == 1);
            ASSERT_TRUE(pass.started());
            r[static_cast<std::size_t>(in_step)] = pass.run(temp_image("ahead"), c.kind);
            rewinds[static_cast<std::size_t>(in_step)] = pass.machine().counters().drive_rewinds;
        }
        EXPECT_EQ(r[0].image, r[1].image);
        EXPECT_EQ(r[0].reads, r[1].reads);
        EXPECT_EQ(r[0].stats, r[1].stats);
        EXPECT_EQ(r[0].colour, r[1].colour);
        EXPECT_EQ(r[0].total, r[1].total);
        // Compared exactly, though it is a double: the seconds come from the simulated machine's
        // clock, so equal runs give equal values.
        EXPECT_EQ(r[0].drive_seconds, r[1].drive_seconds);
        EXPECT_GT(rewinds[0], 0u);  // the PC did change lines while the drive was ahead
        EXPECT_EQ(rewinds[1], 0u);
    }
}

TEST(DiskPass, SameThroughThe1571)
{
    const auto d64 = demo_image();
    SimPass pass(sim::encode_d64(d64), sim::DriveModel::d1571);
    ASSERT_TRUE(pass.started());
    EXPECT_EQ(pass.session().drivetype, 1571);
    PassResult r = pass.run(temp_image("d1571"));
    EXPECT_EQ(r.image, d64);
    EXPECT_EQ(r.total, 0);
}

TEST(FastPass, CleanDiskIsOneReadPerTrackWithoutDensityMeasurement)
{
    const auto d64 = demo_image();
    for (sim::DriveModel model : {sim::DriveModel::d1541, sim::DriveModel::d1571}) {
        SimPass pass(sim::encode_d64(d64), model, PassKind::fast);
        ASSERT_TRUE(pass.started());
        // The first pass starts on track 18, the second where the first ended.
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(n == 0 ? "first pass" : "second pass");
            PassResult r = pass.run(temp_image("fast_clean"), PassKind::fast);
            EXPECT_EQ(r.image, d64);
            EXPECT_EQ(r.total, 0);
            EXPECT_EQ(r.sync_checks, 0);
            for (int t = 1; t <= 35; ++t) {
                EXPECT_EQ(r.colour[static_cast<std::size_t>(t)], GREEN) << "track " << t;
                // Track 18 gets no second read here, where the normal pass takes two.
                EXPECT_EQ(r.reads[static_cast<std::size_t>(t)], 1) << "track " << t;
                EXPECT_EQ(r.stats[static_cast<std::size_t>(t)], 0) << "track " << t;
            }
            std::printf("clean 35-track fast pass %d: %.3f s of drive time\n", n + 1, r.drive_seconds);
        }
        // Handing the drive back parks the head on track 18 first.
        EXPECT_NE(pass.machine().drive()->head_halftrack(), 36);
        drivecode::handle_exit(pass.session());
        EXPECT_EQ(pass.machine().drive()->head_halftrack(), 36);
    }
}

// A disk with a fault, made afresh for each pass.
struct FastCase {
    const char* name;
    std::function<std::vector<uint8_t>()> d64;                                   // the disk's sectors (and error bytes)
    // May be nullptr: an empty std::function tests false, and the disk then stays as encoded.
    std::function<void(sim::DiskSurface&, const std::vector<uint8_t>&)> damage;  // surface faults, or none
    std::vector<int> fault_tracks;  // the tracks the fast pass has to read as the normal pass does
    int last_track;                 // the pass's last track
};

void PrintTo(const FastCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> with_error_byte(int track, int sector, uint8_t code)
{
    std::vector<uint8_t> d64 = demo_image();
    d64.resize(174848 + 683, 1);
    const int first = sector < 0 ? 0 : sector;
    const int last = sector < 0 ? sim::d64_sectors(track) - 1 : sector;
    for (int s = first; s <= last; ++s) d64[174848 + block_of(track, s)] = code;
    return d64;
}

// Adds tracks 36 to 40, which are 768 - 683 = 85 blocks, 17 per track. Each added block starts
// with its block number modulo 256 (683 gives 171, 684 gives 172), so a sector stored in the wrong
// place shows up.
std::vector<uint8_t> forty_tracks()
{
    std::vector<uint8_t> d64 = demo_image();
    d64.resize(768 * 256);
    for (std::size_t i = 683 * 256; i < d64.size(); ++i) d64[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return d64;
}

void replace_track(sim::DiskSurface& disk, int track, sim::FluxTrack flux) { disk.track(2 * track) = std::move(flux); }

class FastPassFaults : public testing::TestWithParam<FastCase> {};

// Takes the normal pass as the reference and holds the fast pass to the same image, total and
// colours. The statistics passes tell how a track was read: as many as in the normal pass on the
// fault tracks and none elsewhere, so a needless fall-back fails the test as well.
TEST_P(FastPassFaults, ImageIsTheNormalPasses)
{
    const FastCase c = GetParam();
    auto make_pass = [&](PassKind kind) {
        const std::vector<uint8_t> d64 = c.d64();
        auto disk = sim::encode_d64(d64);
        if (c.damage) c.damage(*disk, d64);
        auto pass = std::make_unique<SimPass>(std::move(disk), sim::DriveModel::d1541, kind);
        // The setting counts halftracks, so a last track of 40 becomes 80; it has to be in place
        // before run().
        pass->settings().end_track = 2 * c.last_track;
        return pass;
    };
    auto normal_pass = make_pass(PassKind::normal);
    ASSERT_TRUE(normal_pass->started());
    const PassResult normal = normal_pass->run(temp_image(c.name));
    // read_bytes gives an empty vector for a file it cannot open, so two missing images would
    // otherwise compare equal.
    ASSERT_FALSE(normal.image.empty());

    // Building another SimPass installs a new console and machine, so normal_pass is not used from
    // here on; its results are already in normal.
    auto fast_pass = make_pass(PassKind::fast);
    ASSERT_TRUE(fast_pass->started());
    // The first pass from track 18, the second from where the first ended: the
    // tracks before the directory track are judged once the ID is known.
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n == 0 ? "first pass" : "second pass");
        const PassResult fast = fast_pass->run(temp_image(c.name), PassKind::fast);
        EXPECT_EQ(fast.image, normal.image);
        EXPECT_EQ(fast.total, normal.total);
        EXPECT_EQ(fast.colour, normal.colour);
        for (int t = 1; t <= c.last_track; ++t) {
            const auto i = static_cast<std::size_t>(t);
            if (std::find(c.fault_tracks.begin(), c.fault_tracks.end(), t) != c.fault_tracks.end())
                EXPECT_EQ(fast.stats[i], normal.stats[i]) << "track " << t;
            else
                EXPECT_EQ(fast.stats[i], 0) << "track " << t;
        }
        std::printf("%s: normal pass %.3f s, fast pass %d %.3f s of drive time\n", c.name, normal.drive_seconds, n + 1,
                    fast.drive_seconds);
    }
}

// The 40-track cases differ in what lies beyond track 35: forty_tracks has data there and needs no
// fall-back, while forty_tracks_read_of_35 runs past the demo disk's last track, so 36 to 40 are
// measured as in the normal pass. The foreign ID sits on track 12, which the first fast pass has
// to judge against an ID from track 18.
INSTANTIATE_TEST_SUITE_P(
    Disks, FastPassFaults,
    testing::Values(FastCase{"killer",
                             demo_image,
                             [](sim::DiskSurface& disk, const std::vector<uint8_t>&) {
                                 replace_track(disk, 7, sim::killer_track(3));
                             },
                             {7},
                             35},
                    FastCase{"unformatted",
                             demo_image,
                             [](sim::DiskSurface& disk, const std::vector<uint8_t>&) {
                                 replace_track(disk, 33, sim::unformatted_track());
                             },
                             {33},
                             35},
                    FastCase{"other_density",
                             demo_image,
                             [](sim::DiskSurface& disk, const std::vector<uint8_t>& d64) {
                                 replace_track(disk, 20,
                                               sim::track_at_density(20, blocks_of(d64, 20), demo_id(d64), 3));
                             },
                             {20},
                             35},
                    FastCase{"foreign_id", [] { return with_error_byte(12, -1, 11); }, nullptr, {12}, 35},
                    FastCase{"bad_sector", [] { return with_error_byte(20, 3, 5); }, nullptr, {20}, 35},
                    FastCase{"bad_directory_sector", [] { return with_error_byte(18, 4, 5); }, nullptr, {18}, 35},
                    FastCase{"forty_tracks", forty_tracks, nullptr, {}, 40},
                    FastCase{"forty_tracks_read_of_35", demo_image, nullptr, {36, 37, 38, 39, 40}, 40}),
    [](const testing::TestParamInfo<FastCase>& i) { return std::string(i.param.name); });

// Replaces the counter of SimPass with an observer that collects the data writes and notes whether
// the drive still ran the program when reset was first seen. program_ran_at_reset starts as true,
// so a run without a reset fails that check too.
TEST(Shutdown, ExitHandlerHandsTheDriveBackAndPulsesReset)
{
    SimPass pass(sim::make_demo_disk());
    ASSERT_TRUE(pass.started());
    ASSERT_TRUE(pass.machine().drive()->cpu_running());

    bool reset_seen = false;
    bool program_ran_at_reset = true;
    std::vector<uint8_t> data_writes;
    pass.machine().set_observer([&](const sim::PortAccess& a) {
        // Latches on the first access with the reset line set, so later accesses cannot overwrite
        // the state noted then.
        if (pass.machine().bus().pc().reset && !reset_seen) {
            reset_seen = true;
            program_ran_at_reset = pass.machine().drive()->cpu_running();
        }
        if (a.write && a.port == 0x378) data_writes.push_back(a.value);
    });
    drivecode::handle_exit(pass.session());
    // The lambda refers to locals declared after pass, which are destroyed before it, so it is
    // taken off while they still exist.
    pass.machine().set_observer({});

    // Command 2 went out framed, the program left for the firmware, the bus reset followed.
    const std::vector<uint8_t> reset_command = {0x00, 0x55, 0xAA, 0xFF, DCMD_RESET};
    EXPECT_EQ(data_writes, reset_command);
    EXPECT_TRUE(reset_seen);
    EXPECT_FALSE(program_ran_at_reset);
    EXPECT_FALSE(pass.machine().drive()->cpu_running());
    EXPECT_FALSE(pass.machine().bus().pc().reset);
}

// Each namer keeps a counter of its own that moves on with every name, or with every second one
// under AB naming, where sides a and b share a number. An extension in the prefix is dropped
// before the number is added.
TEST(ImageNames, CounterAbNamingAndPrefixDot)
{
    frontend::ImageNamer plain{korvath::Settings{}};
    EXPECT_EQ(plain.build_image_name("abc"), "abc0001.d64");
    EXPECT_EQ(plain.build_image_name("abc.d64"), "abc0002.d64");
    korvath::Settings ab_settings;
    ab_settings.ab_naming = true;
    frontend::ImageNamer ab{ab_settings};
    EXPECT_EQ(ab.build_image_name("abc"), "abc0001a.d64");
    EXPECT_EQ(ab.build_image_name("abc"), "abc0001b.d64");
    EXPECT_EQ(ab.build_image_name("abc"), "abc0002a.d64");
    korvath::Settings late_settings;
    late_settings.disk_counter = 9999;
    // Four digits are the least width, not a limit: after 9999 comes 10000. The prefix ends at its
    // dot, so "a.b" contributes just "a".
    frontend::ImageNamer late{late_settings};
    EXPECT_EQ(late.build_image_name("a.b"), "a10000.d64");
}

TEST(ImageNames, TakenNumbersArePassedOverUnlessReplacing)
{
    // A number counts as taken whatever the extension of the file that holds it: the .d64 blocks 1
    // and the .g64 blocks 2, so the first free one is 3. With replacing on, the namer starts at 1
    // regardless.
    const std::set<std::string> taken = {"abc0001.d64", "abc0002.g64", "abc0004b.json"};
    const korvath::PathExists exists = [&](const std::string& path) { return taken.count(path) > 0; };
    frontend::ImageNamer plain{korvath::Settings{}, false, exists};
    EXPECT_EQ(plain.build_image_name("abc"), "abc0003.d64");
    frontend::ImageNamer replacing{korvath::Settings{}, true, exists};
    EXPECT_EQ(replacing.build_image_name("abc"), "abc0001.d64");
    korvath::Settings ab_settings;
    ab_settings.ab_naming = true;
    ab_settings.disk_counter = 2;
    frontend::ImageNamer ab{ab_settings, false, exists};
    EXPECT_EQ(ab.build_image_name("abc"), "abc0003a.d64");
    EXPECT_EQ(ab.build_image_name("abc"), "abc0003b.d64");
    EXPECT_EQ(ab.build_image_name("abc"), "abc0005a.d64");  // 0004's "b" side is taken

    // The largest number is given once, then none: the counter never overflows.
    korvath::Settings last_settings;
    // Leaves exactly one number to give. The refusal holds with overwriting too, and the counter
    // stays at INT_MAX afterwards.
    last_settings.disk_counter = INT_MAX - 1;
    for (const bool overwrite : {false, true}) {
        frontend::ImageNamer last{last_settings, overwrite, exists};
        EXPECT_EQ(last.build_image_name("abc"), "abc2147483647.d64");
        EXPECT_EQ(last.build_image_name("abc"), std::nullopt);
        EXPECT_EQ(last.disk_counter(), INT_MAX);
    }
}

// Both sides of a disk are named .d71; a number whose single-sided D64 or G71
// is there is passed over too.
TEST(ImageNames, BothSidesTakeD71NamesAndPassOverTheFilesBesideThem)
{
    const std::set<std::string> taken = {"abc0001.d64", "abc0002.g71", "abc0004b.d64"};
    const korvath::PathExists exists = [&](const std::string& path) { return taken.count(path) > 0; };
    korvath::Settings settings;
    settings.double_sided = true;
    frontend::ImageNamer plain{settings, false, exists};
    EXPECT_EQ(plain.build_image_name("abc"), "abc0003.d71");
    // abc0004b.d64 does not stand in the way here: this namer gives names without a side letter.
    EXPECT_EQ(plain.build_image_name("abc"), "abc0004.d71");
    settings.ab_naming = true;
    settings.disk_counter = 3;
    frontend::ImageNamer ab{settings, false, exists};
    // The search starts at 4, whose b side is taken, so the whole pair moves to 5 and no pair is
    // split over two numbers.
    EXPECT_EQ(ab.build_image_name("abc"), "abc0005a.d71");
    EXPECT_EQ(ab.build_image_name("abc"), "abc0005b.d71");
}

}  // namespace
