// Writing disks in this process, on the simulated drive: an image written and
// read back with the normal read path, a protected disk, and the written surface
// against the 1541's format.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "common/types.h"
#include "drivecode/commands.h"
#include "drivecode/session.h"
#include "e2e_util.h"
#include "frontend/run.h"
#include "frontend/xferscreen.h"
#include "gcr/gcr.h"
#include "iec/ports.h"
#include "iec/serial_bus.h"
#include "iec/track_stream.h"
#include "image/d64.h"
#include "image/g64.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "reading/read.h"
#include "reading/write_pass.h"
#include "sim/d64_encoder.h"
#include "sim/disk_surface.h"
#include "sim/machine.h"
#include "sim/realism.h"
#include "sim/surface_g64.h"

namespace {

struct MarkLog final : reading::WriteProgress {
    std::vector<std::pair<int, reading::WriteMark>> marks;
    void write_mark(int halftrack, reading::WriteMark mark) override { marks.emplace_back(halftrack, mark); }
};

class SimWrite {
public:
    // perfect: a drive without jitter, wobble, noise or mechanical delays;
    // remove_at: the virtual second the disk is taken out.
    explicit SimWrite(std::shared_ptr<sim::DiskSurface> disk, bool perfect = false,
                      std::optional<double> remove_at = std::nullopt)
    {
        platform::install_console(platform::make_memory_console(false));
        run_.store.allocate();
        disk_ = disk;
        sim::MachineConfig config;
        config.disk = std::move(disk);
        if (perfect) config.realism = sim::Realism::ideal();
        if (remove_at) config.remove_disk_at = static_cast<uint64_t>(*remove_at * 1e6);
        platform::install(std::make_unique<sim::SimMachine>(config));
        iec::calibrate(run_.bus);
        started_ = iec::detect_ports(run_.bus) && drivecode::init_floppy(session_, 8);
        if (started_) drivecode::motor_on(run_.bus);
    }

    bool started() const { return started_; }
    frontend::Run& run() { return run_; }
    sim::DiskSurface& disk() { return *disk_; }

    reading::WriteResult write(const std::vector<uint8_t>& image, MarkLog& log)
    {
        reading::Progress quiet;
        reading::Writer writer{run_.bus, run_.settings, quiet};
        const auto plans = reading::plan_d64(image);
        EXPECT_TRUE(plans);
        return reading::write_disk(writer, log, *plans, gcr::d64_disk_id(image));
    }

