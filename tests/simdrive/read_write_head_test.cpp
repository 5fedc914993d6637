#include "sim/read_write_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "flux_helpers.h"
#include "sim/d64_encoder.h"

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

// The other head sees the other side's flux at the same halftrack and angle;
// a switch takes effect when it says, and reads nothing of either side before.
TEST(ReadWriteHead, SideSwitchTakesEffectWhenDue)
{
    for (uint64_t delay : {uint64_t{0}, sim::HEAD_SWITCH_US}) {
        SCOPED_TRACE(testing::Message() << "delay " << delay);
        auto disk = std::make_shared<DiskSurface>();
        disk->track(0, 36) = track_from_bytes(repeat({}, {0x55}, 6250), 0);
        disk->track(1, 36) = track_from_bytes(std::vector<uint8_t>(6250, 0xFF), 0);
        ReadWriteHead head;
        spin(head, disk, 0);
        head.advance(10'000);
        ASSERT_FALSE(head.sync());
        head.set_side(1, 10'000, 10'000 + delay);
        EXPECT_EQ(head.side(), 1);
        for (uint64_t c = 10'001; c < 10'000 + delay; ++c) {
            head.advance(c);
            ASSERT_FALSE(head.sync()) << c;
        }
        head.advance(10'000 + delay + 50);  // ten cells of 1s
        EXPECT_TRUE(head.sync());
        head.set_side(0, 20'000, 20'000);
        head.advance(20'050);
        EXPECT_FALSE(head.sync());
    }
}

TEST(ReadWriteHead, WritesGoToTheSelectedSide)
{
    auto disk = std::make_shared<DiskSurface>();
    disk->track(0, 36) = track_from_bytes(repeat({}, {0x55}, 6250), 0);
    const auto side0 = disk->track(0, 36).transitions;
    ReadWriteHead head;
    spin(head, disk, 1);
    head.set_side(1, 0, 0);
    head.set_write_data(0x52, 100);
    head.set_write_mode(true, 100);
    head.set_write_mode(false, 5'000);
    EXPECT_EQ(disk->track(0, 36).transitions, side0);
    EXPECT_FALSE(disk->track(1, 36).transitions.empty());
    EXPECT_EQ(disk->track(1, 36).density, 1);
    EXPECT_TRUE(disk->double_sided());
}

// --- a real drive's imperfections ---------------------------------------------

sim::Realism only(void (*set)(sim::Realism&))
{
    sim::Realism r = sim::Realism::ideal();
    set(r);
    return r;
}

// Data blocks of a demo-disk track, written at `written`, that read back whole at
// `read` within one revolution and a half.
int intact_blocks(int written, int read, const sim::Realism& realism)
{
    const std::vector<uint8_t> d64 = sim::demo_disk_d64();
    const int track = 20;
    const auto blocks = std::span<const uint8_t>(d64).subspan(sim::d64_block_index(track, 0) * 256,
                                                              static_cast<std::size_t>(sim::d64_sectors(track)) * 256);
    const sim::EncodedTrack enc = sim::encode_track(track, blocks, sim::d64_disk_id(d64), {}, written);
    ReadWriteHead head;
    head.set_realism(realism);
    spin(head, disk_with(sim::flux_from_encoded(enc)), read);
    std::vector<uint8_t> got;
    for (const auto& r : byte_readies(head, 0, 300'000)) got.push_back(r.byte);
    int intact = 0;
    for (const auto& sector : enc.sectors) {
        if (!sector.data) continue;
        const auto from = enc.gcr.begin() + static_cast<long>(*sector.data);
        intact += std::search(got.begin(), got.end(), from, from + sim::DATA_GCR_BYTES) != got.end();
    }
    return intact;
}

// Gaussian jitter on every transition read: the bit rate the track was written
// at keeps its margin, a neighbouring one (which reads clean on a perfect
// drive) loses it first; absurd jitter garbles everything. The same seed gives
// the same bytes.
TEST(ReadWriteHead, JitterEatsTheMarginOfOtherBitRatesFirst)
{
    struct {
        int written, read;
        double jitter_ns;
        bool intact;
    } cases[] = {
        {2, 2, 150, true}, {2, 2, 300, true},  {2, 3, 0, true},     {2, 3, 300, false},
        {2, 1, 0, true},   {2, 1, 400, false}, {2, 2, 1500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "written " << c.written << " read " << c.read << " jitter " << c.jitter_ns);
        const sim::Realism r = [&] {
            sim::Realism x = sim::Realism::ideal();
            x.jitter_ns = c.jitter_ns;
            return x;
        }();
        const int sectors = sim::d64_sectors(20);
        const int intact = intact_blocks(c.written, c.read, r);
        if (c.intact)
            EXPECT_EQ(intact, sectors);
        else
            EXPECT_LT(intact, sectors / 2);
    }
    auto bytes_with_seed = [](uint64_t seed) {
        sim::Realism r = sim::Realism::ideal();
        r.jitter_ns = 400;
        r.seed = seed;
        ReadWriteHead head;
        head.set_realism(r);
        spin(head, disk_with(track_from_bytes(repeat({}, kData, 700), 2)), 2);
        std::vector<uint8_t> v;
        for (const auto& b : byte_readies(head, 0, 20'000)) v.push_back(b.byte);
        return v;
    };
    EXPECT_EQ(bytes_with_seed(1), bytes_with_seed(1));
    EXPECT_NE(bytes_with_seed(1), bytes_with_seed(2));
}

// The disk's speed wobbles once per revolution: bytes come up to the wobble
// faster and slower than the set speed gives them, on average at the set speed,
// and read as written.
TEST(ReadWriteHead, SpeedWobblesOverARevolution)
{
    const double wow = 0.02;
    ReadWriteHead head;
    head.set_realism(only([](sim::Realism& r) { r.wow_percent = 2.0; }));
    // 6,250 bytes: one revolution exactly, so the bytes stay framed round it.
    spin(head, disk_with(track_from_bytes(repeat(std::vector<uint8_t>(10, 0xFF), kData, 780), 0)), 0);
    const auto readies = after_sync(head, 400'000);  // two revolutions
    ASSERT_GT(readies.size(), 12000u);
    double fastest = 1e9, slowest = 0;
    const std::size_t window = 200;                            // bytes: 6.4 ms, 1/31 of a revolution
    for (std::size_t i = 0; i + window < 6240; i += window) {  // the first revolution, up to the sync
        const double mean = double(readies[i + window].cycle - readies[i].cycle) / double(window);
        fastest = std::min(fastest, mean);
        slowest = std::max(slowest, mean);
    }
    EXPECT_NEAR(fastest, 32.0 * (1 - wow), 0.15);
    EXPECT_NEAR(slowest, 32.0 * (1 + wow), 0.15);
    const auto& first = readies[0];
    const auto& last = readies[readies.size() - 1];
    EXPECT_NEAR(double(last.cycle - first.cycle) / double(readies.size() - 1), 32.0, 0.1);
    for (std::size_t k = 0; k < 6240; ++k) ASSERT_EQ(readies[k].byte, kData[k % kData.size()]) << "byte " << k;
}

// Where nothing is recorded the amplifier hears its own noise: random bytes
// with bad GCR (three 0 bits in a row) all the time and a false sync now and
// then; recorded flux next to an erased stretch still reads as written.
TEST(ReadWriteHead, AmplifierNoiseWhereNothingIsRecorded)
{
    for (int d : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "density " << d);
        ReadWriteHead head;
        head.set_realism(only([](sim::Realism& r) { r.amplifier_noise = true; }));
        spin(head, std::make_shared<DiskSurface>(), d);
        std::set<uint8_t> values;
        int syncs = 0, bad_gcr = 0;
        bool was_sync = false;
        uint32_t bits = 0;
        std::size_t bytes = 0;
        for (uint64_t c = 0; c < 2'000'000; ++c) {  // ten revolutions
            if (head.advance(c)) {
                ++bytes;
                values.insert(head.latch());
                bits = bits << 8 | head.latch();
                for (int k = 0; k < 8; ++k) bad_gcr += ((bits >> (8 + k)) & 7) == 0;
            }
            syncs += head.sync() && !was_sync;
            was_sync = head.sync();
        }
        EXPECT_GT(values.size(), 200u);
        EXPECT_GT(bad_gcr, int(bytes) / 4);
        EXPECT_GE(syncs, 1);
        EXPECT_LT(syncs, 1000) << "false syncs stay rare";
        std::printf("[ table ] amplifier noise, density %d: %d false syncs in 10 revolutions\n", d, syncs);
    }
    // A sync, 3,000 bytes of data, 200 bytes erased, a sync and the data again.
    auto bytes = repeat(std::vector<uint8_t>(5, 0xFF), kData, 375);
    bytes.resize(3205, 0x00);
    bytes = repeat(repeat(bytes, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1), kData, 375);
    ReadWriteHead head;
    head.set_realism(only([](sim::Realism& r) { r.amplifier_noise = true; }));
    spin(head, disk_with(track_from_bytes(bytes, 0)), 0);
    const auto readies = byte_readies(head, 0, 200'000);
    std::size_t clean = 0;
    for (std::size_t i = 0; i + kData.size() <= readies.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < kData.size() && match; ++k) match = readies[i + k].byte == kData[k];
        clean += match;
    }
    EXPECT_GE(clean, 700u) << "both stretches of data";
    std::set<uint8_t> in_gap;
    for (const auto& r : readies)
        if (r.cycle > 3005 * 32 + 40 && r.cycle < 3205 * 32 - 40) in_gap.insert(r.byte);
    EXPECT_GT(in_gap.size(), 20u) << "noise, not the counter pattern, where the flux stops";
}

// The spindle takes time to reach its speed and coasts down when switched off;
// bits read while it is far off speed are garbage.
TEST(ReadWriteHead, SpindleSpinsUpAndCoasts)
{
    ReadWriteHead head;
    head.set_realism(only([](sim::Realism& r) { r.spin_up = true; }));
    const auto bytes = repeat(std::vector<uint8_t>(10, 0xFF), kData, 750);
    head.set_disk(disk_with(track_from_bytes(bytes, 0)), 0);
    head.set_motor(true, 0);
    struct {
        uint64_t at;
        double low, high;
    } speeds[] = {{1000, 0.0, 0.02}, {100'000, 0.60, 0.66}, {200'000, 0.84, 0.88}, {500'000, 0.99, 1.0}};
    for (const auto& s : speeds) {
        head.advance(s.at);
        EXPECT_GE(head.spin(), s.low) << s.at;
        EXPECT_LE(head.spin(), s.high) << s.at;
    }
    auto intact = [&](uint64_t from) {
        const auto readies = byte_readies(head, from, from + 40'000);
        int same = 0;
        for (std::size_t i = 0; i + 1 < readies.size(); ++i)
            for (std::size_t k = 0; k < kData.size(); ++k)
                if (readies[i].byte == kData[k] && readies[i + 1].byte == kData[(k + 1) % kData.size()]) ++same;
        return double(same) / double(std::max<std::size_t>(1, readies.size()));
    };
    ReadWriteHead early;
    early.set_realism(only([](sim::Realism& r) { r.spin_up = true; }));
    early.set_disk(disk_with(track_from_bytes(bytes, 0)), 0);
    early.set_motor(true, 0);
    const auto garbled = byte_readies(early, 100'000, 140'000);
    int pairs = 0;
    for (std::size_t i = 0; i + 1 < garbled.size(); ++i)
        for (std::size_t k = 0; k < kData.size(); ++k)
            pairs += garbled[i].byte == kData[k] && garbled[i + 1].byte == kData[(k + 1) % kData.size()];
    EXPECT_LT(pairs, int(garbled.size()) / 4) << "at 63 % of its speed";
    EXPECT_GT(intact(600'000), 0.95) << "spun up";

    head.set_motor(false, 700'000);
    head.advance(1'000'000);
    EXPECT_GT(head.spin(), 0.3) << "coasting";
    EXPECT_FALSE(byte_readies(head, 1'000'000, 1'001'000).empty());
    head.advance(2'500'000);
    EXPECT_EQ(head.spin(), 0.0);
    EXPECT_TRUE(byte_readies(head, 2'500'000, 2'600'000).empty()) << "standing";
}

// A head on its way between halftracks reads nothing usable; once it has
// arrived and settled the new track reads as written.
TEST(ReadWriteHead, TravellingHeadReadsNoise)
{
    auto disk = std::make_shared<DiskSurface>();
    disk->track(36) = track_from_bytes(repeat({}, {0x55}, 6250), 0);
    disk->track(38) = track_from_bytes(repeat(std::vector<uint8_t>(10, 0xFF), kData, 780), 0);
    ReadWriteHead head;
    head.set_realism(only([](sim::Realism& r) {
        r.amplifier_noise = true;
        r.head_mechanics = true;
    }));
    spin(head, disk, 0);
    head.advance(10'000);
    head.move_to(38, 10'000, 16'000);
    std::set<uint8_t> travelling;
    for (const auto& r : byte_readies(head, 11'000, 16'000)) travelling.insert(r.byte);
    EXPECT_GT(travelling.size(), 20u);
    // The sync at angle 0 comes round at 200 ms.
    std::vector<drivetest::ByteReady> settled;
    bool synced = false;
    for (uint64_t c = 190'000; c < 220'000; ++c) {
        const unsigned n = head.advance(c);
        synced = synced || head.sync();
        if (n && synced) settled.push_back({c, head.latch()});
    }
    ASSERT_GT(settled.size(), 600u);
    for (std::size_t i = 0; i < settled.size(); ++i) ASSERT_EQ(settled[i].byte, kData[i % kData.size()]) << i;
}

// The electronics give the same however often they are looked at: a head
// asked at every cycle and one asked now and then (so that it draws its
// transitions ahead at other moments) read the same bytes at the same times,
// through a move, the travel and the settling, with every imperfection on.
TEST(ReadWriteHead, SameReadingHoweverOftenAsked)
{
    auto disk = std::make_shared<DiskSurface>();
    disk->track(36) = track_from_bytes(repeat(std::vector<uint8_t>(10, 0xFF), kData, 700), 0);
    disk->track(38) = track_from_bytes(repeat(std::vector<uint8_t>(10, 0xFF), kData, 780), 0);
    disk->track(38).weak = {{40'000, 90'000}};
    ReadWriteHead often, seldom;
    for (ReadWriteHead* h : {&often, &seldom}) {
        h->set_realism(sim::Realism{});
        spin(*h, disk, 0);
    }
    constexpr uint64_t GAP = 97, END = 60'000;
    const std::vector<uint64_t> moves = {5'001, 20'003};  // out to 38, back to 36
    unsigned readies_often = 0, readies_seldom = 0;
    std::size_t next_move = 0;
    for (uint64_t c = 1; c <= END; ++c) {
        readies_often += often.advance(c);
        if (c % GAP == 0) {
            readies_seldom += seldom.advance(c);
            ASSERT_EQ(readies_seldom, readies_often) << "cycle " << c;
            ASSERT_EQ(seldom.latch(), often.latch()) << "cycle " << c;
            ASSERT_EQ(seldom.sync(), often.sync()) << "cycle " << c;
        }
        if (next_move < moves.size() && moves[next_move] == c) {
            const int to = next_move == 0 ? 38 : 36;
            for (ReadWriteHead* h : {&often, &seldom}) h->move_to(to, c, c + 6'000);
            ++next_move;
        }
    }
    EXPECT_GT(readies_often, 1'000u);
}

}  // namespace
