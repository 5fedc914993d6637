// Formatted-track test, alignment points and the extraction of one revolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "gcr/gcr.h"
#include "gcr/prot.h"
#include "gcr/track_builder.h"

using namespace korvath;
using namespace gcr;
using testtrack::SectorSpec;
using testtrack::Track;

namespace {

constexpr std::size_t SECTOR_LEN = 5 + 10 + 9 + 5 + 325 + 8;

SectorSpec sector_spec(int track, int sector)
{
    SectorSpec s;
    s.track = track;
    s.sector = sector;
    s.data = testtrack::pattern(track, sector);
    return s;
}

TEST(CheckFormatted, NeedsSixteenGoodPositionsInARow)
{
    // A run of k bytes 0x55 inside 0x00 gives k - 1 good positions (the first
    // 0x55 follows a 0x00: window 00 01010101 holds three 0 bits).
    for (auto [k, expected] : {std::pair{16, 0}, std::pair{17, 1}}) {
        std::vector<uint8_t> t(8192, 0x00);
        std::fill_n(t.begin() + 4000, k, 0x55);
        EXPECT_EQ(check_formatted(t.data()), expected) << k;
    }
    // Position 0 takes its previous byte from the end of the track.
    for (auto [last, expected] : {std::pair{0x55, 1}, std::pair{0x00, 0}}) {
        std::vector<uint8_t> t(8192, 0x00);
        std::fill_n(t.begin(), 16, 0x55);
        t[8191] = uint8_t(last);
        EXPECT_EQ(check_formatted(t.data()), expected) << last;
    }
}

TEST(AutoGap, LongestClosedRun)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int expected;  // offset, -1 for null
    };
    const Case cases[] = {
        {{0x12, 0x34, 0x34, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 4},       // ends less than 5 bytes in
        {{1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 8, 9, 9, 9, 1, 2}, 10 - 5},  // first of the longest runs
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9}, -1},               // still open at the end
        {{1, 2, 3, 4, 5, 6, 7, 8}, -1},
    };
    for (const auto& c : cases) {
        auto work = c.bytes;
        work.insert(work.end(), c.bytes.begin(), c.bytes.end());
        unsigned char* a = auto_gap(work.data(), int(c.bytes.size()));
        EXPECT_EQ(a ? a - work.data() : -1, c.expected);
    }
}

// A track 18 revolution: 19 sectors 364 bytes apart, a longer tail gap after
// sector `long_after`, 14 bytes of filler before sector 0 comes round again.
constexpr int TAIL = 10;
constexpr std::size_t SECTOR_LEN18 = SECTOR_LEN - 8 + TAIL;

std::vector<uint8_t> track18(int long_after, int long_gap, bool with_sector0 = true)
{
    Track t;
    for (int s = 0; s < 19; ++s) {
        SectorSpec sp = sector_spec(18, s);
        if (s == 0 && !with_sector0) sp.sector = 19;
        t.sector(sp, s == long_after ? long_gap : TAIL);
    }
    return t.gap(14).bytes;
}

// Offset in the revolution of the first sync byte of sector s's header.
std::size_t header_sync(int s, int long_after, int long_gap)
{
    return std::size_t(s) * SECTOR_LEN18 + (s > long_after ? std::size_t(long_gap - TAIL) : 0);
}

struct Extracted {
    int length;
    std::vector<uint8_t> out;
};

Extracted extract(const std::vector<uint8_t>& read, int density)
{
    auto source = read;  // exactly 8192 bytes: a read past them is caught by the sanitizer
    std::vector<uint8_t> out(8192, 0xEE);
    const int len =
        extract_GCR_track(out.data(), source.data(), capacity_min[density], capacity_max[density], GAP_MATCH_LENGTH);
    return {len, out};
}

// The extracted revolution begins at `offset` of `rev`.
void expect_rotation(const Extracted& e, const std::vector<uint8_t>& rev, std::size_t offset, const std::string& what)
{
    ASSERT_EQ(e.length, int(rev.size())) << what;
    for (std::size_t i = 0; i < rev.size(); ++i)
        ASSERT_EQ(e.out[i], rev[(offset + i) % rev.size()]) << what << " at " << i;
}

TEST(Extract, AlignmentChoice)
{
    struct Case {
        const char* what;
        int long_gap;
        bool sector0;
        int aligned_at;  // sector whose header sync begins the output
    };
    const Case cases[] = {
        {"gap of 370 or more wins over sector 0", 100, true, 8},  // distance 325 + 100 + 5
        {"all gaps short: sector 0", 30, true, 0},                // longest distance 360
        {"all gaps short, no sector 0: longest gap", 30, false, 8},
    };
    for (const auto& c : cases) {
        const auto rev = track18(7, c.long_gap, c.sector0);
        for (std::size_t offset : {0u, 2000u, 6990u})
            expect_rotation(extract(testtrack::read_of(rev, offset), 2), rev, header_sync(c.aligned_at, 7, c.long_gap),
                            c.what + (" from " + std::to_string(offset)));
    }
}