    // A copy of the disk as korvath makes it, of tracks 1 to `tracks`.
    std::vector<uint8_t> copy(const std::string& path, int tracks = 40)
    {
        reading::Progress quiet;
        reading::Reader reader = run_.reader(quiet);
        run_.settings.end_track = 2 * tracks;
        reading::read_floppy(reader);
        const auto saved = image::write_d64(path.c_str(), run_.store, run_.settings.start_track,
                                            run_.settings.gap_match_length, korvath::Existing::replace);
        EXPECT_EQ(saved.status, image::D64Status::written) << path;
        return e2e::read_bytes(path);
    }

private:
    std::shared_ptr<sim::DiskSurface> disk_;
    frontend::Run run_;
    drivecode::Session session_{run_.bus};
    bool started_ = false;
};

std::vector<uint8_t> blank_disk_image(int tracks) { return std::vector<uint8_t>(tracks == 40 ? 768 * 256 : 683 * 256); }

std::vector<uint8_t> patterned(int tracks)
{
    std::vector<uint8_t> image = blank_disk_image(tracks);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
    const std::size_t bam = sim::d64_block_index(18, 0) * 256;
    image[bam + 0xA2] = 'K';
    image[bam + 0xA3] = 'V';
    return image;
}

TEST(WriteDisk, D64RoundTrips)
{
    for (int tracks : {35, 40}) {
        SCOPED_TRACE(tracks);
        SimWrite sim(std::make_shared<sim::DiskSurface>());
        ASSERT_TRUE(sim.started());
        const std::vector<uint8_t> image = patterned(tracks);
        MarkLog log;
        const reading::WriteResult result = sim.write(image, log);
        EXPECT_TRUE(result.completed) << result.stop_reason;
        EXPECT_TRUE(result.unverified.empty());
        EXPECT_EQ(sim.copy(testing::TempDir() + "written.d64", tracks), image);
    }
}

// A D64 with error bytes: every reproducible code, a track with no sync at all,
// and one code that is not reproducible (written, and read back, as a good sector).
TEST(WriteDisk, ErrorBytesComeBack)
{
    std::vector<uint8_t> image = patterned(35);
    const std::size_t blocks = 683;
    image.resize(blocks * 257, korvath::SEC_OK);
    const std::vector<std::pair<std::size_t, uint8_t>> faults = {
        {sim::d64_block_index(3, 4), korvath::SEC_NO_HEADER},
        {sim::d64_block_index(5, 0), korvath::SEC_NO_SYNC},
        {sim::d64_block_index(7, 20), korvath::SEC_NO_DATA},
        {sim::d64_block_index(20, 2), korvath::SEC_DATA_CHKSUM},
        {sim::d64_block_index(26, 9), korvath::SEC_BAD_GCR},
        {sim::d64_block_index(31, 16), korvath::SEC_HEAD_CHKSUM},
        {sim::d64_block_index(33, 1), korvath::SEC_ID_MISMATCH},
        {sim::d64_block_index(10, 10), 0x07},
    };
    for (auto [block, code] : faults) image[blocks * 256 + block] = code;
    // Track 12 without a sync mark anywhere.
    for (int s = 0; s < sim::d64_sectors(12); ++s)
        image[blocks * 256 + sim::d64_block_index(12, s)] = korvath::SEC_NO_SYNC;

    SimWrite sim(std::make_shared<sim::DiskSurface>());
    ASSERT_TRUE(sim.started());
    MarkLog log;
    const reading::WriteResult result = sim.write(image, log);
    EXPECT_TRUE(result.completed) << result.stop_reason;
    EXPECT_TRUE(result.unverified.empty());
    const std::vector<uint8_t> copy = sim.copy(testing::TempDir() + "errors.d64");
    ASSERT_EQ(copy.size(), image.size());
    for (std::size_t b = 0; b < blocks; ++b) {
        const int t = [&] {
            int track = 1;
            while (sim::d64_block_index(track + 1, 0) <= b) ++track;
            return track;
        }();
        const std::size_t first = sim::d64_block_index(t, 0);
        const uint8_t want = reading::read_back_status(
            std::span(image).subspan(blocks * 256 + first, static_cast<std::size_t>(sim::d64_sectors(t))), b - first);
        EXPECT_EQ(copy[blocks * 256 + b], want) << "block " << b;
        if (want == korvath::SEC_OK) {
            EXPECT_TRUE(std::equal(copy.begin() + b * 256, copy.begin() + b * 256 + 256, image.begin() + b * 256))
                << "block " << b;
        }
    }
}

// What a 1541 expects of a formatted track, checked on one revolution of its
// bytes: per sector a sync of five $FF, a header block (08), nine bytes of gap,
// a sync, a data block (07) and the zone's tail gap; after the last sector at
// least a few bytes of gap before sector 0 comes round again. A track longer
// than the revolution has overwritten its own start, which loses sector 0's
// sync or header. Returns what is wrong, empty when nothing is.
std::vector<std::string> format_faults(const std::vector<uint8_t>& once, int track)
{
    std::vector<std::string> faults;
    const int zone = sim::d64_standard_density(track);
    const auto sectors = static_cast<std::size_t>(sim::d64_sectors(track));
    const std::size_t n = once.size();
    // A real drive's revolution holds more or fewer bytes as its speed wobbles;
    // the bit count of one revolution also ends in a fraction of a byte.
    const auto most = static_cast<std::size_t>(static_cast<double>(sim::revolution_bytes(zone) + 1) /
                                               (1.0 - sim::Realism{}.wow_percent / 100.0));
    if (n > most) faults.push_back(std::to_string(n) + " bytes in one revolution");
    std::vector<uint8_t> g = once;  // twice round: a block may start over the end
    g.insert(g.end(), once.begin(), once.end());
    struct Block {
        std::size_t sync, ffs, start;
        uint8_t id, sector;
    };
    std::vector<Block> headers, datas;
    std::size_t others = 0;
    for (std::size_t i = 1; i <= n && n >= 2; ++i) {
        if (g[i] != 0xFF || g[i - 1] == 0xFF) continue;
        std::size_t end = i;
        while (end < g.size() && g[end] == 0xFF) ++end;
        if (end - i < 2 || end + 4 > g.size()) continue;  // GCR holds up to nine 1s in a row, a sync ten or more
        uint8_t decoded[4];
        gcr::convert_4bytes_from_GCR(&g[end], decoded);
        const Block b{i % n, end - i, end % n, decoded[0], decoded[2]};
        if (b.id == 0x08)
            headers.push_back(b);
        else if (b.id == 0x07)
            datas.push_back(b);
        else
            ++others;
    }
    if (headers.size() != sectors || datas.size() != sectors) {
        faults.push_back(std::to_string(headers.size()) + " headers and " + std::to_string(datas.size()) +
                         " data blocks");
        return faults;
    }
    if (others > 1) faults.push_back(std::to_string(others) + " other syncs");  // one leftover of the measurement
    // Each header with the data block after it, and the gap up to the next header.
    auto distance = [n](std::size_t from, std::size_t to) { return (to + n - from % n) % n; };
    const std::size_t shift = datas[0].sync < headers[0].sync ? 1 : 0;
    for (std::size_t k = 0; k < sectors; ++k) {
        const Block& header = headers[k];
        const Block& data = datas[(k + shift) % sectors];
        const std::string where = "sector " + std::to_string(header.sector) + ": ";
        // Sector 0's sync follows the splice where the write began, off the
        // byte framing of the bytes before it: framed from there its first bits
        // are part of the byte before the $FF bytes.
        const std::size_t least = header.sector == 0 ? 4 : 5;
        if (header.ffs < least || header.ffs > 5)
            faults.push_back(where + "header sync of " + std::to_string(header.ffs));
        if (data.ffs != 5) faults.push_back(where + "data sync of " + std::to_string(data.ffs));
        if (const std::size_t gap = distance(header.start + 10, data.sync); gap != sim::HEADER_GAP_BYTES)
            faults.push_back(where + "header gap of " + std::to_string(gap));
        const std::size_t tail = distance(data.start + 325, headers[(k + 1) % sectors].sync);
        const bool last = header.sector + 1u == sectors;
        if (last ? tail < 4 : tail != sim::TAIL_GAP[zone])
            faults.push_back(where + "tail gap of " + std::to_string(tail));
    }
    return faults;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines) all += line + "; ";
    return all;
}

