// The writing commands on the simulated drive: what ends up on the surface, read
// back from the flux and through the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "drivecode/commands.h"
#include "harness.h"
#include "sim/disk_faults.h"
#include "tracks.h"

namespace {

using dp::Host;

// The bits of a track written at `density`, from its first transition round the
// revolution: each interval is a 1 and as many 0s as whole cells follow it.
std::string bits_of(const sim::FluxTrack& t, int density)
{
    std::string bits;
    const double cell = sim::bit_cell_ticks(density);
    const auto& x = t.transitions;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double next = i + 1 < x.size() ? x[i + 1] : x[0] + double(sim::REVOLUTION_TICKS);
        const long cells = std::lround((next - x[i]) / cell);
        bits += '1';
        bits.append(static_cast<std::size_t>(std::max(0L, cells - 1)), '0');
    }
    return bits;
}

std::string bits_of(const std::vector<uint8_t>& bytes)
{
    std::string bits;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) bits += (b >> i & 1) ? '1' : '0';
    return bits;
}

// Lengths of the runs of ten or more 1 bits (sync marks), the wrap joined.
std::vector<std::size_t> sync_runs(std::string bits)
{
    std::vector<std::size_t> runs;
    const auto first_zero = bits.find('0');
    if (first_zero == std::string::npos) return {bits.size()};
    std::rotate(bits.begin(), bits.begin() + static_cast<long>(first_zero), bits.end());
    std::size_t run = 0;
    for (char b : bits + "0") {
        if (b == '1') {
            ++run;
        } else {
            if (run >= 10) runs.push_back(run);
            run = 0;
        }
    }
    return runs;
}

std::shared_ptr<sim::DiskSurface> demo() { return std::shared_ptr<sim::DiskSurface>(sim::make_demo_disk()); }
// A track of gap bytes only: whatever sync mark shows up was written.
std::shared_ptr<sim::DiskSurface> blank(int density) { return dp::disk_with(sim::filled_track(0x55, density)); }

void start(Host& h, int density)
{
    h.start();
    h.motor_on();
    h.set_density(density);
}

uint8_t sync_check(Host& h)
{
    h.command(dp::CHECK_SYNC);
    return h.read();
}

TEST(DriveWrite, EraseLeavesNoFlux)
{
    Host h(sim::DriveModel::d1541, demo());
    start(h, 2);
    h.command(dp::ERASE_TRACK);
    EXPECT_EQ(h.read(), 0);
    EXPECT_FALSE(h.drive().write_mode());
    EXPECT_TRUE(h.drive().disk()->track(36).transitions.empty());
    EXPECT_EQ(sync_check(h), 0x40);
}

// 512 + 10 + 7,424 bytes: more than a revolution at every density, so the sync
// survives the wrap only at density 3 (7,692 bytes a revolution).
TEST(DriveWrite, OneSyncMark)
{
    Host h(sim::DriveModel::d1541, blank(3));
    start(h, 3);
    h.command(dp::WRITE_ONE_SYNC);
    EXPECT_EQ(h.read(), 0);
    const std::string bits = bits_of(h.drive().disk()->track(36), 3);
    const auto runs = sync_runs(bits);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], 81u);  // 10 x $FF, and the 1 that ends the $55 before
    EXPECT_EQ(sync_check(h), 0x00);
    // Read back: the stream starts after the sync with the $55 that follow it.
    const auto r = h.read_track(dp::READ_TRACK);
    EXPECT_TRUE(std::all_of(r.bytes.begin(), r.bytes.begin() + 500, [](auto s) { return s.value == 0x55; }));
}

// Command 12 writes the track full of $55 with one sync and counts the bytes of
// one revolution.
TEST(DriveWrite, TrackCapacity)
{
    for (int density = 0; density < 4; ++density) {
        SCOPED_TRACE(testing::Message() << "density " << density);
        Host h(sim::DriveModel::d1541, demo());
        start(h, density);
        h.command(dp::TRACK_CAPACITY);
        const auto r = dp::reply(h, 2);
        const int count = (r[0] | r[1] << 8) - drivecode::CAPACITY_REPLY_BIAS;
        EXPECT_NEAR(count, static_cast<int>(sim::revolution_bytes(density)), 3);
        const auto runs = sync_runs(bits_of(h.drive().disk()->track(36), density));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_GE(runs[0], 40u);
        std::printf("[ table ] command 12, density %d: %d bytes\n", density, count);
    }
}

