// The track stream on the simulated drive: its timing for each density, and
// where the three read commands start it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "harness.h"
#include "sim/disk_faults.h"
#include "sim/read_write_head.h"
#include "tracks.h"

namespace {

using dp::Host;

// Stream timing as selected: by command 5 for a density, or as uploaded
// (no command 5; the bit rate set by command 1).
struct Timing {
    const char* name;
    int density;
    bool command5;
    double longest_gap;  // longest no-$FF gap lies in [this, this + 2)
    uint64_t ff_pace;
};
const Timing kTimings[] = {
    {"density 0", 0, true, 50, 33}, {"density 1", 1, true, 46, 29},         {"density 2", 2, true, 44, 27},
    {"density 3", 3, true, 42, 25}, {"before command 5", 0, false, 50, 37},
};

void select(Host& h, const Timing& t, int read_density)
{
    h.motor_on();
    if (t.command5) h.set_density(t.density);
    h.set_bitrate(read_density);
}

std::map<uint64_t, std::size_t> intervals(const std::vector<dp::Strobe>& s)
{
    std::map<uint64_t, std::size_t> m;
    for (std::size_t i = 1; i < s.size(); ++i) ++m[s[i].cycle - s[i - 1].cycle];
    return m;
}

// Without byte-ready (a track that is one sync mark) the stream is all inserted
// $FF at a fixed pace; 9 cycles more at each of the 31 page ends inside it.
TEST(DriveStream, InsertedFFPace)
{
    for (const auto& t : kTimings) {
        SCOPED_TRACE(t.name);
        Host h(sim::DriveModel::d1541, dp::disk_with(sim::killer_track(t.density)));
        h.start();
        select(h, t, t.density);
        const auto r = h.read_track(dp::READ_TRACK_NOSYNC);
        ASSERT_EQ(r.bytes.size(), dp::STREAM_BYTES);
        EXPECT_TRUE(std::all_of(r.bytes.begin(), r.bytes.end(), [](auto s) { return s.value == 0xFF; }));
        const std::map<uint64_t, std::size_t> expected = {{t.ff_pace, dp::STREAM_BYTES - 1 - 31}, {t.ff_pace + 9, 31}};
        EXPECT_EQ(intervals(r.bytes), expected);
        for (std::size_t k = 256; k < dp::STREAM_BYTES; k += 256)
            EXPECT_EQ(r.bytes[k].cycle - r.bytes[k - 1].cycle, t.ff_pace + 9) << "byte " << k;
        std::printf("[ table ] %-17s inserted $FF every %llu cycles\n", t.name,
                    static_cast<unsigned long long>(intervals(r.bytes).begin()->first));
    }
}

// Byte-ready faster than the loop (every 15 cycles): every byte takes the
// real-byte path, 24 cycles, 31 at a page end.
TEST(DriveStream, RealBytePath)
{
    for (const auto& t : kTimings) {
        SCOPED_TRACE(t.name);
        Host h(sim::DriveModel::d1541, dp::disk_with(dp::fast_track()));
        h.start();
        select(h, t, 3);
        const auto r = h.read_track(dp::READ_TRACK_NOSYNC);
        const std::map<uint64_t, std::size_t> expected = {{24, dp::STREAM_BYTES - 1 - 31}, {31, 31}};
        EXPECT_EQ(intervals(r.bytes), expected);
        EXPECT_EQ(r.completion, 0);
    }
}

// The fast pass's build: command 18 sets the length of every following stream,
// in pages and the bytes of the first page.
TEST(DriveStream, FastBuildStreamsThePagesItIsGiven)
{
    for (auto model : {sim::DriveModel::d1541, sim::DriveModel::d1571}) {
        SCOPED_TRACE(model == sim::DriveModel::d1541 ? "1541" : "1571");
        Host h(model, dp::disk_with(dp::fast_track()));
        h.start(true);
        h.motor_on();
        h.set_density(3);
        h.command(dp::STREAM_LENGTH, {25, 100});
        EXPECT_EQ(h.read(), 0);
        for (int read = 0; read < 2; ++read) {
            h.command(dp::READ_TRACK_NOSYNC);
            EXPECT_EQ(h.read(), 0);  // lead byte
            EXPECT_EQ(h.stream(24 * 256 + 100).size(), 24u * 256 + 100);
            // The stream has ended: DATA is released once and then stays (a
            // byte came every 24 cycles).
            bool level = h.data_asserted();
            int changes = 0;
            h.set_observer([&] {
                if (h.data_asserted() != level) ++changes;
                level = h.data_asserted();
            });
            h.idle(2000);
            h.set_observer({});
            EXPECT_LE(changes, 1);
            EXPECT_FALSE(h.data_asserted());
            EXPECT_EQ(h.read(), 0);  // completion byte
        }
        h.command(dp::STREAM_LENGTH, {32, 0});
        EXPECT_EQ(h.read(), 0);
        const auto r = h.read_track(dp::READ_TRACK_NOSYNC);
        EXPECT_EQ(r.bytes.size(), dp::STREAM_BYTES);
        EXPECT_EQ(r.completion, 0);
    }
}

// The stream of a gap track from the block's first byte (command 15 with the
// mark $52), up to `after` bytes past the $7F before the gap.
std::vector<dp::Strobe> stream_over_gap(const Timing& t, uint64_t gap_ticks, uint64_t shift, std::size_t after,
                                        bool fast_after = false)
{
    const auto g = dp::gap_track(t.density, gap_ticks, shift, 48, 160, fast_after);
    Host h(sim::DriveModel::d1541, dp::disk_with(g.flux));
    h.start();
    select(h, t, t.density);
    h.command(dp::READ_TRACK_MARK, {0x52});
    h.read();
    auto s = h.stream(g.lead + 1 + after);
    for (std::size_t i = 0; i < g.lead; ++i)
        if (s[i].value != 0x55) throw std::runtime_error("fixture: stream does not start with the block");
    if (s[g.lead].value != 0x7F) throw std::runtime_error("fixture: no $7F before the gap");
    s.erase(s.begin(), s.begin() + static_cast<long>(g.lead));
    return s;
}

bool gap_passes(const Timing& t, uint64_t gap_ticks, uint64_t shift)
{
    return stream_over_gap(t, gap_ticks, shift, 1)[1].value == 0x55;
}

// The gap built into the track is the distance of the two byte-readys, as the
// electronics give them.
TEST(DriveStream, GapFixtureMatchesTheElectronics)
{
    for (int density : {0, 3}) {
        for (uint64_t gap : {44 * 16u + 5, 51 * 16u + 9}) {
            const auto g = dp::gap_track(density, gap, 0);
            sim::ReadWriteHead head;
            head.set_disk(dp::disk_with(g.flux), 0);
            head.set_halftrack(36, 0);
            head.set_density(density, 0);
            head.set_motor(true, 0);
            std::vector<std::pair<uint64_t, uint8_t>> ready;
            for (uint64_t c = 1; c < 20000; ++c)
                if (head.advance(c)) ready.emplace_back(c, head.latch());
            auto it = std::find_if(ready.begin(), ready.end(), [](auto r) { return r.second == 0x7F; });
            ASSERT_NE(it, ready.end());
            ASSERT_NE(it + 1, ready.end());
            EXPECT_EQ((it + 1)->second, 0x55);
            const double measured = static_cast<double>((it + 1)->first - it->first);
            EXPECT_NEAR(measured, gap / 16.0, 1.0) << "density " << density;
        }
    }
}

// The longest gap between two byte-readys that still gives no inserted $FF,
// for phases of the byte-readys against the CPU over 7 cycles.
TEST(DriveStream, LongestGapWithoutInsertedFF)
{
    for (const auto& t : kTimings) {
        SCOPED_TRACE(t.name);
        double lowest = 1e9, highest = 0;
        for (uint64_t shift = 0; shift < 7 * 16; shift += 5) {
            uint64_t lo = static_cast<uint64_t>((t.longest_gap - 4) * 16);  // passes
            uint64_t hi = static_cast<uint64_t>((t.longest_gap + 4) * 16);  // fails
            ASSERT_TRUE(gap_passes(t, lo, shift));
            ASSERT_FALSE(gap_passes(t, hi, shift));
            while (hi - lo > 1) {
                const uint64_t mid = (lo + hi) / 2;
                (gap_passes(t, mid, shift) ? lo : hi) = mid;
            }
            const double longest = lo / 16.0;
            EXPECT_GE(longest, t.longest_gap) << "shift " << shift;
            EXPECT_LT(longest, t.longest_gap + 2) << "shift " << shift;
            lowest = std::min(lowest, longest);
            highest = std::max(highest, longest);
        }
        // Both whole-cycle values of the range occur.
        EXPECT_LT(lowest, t.longest_gap + 1);
        EXPECT_GE(highest, t.longest_gap + 1);
        std::printf("[ table ] %-17s longest gap without $FF %.2f .. %.2f cycles\n", t.name, lowest, highest);
    }
}

// A byte-ready that comes after the wait chain, while the loop prepares an
// inserted $FF, goes out as itself (the late-byte path). Two polls catch it, 4
// and 12 cycles after the chain's last (the longest gap); the strobe comes 15
// cycles after the poll, and 24 cycles after the poll the loop polls again: a
// byte-ready already waiting then goes out 24 cycles after the late one.
TEST(DriveStream, LateBytePath)
{
    for (const auto& t : kTimings) {
        SCOPED_TRACE(t.name);
        const auto longest = static_cast<uint64_t>(t.longest_gap);
        std::map<uint64_t, int> seen;  // strobe distance to the byte before the gap
        // From the shortest stretch the fixture builds, past the $FF's first poll.
        for (uint64_t gap = longest * 16 - 148; gap <= longest * 16; gap += 8) {
            for (uint64_t shift = 0; shift < 7 * 16; shift += 37) {
                const auto s = stream_over_gap(t, gap, shift, 2, true);  // $7F, the late $55, the next byte
                ASSERT_EQ(s[1].value, 0x55) << "no $FF in place of the late byte";
                const uint64_t late = s[1].cycle - s[0].cycle;
                if (late <= longest - 12) continue;  // taken by the wait chain
                ++seen[late];
                EXPECT_EQ(s[2].cycle - s[1].cycle, 24u) << "gap " << gap / 16.0;
            }
        }
        const std::map<uint64_t, int> polls = {{longest - 8, seen[longest - 8]}, {longest, seen[longest]}};
        EXPECT_EQ(seen, polls) << "only the two late polls";
        EXPECT_GT(seen[longest - 8], 0);
        EXPECT_GT(seen[longest], 0);
    }
}

// Command 3 streams from the first byte after a sync mark; command 8 on a track
// that is one sync mark gives 8,192 inserted $FF; command 15 starts after the
// sync that follows the first sync whose first byte is the mark.
TEST(DriveStream, WhereTheReadCommandsStart)
{
    const std::vector<uint8_t> header = {0x52, 0xA5, 0x96, 0x69, 0x5A}, data = {0x4B, 0xD2, 0x2D, 0xB4};
    auto build = [&] {
        dp::FluxBuilder f(2);
        f.byte(0x55, 400).byte(0xFF, 5).bytes({0x49, 0x29, 0x92}).byte(0x55, 40);  // another block first
        f.byte(0xFF, 5).bytes(header).byte(0x55, 9).byte(0xFF, 5).bytes(data).byte(0x55, 200);
        return f.finish();
    };
    const struct {
        const char* name;
        uint8_t number;
        std::vector<uint8_t> params;
        uint8_t lead;
        std::vector<uint8_t> first;
    } cases[] = {
        {"read after sync", dp::READ_TRACK, {}, 0x00, {0x49, 0x29, 0x92, 0x55}},
        {"read after the mark", dp::READ_TRACK_MARK, {0x52}, 0x52, data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(sim::DriveModel::d1541, dp::disk_with(build()));
        h.start();
        h.motor_on();
        h.set_density(2);
        const auto r = h.read_track(c.number, c.params);
        EXPECT_EQ(r.lead, c.lead);
        EXPECT_EQ(r.completion, 0);
        const auto v = r.values();
        EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.begin() + c.first.size()), c.first);
    }
    for (auto model : {sim::DriveModel::d1541, sim::DriveModel::d1571}) {
        Host h(model, dp::disk_with(sim::killer_track(1)));
        h.start();
        h.motor_on();
        h.set_density(1);
        const auto r = h.read_track(dp::READ_TRACK_NOSYNC);
        EXPECT_EQ(r.lead, 0);
        EXPECT_EQ(r.completion, 0);
        const auto v = r.values();
        EXPECT_EQ(std::count(v.begin(), v.end(), 0xFF), 8192);
    }
}