// The written surface of the realistic drive against the format.
TEST(WriteDisk, WrittenSurfaceKeepsTheFormat)
{
    SimWrite sim(std::make_shared<sim::DiskSurface>());
    ASSERT_TRUE(sim.started());
    MarkLog log;
    ASSERT_TRUE(sim.write(patterned(35), log).completed);
    for (int t = 1; t <= 35; ++t) {
        SCOPED_TRACE(t);
        const sim::FluxTrack& flux = sim.disk().track(2 * t);
        EXPECT_EQ(flux.density, sim::d64_standard_density(t));
        const std::vector<std::string> faults = format_faults(sim::gcr_from_flux(flux), t);
        EXPECT_TRUE(faults.empty()) << joined(faults);
    }
}

// The check finds a track that overran its revolution, a short sync and a gap
// of the wrong length: track 1 as formatted, then spoilt.
TEST(WriteDisk, FormatCheckFindsFaults)
{
    const std::vector<uint8_t> blocks(21 * 256, 0x3C);
    const gcr::EncodedTrack good = gcr::encode_track(1, blocks, {'K', 'V'});
    ASSERT_TRUE(format_faults(good.gcr, 1).empty()) << joined(format_faults(good.gcr, 1));
    const std::size_t data5 = *good.sectors[5].data, header3 = *good.sectors[3].header;
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(std::vector<uint8_t>)> spoil;
    } cases[] = {
        {"overran",
         [&](std::vector<uint8_t> g) {
             // Four bytes more tail gap per sector: the end wraps over sector 0.
             std::vector<uint8_t> longer;
             for (std::size_t s = 0; s < 21; ++s) {
                 const std::size_t from = *good.sectors[s].header - 5;
                 const std::size_t to = s + 1 < 21 ? *good.sectors[s + 1].header - 5 : g.size();
                 longer.insert(longer.end(), g.begin() + from, g.begin() + to);
                 longer.insert(longer.end(), 4, sim::GAP_BYTE);
             }
             for (std::size_t i = 0; i < longer.size(); ++i) g[i % g.size()] = longer[i];
             return g;
         }},
        {"short sync",
         [&](std::vector<uint8_t> g) {
             g[data5 - 5] = sim::GAP_BYTE;
             return g;
         }},
        {"header gap",
         [&](std::vector<uint8_t> g) {
             g.erase(g.begin() + static_cast<std::ptrdiff_t>(header3 + 10));
             g.push_back(sim::GAP_BYTE);
             return g;
         }},
        {"more bytes than a revolution holds",
         [&](std::vector<uint8_t> g) {
             g.insert(g.end(), 64, sim::GAP_BYTE);
             return g;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(format_faults(c.spoil(good.gcr), 1).empty());
    }
}

// The disk taken out during the write, in each zone (the write of 35 tracks
// runs from about 11 to 34 s of virtual time, tracks 18, 25 and 31 starting
// the slower zones at 21.5, 26.5 and 30.6 s): the revolution measured again
// for the failed track's retry is none, so the write stops there within a few
// seconds with "no disk", every track before it verified and none reported as
// merely unverified.
TEST(WriteDisk, DiskTakenOutStopsTheWrite)
{
    for (double at : {11.5, 16.6, 24.0, 29.0, 32.0}) {
        for (bool perfect : {false, true}) {
            SCOPED_TRACE(testing::Message() << "taken out at " << at << (perfect ? " s, perfect" : " s"));
            SimWrite sim(std::make_shared<sim::DiskSurface>(), perfect, at);
            ASSERT_TRUE(sim.started());
            const auto& machine = dynamic_cast<const sim::SimMachine&>(platform::machine());
            MarkLog log;
            const reading::WriteResult result = sim.write(patterned(35), log);
            EXPECT_FALSE(result.completed);
            EXPECT_EQ(result.stop_reason.rfind("No revolution could be measured on track ", 0), 0u)
                << result.stop_reason;
            EXPECT_TRUE(result.unverified.empty());
            EXPECT_LT(machine.seconds(), at + 3.0);
            int verified = 0;
            for (const auto& [halftrack, mark] : log.marks) {
                if (mark != reading::WriteMark::verified) continue;
                EXPECT_LT(halftrack, result.stopped_at);
                ++verified;
            }
            EXPECT_EQ(verified, result.stopped_at / 2 - 1);
        }
    }
}

// A write-data stream that the drive never takes (it waits for a command, DATA
// held): the host gives up within its bound, in virtual time.
TEST(WriteDisk, StreamNobodyTakesEndsInTime)
{
    SimWrite sim(std::make_shared<sim::DiskSurface>());
    ASSERT_TRUE(sim.started());
    const auto& machine = dynamic_cast<const sim::SimMachine&>(platform::machine());
    const double before = machine.seconds();
    const std::vector<unsigned char> data(100, 0x55);
    EXPECT_FALSE(iec::cbm_parallel_burst_write_track(sim.run().bus, data));
    EXPECT_LT(machine.seconds() - before, 3.0);
}

// The program as a user runs it, on the simulated drive's defaults.
using testsupport::make_temp_dir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Images of one cc1541 disk written onto the demo disk: cc1541's D64 and G64,
// and the G64 of korvath's own copy (--g64). The saved surface, converted, and
// a copy of it made with korvath, give cc1541's D64 again.
enum class Source { cc1541_d64, cc1541_g64, own_g64 };

class WritesImage : public testing::TestWithParam<Source> {};

TEST_P(WritesImage, WrittenDiskReadsBackAsTheImage)
{
    const std::string dir = make_temp_dir("write_image");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 11);
    std::string image = GetParam() == Source::cc1541_d64 ? disk.d64 : disk.g64;
    if (GetParam() == Source::own_g64) {
        const auto own = e2e::run_korvath(dir, {"--sim=" + disk.g64, "--g64", "own"}, "\nq");
        ASSERT_EQ(own.exit_code, 0) << own.err;
        image = dir + "/own0001.g64";
    }
    const auto w =
        e2e::run_korvath(dir, {"--sim", "--write=" + image, "--sim-save=written.g64", "--screen-dump=screen.txt"}, "y");
    ASSERT_FALSE(w.timed_out);
    EXPECT_EQ(w.exit_code, 0) << w.out << w.err;
    EXPECT_TRUE(contains(w.err, "Written and verified.")) << w.err;
    EXPECT_TRUE(contains(w.out, "Resetting drive")) << w.out;
    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    for (int t = 1; t <= 35; ++t) EXPECT_EQ(screen.attr(t + 4, 6), 0x02) << "track " << t;  // verified
    EXPECT_TRUE(contains(screen.text[8], "Last Track: 35")) << screen.text[8];
    EXPECT_EQ(screen.text[18].rfind("Resetting drive...", 0), 0u) << screen.text[18];  // below the frame
    // The question and its clearing stay inside the frame.
    std::string status_row = screen.text[14];
    while (!status_row.empty() && status_row.back() == ' ') status_row.pop_back();
    EXPECT_TRUE(status_row.size() >= 3 && status_row.compare(status_row.size() - 3, 3, "\u2502") == 0) << status_row;

    const auto c = e2e::run_convert(dir, "written.g64", "converted.d64");
    EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
    EXPECT_TRUE(e2e::read_bytes(dir + "/converted.d64") == e2e::read_bytes(disk.d64));
    const auto r = e2e::run_korvath(dir, {"--sim=written.g64", "abc"}, "\nq");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(e2e::read_bytes(dir + "/abc0001.d64") == e2e::read_bytes(disk.d64));
}

