// The sync check, the density statistics and the byte-before-sync read, timed and
// counted on the simulated drive.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "harness.h"
#include "sim/disk_faults.h"
#include "tracks.h"

namespace {

using dp::Host;

// Command 6: the answer and how long it takes, from the command number to the
// drive offering the completion byte.
TEST(DriveMeasure, SyncCheck)
{
    const struct {
        const char* name;
        sim::FluxTrack track;
        uint8_t answer;
        uint64_t min_cycles, max_cycles;
    } cases[] = {
        {"no sync mark", dp::spaced_track(28, 2), 0x40, 355'000, 370'000},
        {"one long sync mark", sim::killer_track(2), 0x80, 520'000, 535'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(sim::DriveModel::d1541, dp::disk_with(c.track));
        h.start();
        h.motor_on();
        h.set_bitrate(2);
        h.command(dp::CHECK_SYNC);
        const uint64_t asked = h.now();
        EXPECT_EQ(h.read(), c.answer);
        const uint64_t took = h.now() - asked;
        EXPECT_GE(took, c.min_cycles);
        EXPECT_LE(took, c.max_cycles);
        std::printf("[ table ] command 6, %-18s answer after %.3f s\n", c.name, took / 1e6);
    }
}

// On a formatted track: $00 once 256 bytes have followed the first sync mark.
TEST(DriveMeasure, SyncCheckOnANormalTrack)
{
    Host h(sim::DriveModel::d1541, std::shared_ptr<sim::DiskSurface>(sim::make_demo_disk()));
    h.start();
    h.motor_on();
    h.set_bitrate(2);  // track 18
    uint64_t first_sync = 0;
    h.set_observer([&] {
        if (!first_sync && !(h.drive().peek(0x1C00) & 0x80)) first_sync = h.now();
    });
    h.command(dp::CHECK_SYNC);
    EXPECT_EQ(h.read(), 0x00);
    ASSERT_NE(first_sync, 0u);
    const uint64_t after = h.now() - first_sync;
    // 256 byte times of 28 cycles, a sync mark or two, the answer's exchange.
    EXPECT_GE(after, 256u * 28);
    EXPECT_LE(after, 256u * 28 + 2000);
    std::printf("[ table ] command 6, normal track: $00 %.1f ms after the first sync\n", after / 1e3);
}

// Command 7 with byte-ready every n cycles: the four counts sent (buckets 1-4,
// about 26, 28, 30, 32 cycles) and the completion byte.
TEST(DriveMeasure, DensityStatisticsBuckets)
{
    for (int n = 24; n <= 38; ++n) {
        SCOPED_TRACE(testing::Message() << "interval " << n);
        const int density = n <= 26 ? 3 : 0;  // 1 0 pairs must be 6 to 10 counts long
        Host h(sim::DriveModel::d1541, dp::disk_with(dp::spaced_track(n, density)));
        h.start();
        h.motor_on();
        h.set_bitrate(density);
        h.command(dp::DENSITY_STATS);
        const uint64_t asked = h.now();
        const auto r = dp::reply(h, 5);
        const uint64_t took = h.now() - asked;
        std::printf("[ table ] command 7, every %d cycles: %3d %3d %3d %3d, completion $%02X, %.1f ms\n", n, r[0], r[1],
                    r[2], r[3], r[4], took / 1e3);
        const int total = r[0] + r[1] + r[2] + r[3];
        EXPECT_LE(total, 128);
        if (n == 26 || n == 28 || n == 30 || n == 32) {
            EXPECT_GE(r[(n - 26) / 2], 120);  // nearly all in the bucket of that byte time
            EXPECT_EQ(r[4], 0);
        } else if (n == 27 || n == 29 || n == 31) {
            EXPECT_GE(r[(n - 27) / 2] + r[(n - 25) / 2], 120);  // split between the neighbours
            EXPECT_EQ(r[4], 0);
        } else if (n == 24 || n == 34 || n == 35) {
            EXPECT_EQ(total, 0);  // bucket 0 or 5, not sent
            EXPECT_EQ(r[4], 0);
        } else if (n >= 37) {
            // Never counted: the command gives up within its budget.
            EXPECT_EQ(total, 0);
            EXPECT_EQ(r[4], 0x80);
            EXPECT_LT(took, 700'000u);
        }
    }
}

// Command 14 on a track with one sync mark: the byte in front of it, whatever
// the head passes first; $FF when there is no sync mark.
TEST(DriveMeasure, ByteBeforeSync)
{
    // One sync mark, after $96 $3C; the rest $55. At density 0 a revolution
    // is 6,250 whole bytes, so the bytes stay in step across its end.
    dp::FluxBuilder g(0);
    g.byte(0xFF, 5).bytes({0x52, 0x11}).byte(0x55, 6250 - 9).bytes({0x96, 0x3C});
    const struct {
        const char* name;
        sim::FluxTrack track;
        uint8_t answer;
    } cases[] = {
        {"one sync mark", g.finish(0x55), 0x3C},
        {"no sync mark", dp::spaced_track(32, 0), 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(sim::DriveModel::d1541, dp::disk_with(c.track));
        h.start();
        h.motor_on();
        h.set_bitrate(0);
        h.command(dp::BYTE_BEFORE_SYNC);
        EXPECT_EQ(h.read(), c.answer);
    }
}

}  // namespace