// Without a disk no sync comes round: the count gives up after its limit with
// 0, within the time of the write and that many bytes at the bit rate. With the
// amplifier's noise a false sync may end it sooner, never later.
TEST(DriveWrite, TrackCapacityWithoutDisk)
{
    for (bool noise : {false, true}) {
        for (int density : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "density " << density << (noise ? ", noise" : ""));
            Host h(sim::DriveModel::d1541, nullptr, noise ? sim::Realism{} : sim::Realism::ideal());
            start(h, density);
            const uint64_t before = h.now();
            h.command(dp::TRACK_CAPACITY);
            const auto r = dp::reply(h, 2);
            const double byte_us = 8 * sim::bit_cell_ticks(density) / 16.0;
            const double most = (8197 + drivecode::CAPACITY_LIMIT) * byte_us * 1.01 + 2000;
            EXPECT_LT(static_cast<double>(h.now() - before), most);
            if (!noise) {
                EXPECT_EQ(r, (std::vector<uint8_t>{0, 0}));
            }
        }
    }
}

// Command 4: leader of (L+1) x 256 + 1 bytes of $FF, the data, $55; the data
// read back after the leader's sync. Density 3 leaves the host the least time
// for each next byte.
TEST(DriveWrite, WriteTrack)
{
    const std::vector<uint8_t> data = {0x52, 0xA5, 0x96, 0x69, 0x5A, 0x4B, 0xD2};
    const struct {
        uint8_t leader;
        int density;
    } cases[] = {{0, 2}, {1, 2}, {0, 3}, {0, 0}};
    for (const auto& c : cases) {
        const uint8_t leader = c.leader;
        SCOPED_TRACE(testing::Message() << "leader " << int(leader) << ", density " << c.density);
        Host h(sim::DriveModel::d1541, blank(c.density));
        start(h, c.density);
        h.command(dp::WRITE_TRACK, {leader, 5, 0x00});
        auto stream = data;
        stream.push_back(0);
        h.write_stream(stream);
        EXPECT_EQ(h.read(), 0);
        const std::string bits = bits_of(h.drive().disk()->track(36), c.density);
        const auto at = bits.find(bits_of(data));
        ASSERT_NE(at, std::string::npos);
        const auto runs = sync_runs(bits);
        // The leader, a few bytes more while the data stream starts up, and
        // the 1 ending the $55 before it.
        const std::size_t leader_bits = ((leader + 1u) * 256 + 1) * 8;
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_GE(runs[0], leader_bits);
        EXPECT_LE(runs[0], leader_bits + 4 * 8);
        const auto r = h.read_track(dp::READ_TRACK);
        const auto v = r.values();
        EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.begin() + data.size()), data);
    }
}

// Command 11: $55, then the data with 1 written as $00. The first data byte is
// not the $FF the lines show before the host puts it.
TEST(DriveWrite, WriteTrackWithEscape)
{
    Host h(sim::DriveModel::d1541, blank(2));
    start(h, 2);
    h.command(dp::WRITE_TRACK_ESC, {0x00});
    h.write_stream({0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x52, 0x01, 0xA5, 0x96, 0x01, 0x69, 0x00});
    EXPECT_EQ(h.read(), 0);
    const std::string bits = bits_of(h.drive().disk()->track(36), 2);
    EXPECT_NE(bits.find(bits_of({0x55, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x52, 0x00, 0xA5, 0x96, 0x00, 0x69})),
              std::string::npos);
    const auto r = h.read_track(dp::READ_TRACK);
    EXPECT_EQ(r.bytes[0].value, 0x52);
}

}  // namespace