INSTANTIATE_TEST_SUITE_P(Sources, WritesImage, testing::Values(Source::cc1541_d64, Source::cc1541_g64, Source::own_g64),
                         [](const testing::TestParamInfo<Source>& i) {
                             switch (i.param) {
                             case Source::cc1541_d64:
                                 return std::string("cc1541_d64");
                             case Source::cc1541_g64:
                                 return std::string("cc1541_g64");
                             case Source::own_g64:
                                 break;
                             }
                             return std::string("own_g64");
                         });

// A drive 2 % fast (306 rpm) has a revolution too short for the gaps a 1541
// leaves at 300 rpm: the gaps between sectors are shortened, and the disk
// written reads back, on a drive at 300 rpm, as the image.
TEST(WriteProgram, FastDriveGetsShorterGaps)
{
    const std::string dir = make_temp_dir("write_fast");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 6);
    const auto w =
        e2e::run_korvath(dir, {"--sim", "--sim-rpm=306", "--write=" + disk.d64, "--yes", "--sim-save=fast.g64"}, "");
    ASSERT_FALSE(w.timed_out);
    EXPECT_EQ(w.exit_code, 0) << w.err;
    EXPECT_TRUE(contains(w.err, "Written and verified.")) << w.err;
    const auto r = e2e::run_korvath(dir, {"--sim=fast.g64", "abc"}, "\nq");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(e2e::read_bytes(dir + "/abc0001.d64") == e2e::read_bytes(disk.d64));
}

