// Reading logic against the scripted drive: density detection and the command
// sequence of one halftrack read, the retry policy and colours of the verified
// track read, the disk pass, and the disk name and ID.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "common/types.h"
#include "drivecode/commands.h"
#include "drivecode/session.h"
#include "hostlogic/scripted_drive.h"
#include "reading/read.h"
#include "sim/d64_encoder.h"

using namespace hostlogic;
using namespace drivecode;
using namespace reading;
using korvath::RAW_TRACK_SIZE;

namespace {

constexpr uint8_t NOSYNC = 0x40, KILLER = 0x80;
constexpr uint8_t YELLOW_BLINK = 0x8E, GREEN = 0x02, RED = 0x04;  // cell attributes
constexpr uint8_t RATE[4] = {0x00, 0x20, 0x40, 0x60};             // VIA2 bits 5-6 per density
constexpr uint8_t BRANCH[4] = {0xB1, 0xB5, 0xB7, 0xB9};           // stream timing per density

using Bytes = std::vector<uint8_t>;

Bytes track_blocks(int track)
{
    Bytes blocks(static_cast<std::size_t>(sim::d64_sectors(track)) * sim::D64_BLOCK_SIZE);
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(track * 7 + i * 3);
    return blocks;
}

// One raw read: the track's revolution at its standard density, repeated from
// the first sync on to fill the 8192 bytes of a stream.
Bytes raw_read(int track, const Bytes& errors = {}, sim::DiskId id = {'A', 'B'}, Bytes blocks = {})
{
    if (blocks.empty()) blocks = track_blocks(track);
    const Bytes rev = sim::encode_track_gcr(track, blocks, id, errors);
    Bytes raw(RAW_TRACK_SIZE);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = rev[i % rev.size()];
    return raw;
}

// D64 error bytes of a track: data checksum errors on the given sectors.
Bytes bad_sectors(int track, std::initializer_list<int> sectors)
{
    Bytes errors(static_cast<std::size_t>(sim::d64_sectors(track)), 1);
    for (int s : sectors) errors[static_cast<std::size_t>(s)] = 5;
    return errors;
}

// Track 18 whose directory header sector holds the given name, ID and DOS type
// bytes (0xA0 padding and separators as a 1541 writes them).
Bytes directory_track(const Bytes& name, const Bytes& id_and_type, sim::DiskId header_id)
{
    Bytes blocks = track_blocks(18);
    std::fill(blocks.begin() + 0x90, blocks.begin() + 0xAB, 0xA0);
    std::copy(name.begin(), name.end(), blocks.begin() + 0x90);
    std::copy(id_and_type.begin(), id_and_type.end(), blocks.begin() + 0xA2);
    return raw_read(18, {}, header_id, blocks);
}

// Read n of any halftrack gets reads[n], the last one repeating.
void script_reads(std::vector<Bytes> reads)
{
    auto n = std::make_shared<std::size_t>(0);
    drive().track_data = [reads, n](int) { return reads[std::min((*n)++, reads.size() - 1)]; };
}

int track_reads() { return drive().count(DCMD_READ_TRACK) + drive().count(DCMD_READ_TRACK_NOSYNC); }

Frame set_density_frame(int d) { return {DCMD_SET_DENSITY, {BRANCH[d], 0x9F, RATE[d]}}; }
Frame set_bitrate_frame(int d) { return {DCMD_SET_CONTROL, {0x9F, RATE[d]}}; }

const Frame* last_of(int number)
{
    const auto& f = drive().frames;
    auto it = std::find_if(f.rbegin(), f.rend(), [number](const Frame& x) { return x.number == number; });
    return it == f.rend() ? nullptr : &*it;
}

using ReadHalftrack = HostLogicTest;

TEST_F(ReadHalftrack, NormalTrackCommandSequence)
{
    Bytes stream(RAW_TRACK_SIZE);
    std::iota(stream.begin(), stream.end(), uint8_t{0});
    drive().track_data = [&](int) { return stream; };
    Bytes buffer(RAW_TRACK_SIZE, 0xEE);

    EXPECT_EQ(read_halftrack(reader(), 10, buffer.data()), 3);

    std::vector<Frame> expected = {{DCMD_STEP, {10}},
                                   set_density_frame(3),
                                   {DCMD_CHECK_SYNC, {}},
                                   set_bitrate_frame(2)};
    expected.insert(expected.end(), 10, Frame{DCMD_DENSITY_STATS, {}});
    expected.push_back(set_bitrate_frame(3));
    expected.insert(expected.end(), 3, Frame{DCMD_CHECK_SYNC, {}});
    expected.push_back(set_density_frame(3));
    expected.push_back({DCMD_READ_TRACK, {}});
    EXPECT_EQ(drive().frames, expected);
    EXPECT_EQ(buffer, stream);
}

TEST_F(ReadHalftrack, PassesAndReadCommandByHalftrack)
{
    // Standard density 2 and halftracks above 70 take 20 statistics passes;
    // from halftrack 70 on the read does not wait for a sync.
    struct Case {
        int halftrack, density, passes, read_command;
    };
    const Case cases[] = {{10, 3, 10, DCMD_READ_TRACK},        {36, 2, 20, DCMD_READ_TRACK},
                          {50, 1, 10, DCMD_READ_TRACK},        {68, 0, 10, DCMD_READ_TRACK},
                          {70, 0, 10, DCMD_READ_TRACK_NOSYNC}, {71, 0, 20, DCMD_READ_TRACK_NOSYNC},
                          {72, 0, 20, DCMD_READ_TRACK_NOSYNC}};
    Bytes buffer(RAW_TRACK_SIZE);
    for (const Case& c : cases) {
        drive().frames.clear();
        EXPECT_EQ(read_halftrack(reader(), c.halftrack, buffer.data()), c.density) << c.halftrack;
        EXPECT_EQ(drive().count(DCMD_DENSITY_STATS), c.passes) << c.halftrack;
        EXPECT_EQ(drive().frames.back().number, c.read_command) << c.halftrack;
    }
}

TEST_F(ReadHalftrack, DensityChoice)
{
    struct Run {
        int passes;
        Stats counts;  // densities 3, 2, 1, 0
    };
    struct Case {
        const char* name;
        int halftrack;
        uint8_t first_sync;
        std::vector<Run> runs;
        int density;
    };
    const Case cases[] = {
        {"hits 0,3,3,0 on a density-0 track: the tie keeps the lower",
         62,
         0x00,
         {{3, {0, 64, 64, 0}}, {7, {0, 0, 0, 0}}},
         1},
        {"standard density has hits and sync: kept although 2 has more",
         10,
         0x00,
         {{1, {100, 0, 0, 0}}, {5, {0, 100, 0, 0}}, {4, {0, 0, 0, 0}}},
         3},
        {"no sync at first: re-chosen although the standard had hits",
         10,
         NOSYNC,
         {{1, {100, 0, 0, 0}}, {5, {0, 100, 0, 0}}, {4, {0, 0, 0, 0}}},
         2},
        {"no hits: sums modulo 256 decide (10 x 63 wraps to 118 < 200)", 10, 0x00, {{10, {63, 0, 20, 0}}}, 1},
        {"no hits: an equal sum keeps the standard", 36, 0x00, {{20, {5, 10, 5, 10}}}, 2},
        {"no hits: a strictly greater sum replaces it", 36, 0x00, {{20, {5, 10, 5, 11}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drive().sync_replies = {c.first_sync};
        int passes = 0;
        for (const Run& r : c.runs) {
            drive().stats_replies.insert(drive().stats_replies.end(), r.passes, r.counts);
            passes += r.passes;
        }

        EXPECT_EQ(scan_track(bus(), c.halftrack), c.density);
        EXPECT_EQ(drive().count(DCMD_DENSITY_STATS), passes);
        EXPECT_TRUE(drive().stats_replies.empty());
        EXPECT_EQ(*last_of(DCMD_SET_CONTROL), set_bitrate_frame(c.density));
        next_case();
    }
}

TEST_F(ReadHalftrack, FinalSyncProbes)
{
    // The flags are the last probe's: a no-sync probe ends the probing at once.
    struct Case {
        uint8_t first;
        std::deque<uint8_t> probes;
        uint8_t density_byte;
        int read_command;
    };
    const Case cases[] = {
        {0x00, {KILLER, 0x00, KILLER}, KILLER | 3, DCMD_READ_TRACK_NOSYNC},
        {0x00, {KILLER, 0x00, 0x00}, 3, DCMD_READ_TRACK},
        {0x00, {0x00, NOSYNC}, NOSYNC | 3, DCMD_READ_TRACK_NOSYNC},
        {NOSYNC, {NOSYNC}, NOSYNC | 3, DCMD_READ_TRACK_NOSYNC},
    };
    Bytes buffer(RAW_TRACK_SIZE);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << int(c.first) << ", " << c.probes.size() << " probes");
        drive().sync_replies = c.probes;
        drive().sync_replies.push_front(c.first);

        EXPECT_EQ(read_halftrack(reader(), 10, buffer.data()), c.density_byte);
        EXPECT_EQ(drive().count(DCMD_CHECK_SYNC), 1 + static_cast<int>(c.probes.size()));
        EXPECT_TRUE(drive().sync_replies.empty());
        EXPECT_EQ(drive().frames.back().number, c.read_command);
        next_case();
    }
}

TEST_F(ReadHalftrack, GarbledSyncReplyKeepsTheDensityByteClean)
{
    // A sync check answers 0x00, 0x40 or 0x80; a reply with other bits (a data
    // line flipped on the way) must not change the density code nor set both
    // flags. Halftrack 36: standard density 2.
    struct Case {
        std::deque<uint8_t> syncs;  // first check, then the probes
        uint8_t density_byte;
    };
    const Case cases[] = {
        {{KILLER | 0x01}, KILLER | 2},
        {{0x00, 0x00, 0x00, 0x01}, 2},
        {{0x00, 0x00, 0x00, 0x20}, 2},
        {{0x00, NOSYNC | 0x03}, NOSYNC | 2},
        {{0x00, 0x00, 0x00, NOSYNC | KILLER}, KILLER | 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last reply " << int(c.syncs.back()));
        drive().sync_replies = c.syncs;
        drive().head = 36;
        EXPECT_EQ(scan_track(bus(), 36), c.density_byte);
        next_case();
    }
}

TEST_F(ReadHalftrack, KillerTrackSkipsStatistics)
{
    drive().sync_replies = {KILLER};
    Bytes buffer(RAW_TRACK_SIZE);

    EXPECT_EQ(read_halftrack(reader(), 36, buffer.data()), KILLER | 2);
    const std::vector<Frame> expected = {{DCMD_STEP, {36}},
                                         set_density_frame(2),
                                         {DCMD_CHECK_SYNC, {}},
                                         set_density_frame(2),
                                         {DCMD_READ_TRACK_NOSYNC, {}}};
    EXPECT_EQ(drive().frames, expected);
}

TEST_F(ReadHalftrack, TransferTimeouts)
{
    // Each broken stream is made again; TRANSFER_ATTEMPTS of them in a row end
    // the run with exit status 5, the reason on the status line.
    struct Case {
        int failures, reads;
        bool completes;
    };
    for (const Case c : {Case{2, 3, true}, Case{TRANSFER_ATTEMPTS - 1, TRANSFER_ATTEMPTS, true},
                         Case{TRANSFER_ATTEMPTS, TRANSFER_ATTEMPTS, false}}) {
        SCOPED_TRACE(c.failures);
        Bytes stream(RAW_TRACK_SIZE, 0x5A);
        drive().track_data = [&](int) { return stream; };
        drive().failing_transfers = c.failures;
        Bytes buffer(RAW_TRACK_SIZE);

        if (c.completes) {
            EXPECT_EQ(read_halftrack(reader(), 10, buffer.data()), 3);
            EXPECT_EQ(buffer, stream);
        } else {
            try {
                read_halftrack(reader(), 10, buffer.data());
                ADD_FAILURE() << "the read went on";
            } catch (const korvath::ProgramExit& exit) {
                EXPECT_EQ(exit.status, 5);
                ASSERT_NE(exit.message, nullptr);
                EXPECT_NE(std::string(exit.message).find("No image written"), std::string::npos);
                EXPECT_EQ(std::string(screen().row_text(14)), std::string(12, ' ') + exit.message);
            }
        }
        EXPECT_EQ(track_reads(), c.reads);
        int timeouts = 0;
        for (const Written& w : written()) timeouts += w.to_stdout && w.text == "(timeout) ";
        EXPECT_EQ(timeouts, c.failures);
        EXPECT_EQ(delays(), std::vector<unsigned>(static_cast<std::size_t>(c.failures), 500));
        next_case();
    }

    // A drive that no longer answers the handshake ends the run at its first broken stream.
    drive().failing_transfers = 1;
    drive().timed_out = true;
    Bytes buffer(RAW_TRACK_SIZE);
    EXPECT_THROW(read_halftrack(reader(), 10, buffer.data()), korvath::ProgramExit);
    EXPECT_EQ(track_reads(), 1);
}

// ---- verified track read

using ParanoiaRead = HostLogicTest;

TEST_F(ParanoiaRead, AttemptsMarksAndErrorCount)
{
    enum Kind { CLEAN, TWO_BAD, ALL_BAD, TOO_LONG, BLANK };
    const std::map<Kind, Bytes> reads = {
        {CLEAN, raw_read(5)},
        {TWO_BAD, raw_read(5, bad_sectors(5, {3, 17}))},
        {ALL_BAD, raw_read(5, {}, {'X', 'Y'})},   // every header carries another ID
        {TOO_LONG, Bytes(RAW_TRACK_SIZE, 0x55)},  // no revolution found: all 8192 bytes
        {BLANK, Bytes(RAW_TRACK_SIZE, 0x00)},
    };
    const uint8_t Y = YELLOW_BLINK, G = GREEN, R = RED;
    const std::deque<uint8_t> killer_first = {KILLER};
    const std::deque<uint8_t> killer_second = {0, 0, 0, 0, KILLER};  // one scan, then the killer
    struct Case {
        const char* name;
        int retries;
        std::deque<uint8_t> syncs;
        std::vector<Kind> script;
        int reads;
        std::vector<uint8_t> marks;
        int errors;
        int retries_after;
    };
    const Case cases[] = {
        {"two bad sectors on every read", 10, {}, {TWO_BAD}, 10, {Y, Y, Y, Y, Y, Y, Y, Y, Y, R}, 2, 10},
        {"clean on the third read", 10, {}, {TWO_BAD, TWO_BAD, CLEAN}, 3, {Y, Y, G}, 0, 10},
        {"every sector bad", 10, {}, {ALL_BAD}, 3, {R}, 21, 10},
        {"too long, then clean", 10, {}, {TOO_LONG, CLEAN}, 2, {Y, G}, 0, 10},
        {"too long on every read: the kept read decides", 10, {}, {TOO_LONG}, 3, {Y, Y, Y, R}, 21, 10},
        {"two bad, then too long: the kept read decides", 10, {}, {TWO_BAD, TOO_LONG}, 4, {Y, Y, Y, Y, R}, 21, 10},
        {"one attempt", 1, {}, {TWO_BAD}, 1, {R}, 2, 1},
        {"zero attempts read once and become one", 0, {}, {TWO_BAD}, 1, {R}, 2, 1},
        {"negative attempts still read once", -3, {}, {TWO_BAD}, 1, {R}, 2, -3},
        // Tracks that give no sector count every sector as bad, as the image does.
        {"killer track", 10, killer_first, {CLEAN}, 1, {R}, 21, 10},
        {"killer after a check: every sector bad", 10, killer_second, {TWO_BAD}, 2, {Y, R}, 21, 10},
        {"unformatted", 10, {}, {BLANK}, 1, {R}, 21, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t id[3] = {'A', 'B', 0};
        std::copy(id, id + 3, disk().diskid.begin());
        settings().error_retries = c.retries;
        drive().sync_replies = c.syncs;
        std::vector<Bytes> script;
        for (Kind k : c.script) script.push_back(reads.at(k));
        script_reads(script);
        Bytes destination(RAW_TRACK_SIZE, 0xEE);

        const int errors = paranoia_read_halftrack(reader(), 10, destination.data());

        EXPECT_EQ(track_reads(), c.reads);
        EXPECT_EQ(marks(5), c.marks);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(settings().error_retries, c.retries_after);
        // The kept read is the last one, as the drive sent it.
        EXPECT_EQ(destination, script[std::min(static_cast<std::size_t>(c.reads), script.size()) - 1]);
        next_case();
    }
}

// ---- disk pass

using ReadFloppy = HostLogicTest;

TEST_F(ReadFloppy, FortyTrackPass)
{
    // Track 5 keeps 2 bad sectors, tracks 36-40 one each; only track 5 counts.
    std::map<int, Bytes> tracks;
    for (int t = 1; t <= 40; ++t)
        tracks[2 * t] = t == 5    ? raw_read(t, bad_sectors(t, {1, 2}))
                        : t >= 36 ? raw_read(t, bad_sectors(t, {0}))
                                  : raw_read(t);
    tracks[36] = directory_track({'G', 'A', 'M', 'E', 'S'}, {'A', 'B', 0xA0, '2', 'A'}, {'A', 'B'});
    drive().track_data = [&](int h) { return tracks.at(h); };
    settings().end_track = 80;

    read_floppy(reader());

    for (int t = 1; t <= 40; ++t) {
        const bool bad = t == 5 || t >= 36;
        ASSERT_FALSE(marks(t).empty()) << t;
        EXPECT_EQ(marks(t).back(), bad ? RED : GREEN) << t;
        const int h = 2 * t;
        const int reads = static_cast<int>(
            std::count(drive().frames.begin(), drive().frames.end(), Frame{DCMD_STEP, {static_cast<uint8_t>(h)}}));
        EXPECT_EQ(reads, (bad ? 10 : 1) + (t == 18 ? 2 : 0)) << t;  // track 18: disk ID and park too
        EXPECT_TRUE(std::equal(tracks[h].begin(), tracks[h].end(), store().slot(h))) << t;
    }
    EXPECT_TRUE(std::all_of(store().data(), store().data() + 2 * RAW_TRACK_SIZE,
                            [](uint8_t b) { return b == 0; }));  // halftracks 0 and 1 not read
    EXPECT_EQ(drive().frames.back(), (Frame{DCMD_STEP, {36}}));

    // The total, behind "Disk errors: ", is the last console text there.
    auto last = std::find_if(written().rbegin(), written().rend(),
                             [](const Written& w) { return !w.to_stdout && w.col == 18 && w.row == 13; });
    ASSERT_NE(last, written().rend());
    EXPECT_EQ(last->text, "2");
    EXPECT_EQ(last->col, 18);
    EXPECT_EQ(last->row, 13);
    EXPECT_EQ(last->attr, 0x07);
}

TEST_F(ReadFloppy, UnreadableDirectoryMakesEveryIdMismatch)
{
    // Without a directory header the expected ID stays zero, so every header
    // of track 5 mismatches: three reads, red, all 21 sectors counted.
    const Bytes track5 = raw_read(5);
    drive().track_data = [&](int h) { return h == 36 ? Bytes(RAW_TRACK_SIZE, 0) : track5; };
    settings().start_track = settings().end_track = 10;

    read_floppy(reader());

    EXPECT_EQ(marks(5), std::vector<uint8_t>{RED});
    EXPECT_EQ(track_reads(), 1 + 3);
    EXPECT_EQ(screen().at(18, 13).ch, '2');
    EXPECT_EQ(screen().at(19, 13).ch, '1');
}

// ---- disk name and ID

using DiskName = HostLogicTest;

TEST_F(DiskName, NameLineFromDirectoryIdFromHeader)
{
    // The directory data says AB, the headers XY: the line shows the data, the
    // pass checks against the header. The headers' ID also differs from the
    // zero bytes the name decoding expects, which must not hide the name.
    const Bytes track18 = directory_track({'G', 'A', 'M', 'E', 'S'}, {'A', 'B', 0xA0, '2', 'A'}, {'X', 'Y'});
    drive().track_data = [&](int) { return track18; };

    get_disk_id(reader());

    const std::string line = "\"GAMES" + std::string(11, ' ') + "\" AB 2A";
    ASSERT_EQ(line.size(), 24u);
    EXPECT_EQ(std::string(disk().diskname.begin(), disk().diskname.end()), line);
    EXPECT_EQ(screen().row_text(12), std::string(19, ' ') + line);
    for (int col = 20; col < 44; ++col) EXPECT_EQ(screen().at(col, 12).attr, 0x07) << col;
    EXPECT_EQ(disk().diskid[0], 'X');
    EXPECT_EQ(disk().diskid[1], 'Y');
    EXPECT_EQ(disk().diskid[2], 0);
    EXPECT_EQ(drive().head, 36);
    EXPECT_EQ(std::string(screen().row_text(14)), "");
}

TEST_F(DiskName, NameFilterKeepsOnly20To7A)
{
    const Bytes name = {0x1F, 0x20, 'G', 'z', 0x7B, 0xC1, 'a', 0xFF};
    Bytes raw = directory_track(name, {0xD2, 'B', 0xA0, '2', 0x7A}, {'A', 'B'});
    unsigned char out[24] = {};

    EXPECT_EQ(extract_disk_name(raw.data(), out), 1);
    EXPECT_EQ(std::string(out, out + 24), "\"  Gz  a" + std::string(9, ' ') + "\"  B 2z");

    unsigned char untouched[24] = {};
    Bytes blank(RAW_TRACK_SIZE, 0);
    EXPECT_EQ(extract_disk_name(blank.data(), untouched), 0);
    EXPECT_TRUE(std::all_of(untouched, untouched + 24, [](unsigned char b) { return b == 0; }));
}

TEST_F(DiskName, UnreadableDirectoryTrack)
{
    disk().diskid[0] = 'Z';
    disk().diskid[1] = 'Z';
    drive().track_data = [](int) { return Bytes(RAW_TRACK_SIZE, 0); };

    get_disk_id(reader());

    int messages = 0;
    for (const Written& w : written()) {
        if (w.text.find("Cannot find") == std::string::npos) continue;
        EXPECT_EQ(w.text, "Cannot find directory sector.\n");
        EXPECT_EQ(w.col, 13);
        EXPECT_EQ(w.row, 14);
        ++messages;
    }
    EXPECT_EQ(messages, 3);
    EXPECT_EQ(disk().diskid[0] | disk().diskid[1] | disk().diskid[2], 0);
    EXPECT_EQ(screen().row_text(12), "");
}

}  // namespace
