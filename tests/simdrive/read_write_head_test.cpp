#include "sim/read_write_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "flux_helpers.h"

using drivetest::byte_readies;
using drivetest::repeat;
using drivetest::track_from_bytes;
using sim::DiskSurface;
using sim::ReadWriteHead;

namespace {

const std::vector<uint8_t> kData = {0x52, 0x55, 0xAA, 0x4B, 0x96, 0x69, 0x5A, 0xA5};

std::shared_ptr<DiskSurface> disk_with(sim::FluxTrack track, int halftrack = 36)
{
    auto disk = std::make_shared<DiskSurface>();
    disk->track(halftrack) = std::move(track);
    return disk;
}

void spin(ReadWriteHead& head, std::shared_ptr<DiskSurface> disk, int density)
{
    head.set_disk(std::move(disk), 0);
    head.set_density(density, 0);
    head.set_motor(true, 0);
}

// Readies from the first one that follows a sync mark on.
std::vector<drivetest::ByteReady> after_sync(ReadWriteHead& head, uint64_t to)
{
    std::vector<drivetest::ByteReady> out;
    bool synced = false;
    for (uint64_t c = 0; c < to; ++c) {
        const unsigned n = head.advance(c);
        if (head.sync()) synced = true;
        if (n && synced) out.push_back({c, head.latch()});
    }
    return out;
}

// A track written at density d read at d: byte-ready every 8 cells of 4 (16 - d)
// ticks = 2 (16 - d) cycles (32, 30, 28, 26), the bytes as written, the first
// one 8 bits after the 0 that ends the sync.
TEST(ReadWriteHead, ByteReadyEveryEightCellsAtMatchingRate)
{
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(testing::Message() << "density " << d);
        const auto bytes = repeat(std::vector<uint8_t>(20, 0xFF), kData, 30);
        ReadWriteHead head;
        spin(head, disk_with(track_from_bytes(bytes, d)), d);
        const uint64_t cell = sim::bit_cell_ticks(d);

        head.advance(10 * 8 * cell / 16);
        EXPECT_TRUE(head.sync()) << "inside the sync mark";

        const auto readies = after_sync(head, 260 * 8 * cell / 16);
        ASSERT_GE(readies.size(), 200u);
        // The 0 ending the sync is the first bit of byte 20 (cell 160); its 8th
        // bit is clocked half a cell into cell 167.
        const uint64_t eighth_bit = 167 * cell + cell / 2;
        EXPECT_EQ(readies[0].cycle, eighth_bit / 16 + 1);
        for (std::size_t i = 0; i < 200; ++i) {
            ASSERT_EQ(readies[i].byte, kData[i % kData.size()]) << "byte " << i;
            if (i) {
                ASSERT_EQ(readies[i].cycle - readies[i - 1].cycle, 2u * (16 - d)) << "byte " << i;
            }
        }
    }
}

// SYNC needs ten 1 bits in a row: nine (more than GCR data ever has) are data.
TEST(ReadWriteHead, SyncNeedsTenOnes)
{
    struct {
        uint8_t a, b;
        bool sync;
    } cases[] = {{0x7F, 0xC0, false}, {0x7F, 0xE0, true}, {0x3F, 0xF0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.a) << " " << int(c.b));
        auto bytes = repeat({}, {0x55}, 20);
        bytes.push_back(c.a);
        bytes.push_back(c.b);
        bytes = repeat(bytes, {0x55}, 20);
        ReadWriteHead head;
        spin(head, disk_with(track_from_bytes(bytes, 0)), 0);
        bool seen = false;
        for (uint64_t t = 0; t < 42 * 32; ++t) {
            head.advance(t);
            seen = seen || head.sync();
        }
        EXPECT_EQ(seen, c.sync);
    }
}