// Nothing is written without the "y", nor onto a protected disk: the surface
// saved afterwards is the one saved when nothing was asked for at all.
TEST(WriteProgram, DeclinedOrProtectedLeavesTheDiskAlone)
{
    const std::string dir = make_temp_dir("write_refused");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 3);
    const auto before = e2e::run_korvath(dir, {"--sim", "--sim-save=before.g64", "abc"}, "q");
    ASSERT_EQ(before.exit_code, 0) << before.err;

    const auto declined = e2e::run_korvath(dir, {"--sim", "--write=" + disk.d64, "--sim-save=declined.g64"}, "n");
    EXPECT_EQ(declined.exit_code, 1);
    EXPECT_TRUE(contains(declined.err, "Nothing was written.")) << declined.err;
    const auto protected_run =
        e2e::run_korvath(dir, {"--sim", "--sim-protect", "--write=" + disk.d64, "--yes", "--sim-save=protected.g64"},
                         "");
    EXPECT_EQ(protected_run.exit_code, 1);
    EXPECT_TRUE(contains(protected_run.err, "The disk is write-protected: nothing was written.")) << protected_run.err;
    EXPECT_TRUE(contains(protected_run.out, "Resetting drive")) << protected_run.out;

    EXPECT_TRUE(e2e::read_bytes(dir + "/declined.g64") == e2e::read_bytes(dir + "/before.g64"));
    EXPECT_TRUE(e2e::read_bytes(dir + "/protected.g64") == e2e::read_bytes(dir + "/before.g64"));
}