TEST(Extract, StepBackWrapsThroughTheSecondCopy)
{
    // A revolution that begins 2 bytes into sector 0's sync run: 3 of its 0xFF
    // bytes are at the start, 2 at the end. Sector 0's header is found in the
    // second copy; the step back runs into the end of the first copy.
    const auto base = track18(7, 30);
    std::vector<uint8_t> rev(base.begin() + 2, base.end());
    rev.insert(rev.end(), base.begin(), base.begin() + 2);
    const int L = int(rev.size());
    auto work = rev;
    work.insert(work.end(), rev.begin(), rev.end());
    int d0 = -1;
    unsigned char* p = find_sector0(work.data(), L, &d0);
    EXPECT_EQ(p - work.data(), L - 2);
    EXPECT_EQ(d0, 325 + TAIL + 14 + 5);  // from sector 18's data block to sector 0's header
    unsigned dg = 0;
    p = find_sector_gap(work.data(), L, &dg);
    EXPECT_EQ(dg, 325u + 30 + 5);
    EXPECT_EQ(p - work.data(), std::ptrdiff_t(header_sync(8, 7, 30)) - 2);

    // Neither finds anything without a sync mark.
    std::vector<uint8_t> filler(2 * 8192, 0x55);
    EXPECT_EQ(find_sector0(filler.data(), 8192, &d0), nullptr);
    EXPECT_EQ(d0, 0);
    EXPECT_EQ(find_sector_gap(filler.data(), 8192, &dg), nullptr);
    EXPECT_EQ(dg, 0u);
}

TEST(Extract, UnformattedFillerAndSlowDrive)
{
    // All 0x00: unformatted, destination untouched.
    auto e = extract(std::vector<uint8_t>(8192, 0x00), 3);
    EXPECT_EQ(e.length, 0);
    for (uint8_t b : e.out) ASSERT_EQ(b, 0xEE);

    // All 0x55: formatted by the bit test, no cycle, no run, no sync: unrotated.
    const std::vector<uint8_t> filler(8192, 0x55);
    e = extract(filler, 3);
    EXPECT_EQ(e.length, 8192);
    EXPECT_EQ(e.out, filler);

    // A slow drive: 7900 bytes per revolution at density 3 (window up to 7770).
    // The byte search gives the same length, which is returned.
    Track slow;
    for (int s = 0; s < 21; ++s) slow.sector(sector_spec(3, s), 17);
    slow.pad_to(7900);
    const auto slow_read = testtrack::read_of(slow.bytes, 1);  // first block start 4 bytes in
    e = extract(slow_read, 3);
    EXPECT_EQ(e.length, 7900);
    const uint8_t id[2] = {'A', 'B'};
    EXPECT_EQ(check_errors(e.out.data(), e.length, 6, id), 0);

    // Read starting inside a data block, next block start 346 bytes in: the
    // sync search finds no repeat inside the read, the byte search does.
    const auto late = testtrack::read_of(slow.bytes, 371 + 29 + 1);
    e = extract(late, 3);
    EXPECT_EQ(e.length, 7900);
    EXPECT_EQ(check_errors(e.out.data(), e.length, 6, id), 0);
}

// Tracks formatted on a drive turning slow or fast are longer or shorter than
// the zone's window; when every sector holds the same data (an empty disk's),
// a period some sectors short or long repeats the data blocks and only the
// headers' sector numbers tell it from the revolution.
TEST(Extract, AlikeSectorsFormattedSlowOrFast)
{
    const int nominal[4] = {6250, 6666, 7142, 7692};
    const uint8_t id[2] = {'A', 'B'};
    for (int rpm : {290, 306})
        for (int track : {1, 18, 25, 31}) {
            const int d = speed_map_1541[track - 1], sectors = sector_map_1541[track];
            const auto length = std::size_t(nominal[d] * 300 / rpm);
            // Sector gaps shortened to fit a fast drive's revolution, as a 1541 formats.
            const int tail = std::min<int>(8, int(length - (SECTOR_LEN - 8) * std::size_t(sectors)) / sectors);
            Track t;
            for (int s = 0; s < sectors; ++s) {
                SectorSpec wanted = sector_spec(track, s);
                wanted.data.fill(0);
                t.sector(wanted, tail);
            }
            const auto rev = t.pad_to(length).bytes;
            ASSERT_EQ(rev.size(), length);
            // From 0, a header, a data block (after sector 5's header: its first
            // block start is the data block's, one sector from the last one).
            const std::size_t stride = SECTOR_LEN - 8 + std::size_t(tail);
            for (std::size_t offset : {std::size_t{0}, stride + 2, 5 * stride + 16}) {
                const auto e = extract(testtrack::read_of(rev, offset), d);
                const std::string where = std::to_string(rpm) + " rpm, track " + std::to_string(track) + " from " +
                                          std::to_string(offset);
                EXPECT_EQ(e.length, int(length)) << where;
                EXPECT_EQ(check_errors(e.out.data(), e.length, 2 * track, id), 0) << where;
            }
        }
}

TEST(Extract, RealTracksDecodeAfterExtraction)
{
    // A standard track of each zone, read from several rotations.
    for (int track : {1, 18, 25, 31}) {
        const int d = speed_map_1541[track - 1];
        const int nominal[4] = {6250, 6666, 7142, 7692};
        const int length = nominal[d];
        const auto rev = testtrack::standard_track(track, sector_map_1541[track], std::size_t(length)).bytes;
        for (std::size_t offset : {0u, 1234u, 5000u}) {
            const auto e = extract(testtrack::read_of(rev, offset), d);
            EXPECT_EQ(e.length, length) << track << " " << offset;
            const uint8_t id[2] = {'A', 'B'};
            EXPECT_EQ(check_errors(e.out.data(), e.length, 2 * track, id), 0) << track << " " << offset;
            // Aligned at the sector-0 sync: the filler in front of it is the longest gap.
            expect_rotation(e, rev, 0, "standard");
        }
    }
}

}  // namespace