// No flux: after the last transition the chain reads 1000 1000 ..., so every
// byte is the same one of $88/$44/$22/$11, 8 cells apart.
TEST(ReadWriteHead, NoFluxReadsTheCounterPattern)
{
    for (bool disk : {false, true}) {
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE(testing::Message() << "density " << d << (disk ? " blank track" : " no disk"));
            ReadWriteHead head;
            spin(head, disk ? std::make_shared<DiskSurface>() : nullptr, d);
            const auto readies = byte_readies(head, 0, 2000);
            ASSERT_GE(readies.size(), 50u);
            const uint8_t b = readies[0].byte;
            EXPECT_TRUE(b == 0x88 || b == 0x44 || b == 0x22 || b == 0x11) << int(b);
            for (std::size_t i = 1; i < readies.size(); ++i) {
                ASSERT_EQ(readies[i].byte, b);
                ASSERT_EQ(readies[i].cycle - readies[i - 1].cycle, 2u * (16 - d));
            }
            EXPECT_FALSE(head.sync());
        }
    }
}

// GCR has at most two zeros in a row. The chain samples 2, 6, 10 (16 - r) clocks
// after a transition at rate r, so "1001" survives a neighbouring rate but not
// the far end: reading 0 at 3 adds a zero, reading 3 at 0 loses one. Bytes
// still come at the rate they were written.
TEST(ReadWriteHead, ReadingAtAnotherBitRate)
{
    struct {
        int written, read;
        bool intact;
    } cases[] = {
        {3, 3, true}, {3, 0, false}, {0, 3, false}, {2, 1, true}, {1, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "written " << c.written << " read " << c.read);
        const auto bytes = repeat(std::vector<uint8_t>(20, 0xFF), kData, 30);
        ReadWriteHead head;
        spin(head, disk_with(track_from_bytes(bytes, c.written)), c.read);
        const auto readies = after_sync(head, 260 * 8 * 64 / 16);
        ASSERT_GE(readies.size(), 100u);
        int same = 0;
        for (std::size_t i = 0; i < 100; ++i) same += readies[i].byte == kData[i % kData.size()];
        if (c.intact) {
            EXPECT_EQ(same, 100);
            // Bits are clocked at the read rate after each transition: +-1 cycle.
            EXPECT_NEAR(double(readies[99].cycle - readies[0].cycle), 99.0 * 2 * (16 - c.written), 1.0);
        } else {
            EXPECT_LT(same, 50);
        }
    }
}

TEST(ReadWriteHead, MotorOffStopsEverything)
{
    const auto bytes = repeat({}, kData, 500);
    ReadWriteHead head;
    spin(head, disk_with(track_from_bytes(bytes, 0)), 0);
    EXPECT_FALSE(byte_readies(head, 0, 1001).empty());
    head.set_motor(false, 1000);
    const uint32_t angle = head.angle(1000);
    EXPECT_TRUE(byte_readies(head, 1000, 20000).empty());
    EXPECT_EQ(head.angle(20000), angle) << "no rotation";
    head.set_motor(true, 20000);
    EXPECT_FALSE(byte_readies(head, 20000, 21000).empty());
}

// The disk turns faster or slower; the electronics' clock does not: bytes on
// a track written at 300 rpm come 32 * 300 / rpm cycles apart on average.
TEST(ReadWriteHead, RpmScalesByteIntervals)
{
    for (double rpm : {270.0, 300.0, 330.0}) {
        SCOPED_TRACE(rpm);
        const auto bytes = repeat(std::vector<uint8_t>(20, 0xFF), kData, 500);
        ReadWriteHead head;
        head.set_rpm(rpm, 0);
        spin(head, disk_with(track_from_bytes(bytes, 0)), 0);
        const auto readies = after_sync(head, 150000);
        ASSERT_GE(readies.size(), 2001u);
        const double mean = double(readies[2000].cycle - readies[0].cycle) / 2000.0;
        EXPECT_NEAR(mean, 32.0 * 300.0 / rpm, 0.01);
        for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(readies[i].byte, kData[i % kData.size()]);
    }
}