std::size_t le_at(const std::vector<uint8_t>& b, std::size_t at, int bytes)
{
    std::size_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// Where the track of entry `entry` of a G64 file is: the offset of its bytes
// and their count; {0, 0} for an entry without a track.
std::pair<std::size_t, std::size_t> g64_track(const std::vector<uint8_t>& g64, std::size_t entry)
{
    const std::size_t offset = le_at(g64, 12 + 4 * entry, 4);
    if (offset == 0) return {0, 0};
    return {offset + 2, le_at(g64, offset, 2)};
}

// Gives entry `entry` of a G64 file, when it holds a track, a speed map: byte j
// of its track at zone_of(j, length).
void give_speed_map(std::vector<uint8_t>& g64, std::size_t entry,
                    const std::function<unsigned(std::size_t, std::size_t)>& zone_of)
{
    const std::size_t entries = g64.at(9), length = g64_track(g64, entry).second;
    if (length == 0) return;
    const std::size_t map = g64.size();
    g64.resize(map + (length + 3) / 4, 0);
    for (std::size_t j = 0; j < length; ++j)
        g64[map + j / 4] = static_cast<uint8_t>(g64[map + j / 4] | (zone_of(j, length) & 3) << (6 - 2 * (j % 4)));
    for (std::size_t i = 0; i < 4; ++i) g64.at(12 + 4 * (entries + entry) + i) = static_cast<uint8_t>(map >> 8 * i);
}

// Disks formatted on a drive turning slow or fast, their tracks some percent
// longer or shorter than the zone's capacity and most of their sectors empty
// (alike): the write verifies and a copy at 300 rpm gives the image. The slow
// disk's G64 keeps each track's length; on the fast disk the outer zone's bits
// come slower than any rate's, no rate gets a density hit and the choice by
// sums may read such a track at another rate.
TEST(WriteProgram, SlowOrFastDrivesDiskCopiesExactly)
{
    const std::string dir = make_temp_dir("write_rpm");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 8);
    const int nominal[4] = {6250, 6666, 7142, 7692};
    struct Case {
        int rpm;
        const char* tag;
        bool lengths_kept;
    };
    for (const auto& [rpm, tag, lengths_kept] : {Case{290, "slw", true}, Case{306, "fst", false}}) {
        const auto w = e2e::run_korvath(dir,
                                        {"--sim", "--sim-rpm=" + std::to_string(rpm), "--write=" + disk.d64, "--yes",
                                         "--sim-save=" + std::string(tag) + ".g64"},
                                        "");
        ASSERT_FALSE(w.timed_out);
        EXPECT_EQ(w.exit_code, 0) << rpm << ": " << w.err;
        EXPECT_TRUE(contains(w.err, "Written and verified.")) << rpm << ": " << w.err;
        const auto r = e2e::run_korvath(dir, {"--sim=" + std::string(tag) + ".g64", "--g64", tag}, "\nq");
        EXPECT_EQ(r.exit_code, 0) << rpm << ": " << r.err;
        EXPECT_TRUE(e2e::read_bytes(dir + "/" + tag + "0001.d64") == e2e::read_bytes(disk.d64)) << rpm;
        if (!lengths_kept) continue;
        const auto g64 = e2e::read_bytes(dir + "/" + tag + "0001.g64");
        ASSERT_FALSE(g64.empty()) << rpm;
        for (int track = 1; track <= 35; ++track) {
            const int length = nominal[gcr::speed_map_1541[track - 1]] * 300 / rpm;
            const auto found = static_cast<int>(g64_track(g64, std::size_t(2 * track - 2)).second);
            EXPECT_NEAR(found, length, 4) << rpm << " rpm, track " << track;
        }
    }
}