// When the disk does not give what a read command waits for, the stream still
// comes, within a bounded time; the completion byte says why: $40 no sync mark
// (or, for command 15, no sync mark followed by the mark in 256 tries), $80 a
// sync mark that does not end.
TEST(DriveStream, ReadsThatFindNothingAreBounded)
{
    const struct {
        const char* name;
        std::shared_ptr<sim::DiskSurface> disk;
        uint8_t number;
        std::vector<uint8_t> params;
        uint8_t completion;
        uint64_t first_byte_within;
    } cases[] = {
        {"no sync", dp::disk_with(dp::spaced_track(28, 2)), dp::READ_TRACK, {}, 0x40, 300'000},
        {"endless sync", dp::disk_with(sim::killer_track(2)), dp::READ_TRACK, {}, 0x80, 300'000},
        {"no disk", dp::disk_with(sim::FluxTrack{}), dp::READ_TRACK, {}, 0x40, 300'000},
        {"mark never found",
         std::shared_ptr<sim::DiskSurface>(sim::make_demo_disk()),
         dp::READ_TRACK_MARK,
         {0xFE},
         0x40,
         2'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(sim::DriveModel::d1541, c.disk);
        h.start();
        h.motor_on();
        h.set_density(2);
        h.command(c.number, c.params);
        h.read();
        const uint64_t asked = h.now();
        const auto s = h.stream(dp::STREAM_BYTES, c.first_byte_within);
        EXPECT_LT(s[0].cycle - asked, c.first_byte_within);
        EXPECT_EQ(h.read(), c.completion);
    }
}

}  // namespace