// A weak region reads differently on every revolution; the rest of the track
// reads the same, and the same seed gives the same noise.
TEST(ReadWriteHead, WeakRegionsChangeEveryRevolution)
{
    // 6250 bytes at density 0 fill one revolution exactly: revolutions line up.
    auto bytes = repeat(std::vector<uint8_t>(10, 0xFF), kData, 780);
    bytes.resize(6250, 0x55);
    std::fill(bytes.begin() + 2540, bytes.begin() + 2550, 0xFF);  // a sync after the weak region
    auto track = track_from_bytes(bytes, 0);
    track.weak = {{1'000'000, 1'200'000}};  // cycles 62500..75000 of each revolution

    auto by_angle = [&](uint64_t seed) {
        ReadWriteHead head(seed);
        spin(head, disk_with(track), 0);
        head.advance(200000);  // the first revolution
        std::array<std::map<uint64_t, uint8_t>, 2> revs;
        for (const auto& r : byte_readies(head, 200000, 600000))
            revs[(r.cycle / 200000) - 1][r.cycle % 200000] = r.byte;
        return revs;
    };
    const auto revs = by_angle(7);
    auto slice = [](const std::map<uint64_t, uint8_t>& m, uint64_t from, uint64_t to) {
        return std::map<uint64_t, uint8_t>(m.lower_bound(from), m.lower_bound(to));
    };
    EXPECT_EQ(slice(revs[0], 0, 62500), slice(revs[1], 0, 62500));
    EXPECT_EQ(slice(revs[0], 81500, 200000), slice(revs[1], 81500, 200000));
    EXPECT_GT(slice(revs[0], 0, 62500).size(), 1900u);
    EXPECT_NE(slice(revs[0], 62500, 75000), slice(revs[1], 62500, 75000));
    EXPECT_EQ(by_angle(7), revs);
}

// Write mode: the data input is loaded every 8 bits and shifted out; a byte not
// replaced goes out again; what is written replaces the flux under the head and
// reads back at the same rate.
TEST(ReadWriteHead, WrittenBytesReadBack)
{
    for (bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "write-protected" : "writable");
        const std::vector<uint8_t> list = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x52, 0x55, 0xAA, 0x4B, 0x5A};
        auto disk = disk_with(track_from_bytes(repeat({}, {0x55}, 8000), 0));
        disk->write_protected = protect;
        const auto before = disk->track(36).transitions;
        ReadWriteHead head;
        spin(head, disk, 2);
        head.set_write_data(list[0], 100);
        head.set_write_mode(true, 100);
        std::size_t next = 1;
        uint64_t c = 100;
        for (int readies = 0; readies < 30; ++c)
            if (head.advance(c)) {
                ++readies;
                head.set_write_data(list[std::min(next++, list.size() - 1)], c);
            }
        head.set_write_mode(false, c);
        EXPECT_EQ(disk->track(36).transitions == before, protect);
        if (protect) continue;
        EXPECT_EQ(disk->track(36).density, 2);

        // Read the written span on the next revolution.
        std::vector<uint8_t> got;
        bool synced = false;
        for (uint64_t t = 200000; t < 200000 + c; ++t) {
            const unsigned n = head.advance(t);
            if (head.sync()) synced = true;
            if (n && synced) got.push_back(head.latch());
        }
        ASSERT_GE(got.size(), 15u);
        const std::vector<uint8_t> expect = {0x52, 0x55, 0xAA, 0x4B, 0x5A, 0x5A, 0x5A, 0x5A};
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 8), expect);
    }
}

// Rotation goes on across head moves: the angle depends on time alone, and the
// new track is read from where the head lands.
TEST(ReadWriteHead, HeadMovesKeepTheAngle)
{
    auto disk = std::make_shared<DiskSurface>();
    disk->track(2) = track_from_bytes(repeat({}, {0x55}, 6000), 0);
    disk->track(4) = track_from_bytes(std::vector<uint8_t>(6000, 0xFF), 0);
    ReadWriteHead head;
    head.set_disk(disk, 0);
    head.set_halftrack(2, 0);
    head.set_motor(true, 0);
    byte_readies(head, 0, 123457);
    EXPECT_FALSE(head.sync());
    head.set_halftrack(4, 123457);
    EXPECT_EQ(head.angle(123457), 123457u * 16 % sim::REVOLUTION_TICKS);
    head.advance(123457 + 50);  // ten cells of 1s
    EXPECT_TRUE(head.sync());
    EXPECT_EQ(head.angle(300001), 300001u * 16 % sim::REVOLUTION_TICKS);
}

}  // namespace