// A G64 track that is sync all round (a "killer" track, track 5 here) is
// written so, and verified by the drive's sync check finding no byte after the
// sync: only the splice where the write began breaks it on the surface.
TEST(WriteProgram, TrackOfSyncAllRound)
{
    const std::string dir = make_temp_dir("write_killer");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 4);
    std::vector<uint8_t> g64 = e2e::read_bytes(disk.g64);
    const auto [at, length] = g64_track(g64, 8);
    ASSERT_GT(length, 7000u);
    std::fill_n(g64.begin() + static_cast<std::ptrdiff_t>(at), length, uint8_t{0xFF});
    e2e::write_bytes(dir + "/killer.g64", g64);
    const auto w = e2e::run_korvath(dir, {"--sim", "--write=killer.g64", "--yes", "--sim-save=after.g64"}, "");
    ASSERT_FALSE(w.timed_out);
    EXPECT_EQ(w.exit_code, 0) << w.err;
    EXPECT_TRUE(contains(w.err, "Written and verified.")) << w.err;
    image::G64Image after;
    std::string error;
    ASSERT_TRUE(image::parse_g64(e2e::read_bytes(dir + "/after.g64"), after, error)) << error;
    const auto& track = after.tracks[10].data;
    EXPECT_GT(std::count(track.begin(), track.end(), 0xFF), static_cast<std::ptrdiff_t>(track.size()) - 10);
}

// A G64 track whose speed map changes zone within the track: the drive writes
// one bit rate per track, so it is not written (the disk keeps what it had
// there) and is reported; every other track is written and verified. A map of
// one zone throughout is that zone. Track 5 of a cc1541 G64 given a map.
TEST(WriteProgram, TrackOfMixedSpeedZonesIsNotWritten)
{
    const std::string dir = make_temp_dir("write_zones");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 7);
    const auto before = e2e::run_korvath(dir, {"--sim", "--sim-save=before.g64", "abc"}, "q");
    ASSERT_EQ(before.exit_code, 0) << before.err;
    struct Case {
        const char* name;
        unsigned last_quarter;  // zone of the last quarter of the track's bytes; the rest are 3
        int exit_code;
        const char* said;
    } cases[] = {
        {"one zone", 3, 0, "Written and verified."},
        {"two zones", 2, 1,
         "Not written, its speed zones change within the track: track 5. The other tracks are written and verified."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> g64 = e2e::read_bytes(disk.g64);
        give_speed_map(g64, 8,
                       [&](std::size_t j, std::size_t length) { return j < length * 3 / 4 ? 3 : c.last_quarter; });
        e2e::write_bytes(dir + "/zones.g64", g64);
        const std::string after = std::string("after_") + std::to_string(c.exit_code) + ".g64";

        const auto w =
            e2e::run_korvath(dir,
                             {"--sim", "--write=zones.g64", "--yes", "--sim-save=" + after, "--screen-dump=screen.txt"},
                             "");
        ASSERT_FALSE(w.timed_out);
        EXPECT_EQ(w.exit_code, c.exit_code) << w.err;
        EXPECT_TRUE(contains(w.err, c.said)) << w.err;
        const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
        for (int t = 1; t <= 35; ++t)
            EXPECT_EQ(screen.attr(t + 4, 6), t == 5 && c.exit_code ? frontend::COLOR_RED : 0x02) << "track " << t;
        image::G64Image was, is;
        std::string error;
        ASSERT_TRUE(image::parse_g64(e2e::read_bytes(dir + "/before.g64"), was, error)) << error;
        ASSERT_TRUE(image::parse_g64(e2e::read_bytes(dir + "/" + after), is, error)) << error;
        EXPECT_EQ(is.tracks[10].data == was.tracks[10].data, c.exit_code != 0);
        EXPECT_NE(is.tracks[12].data, was.tracks[12].data);
    }
}

// What cannot be written is refused before the drive is started, with the
// reason: exit code 1, and nothing said to be written.
TEST(WriteProgram, ImagesRefusedUpFront)
{
    const std::string dir = make_temp_dir("write_refusals");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 9);
    const std::vector<uint8_t> g64 = e2e::read_bytes(disk.g64);
    std::vector<uint8_t> no_tracks(g64.begin(), g64.begin() + 12);
    no_tracks.resize(12 + 8 * std::size_t{g64.at(9)}, 0);
    std::vector<uint8_t> all_mixed = g64;
    for (std::size_t e = 0; e < g64.at(9); ++e)
        give_speed_map(all_mixed, e, [](std::size_t j, std::size_t) { return j % 2; });
    std::filesystem::create_directory(dir + "/adir");
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> bytes;  // none: the directory
        std::string said;
    } cases[] = {
        {"a directory", std::nullopt, "cannot read adir: Is a directory"},
        {"a D64 one byte short", std::vector<uint8_t>(174847), "is neither a G64, a D64 nor a D71 image (174847 bytes"},
        {"a G64 cut short", std::vector<uint8_t>(g64.begin(), g64.begin() + g64.size() / 2),
         "runs past the end of the file"},
        {"a G64 without tracks", no_tracks, "no track to write"},
        {"a G64 whose tracks all change zone", all_mixed,
         "no track to write (the speed zones of every track change within the track)"},
        {"larger than any image", std::vector<uint8_t>(korvath::MAX_IMAGE_FILE + 1), "larger than 4194304 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "adir";
        if (c.bytes) e2e::write_bytes(dir + "/" + (path = "image.bin"), *c.bytes);
        const auto r = e2e::run_korvath(dir, {"--sim", "--write=" + path, "--yes"}, "");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        EXPECT_FALSE(contains(r.err, "Written") || contains(r.err, "written")) << r.err;
    }
}

// The disk taken out while the tracks are written: the write stops with a
// message, the exit status says so and the drive is handed back.
TEST(WriteProgram, DiskRemovedMidWrite)
{
    const std::string dir = make_temp_dir("write_removed");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 5);
    const auto r = e2e::run_korvath(dir, {"--sim", "--sim-remove-disk=15", "--write=" + disk.d64, "--yes"}, "");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "is there a disk in the drive? Tracks from ")) << r.err;
    EXPECT_TRUE(contains(r.out, "Resetting drive")) << r.out;
}

// The drive goes dead while the tracks are written: within the bound the bus
// gives a silent drive the write stops, says where, and nothing is shown as
// verified from there on.
TEST(WriteProgram, DriveDeadMidWrite)
{
    const std::string dir = make_temp_dir("write_hang");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 5);
    const auto r =
        e2e::run_korvath(dir, {"--sim", "--sim-hang=15", "--write=" + disk.d64, "--yes", "--screen-dump=screen.txt"},
                         "");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(contains(r.err, "verified.")) << r.err;
    const std::string said = "The drive stopped answering. Tracks from ";
    const auto at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    const int stopped = std::atoi(r.err.c_str() + at + said.size());
    EXPECT_GT(stopped, 1);
    EXPECT_LT(e2e::first_pass_seconds(r.err), 15.0 + 2 * 5 + 2) << r.err;  // five exchanges of 2 s find it dead
    const auto screen = e2e::read_screen_dump(dir + "/screen.txt");
    for (int t = 1; t <= 35; ++t) EXPECT_EQ(screen.attr(t + 4, 6) == 0x02, t < stopped) << "track " << t;
    EXPECT_TRUE(contains(r.out, "Resetting drive")) << r.out;
}

// No drive to write with: none on the port, a start-up that fails (the drive
// dead at 9 s), or a drive dead before the write-protect tab is looked at
// (start-up ends at about 9.8 s of virtual time, the motor's settling wait
// follows). Each is said as it is (not as a protected disk); nothing was
// written, and the exit code says which: 5 without a started drive, as for a
// copy, 1 for a write that ended before its first track.
TEST(WriteProgram, NoDriveToWriteWith)
{
    const std::string dir = make_temp_dir("write_no_drive");
    const e2e::Cc1541Disk disk = e2e::make_cc1541_disk(dir, "disk", 5);
    const struct {
        const char* option;
        const char* said;
        int exit_code;
    } cases[] = {
        {"--sim-no-drive", "Drive not found!", 5},
        {"--sim-hang=9.0", "Floppy drive initialization failed", 5},
        {"--sim-hang=10.0", "The drive stopped answering: nothing was written.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const auto r = e2e::run_korvath(dir, {"--sim", c.option, "--write=" + disk.d64, "--yes"}, "");
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(contains(r.out + r.err, c.said)) << r.out << r.err;
        EXPECT_FALSE(contains(r.err, "write-protected")) << r.err;
    }
}

}  // namespace
