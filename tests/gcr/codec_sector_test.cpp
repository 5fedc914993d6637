// Geometry tables, group code, sync search, bad-GCR test and sector decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "gcr/gcr.h"
#include "gcr/literal_searches.h"
#include "gcr/prot.h"
#include "gcr/track_builder.h"

using namespace korvath;
using namespace gcr;
using testtrack::SectorSpec;
using testtrack::Track;

namespace {

TEST(Geometry, ZonesAndImageSizes)
{
    struct Zone {
        int first, last, sectors, density;
    };
    for (const Zone z : {Zone{1, 17, 21, 3}, Zone{18, 24, 19, 2}, Zone{25, 30, 18, 1}, Zone{31, 42, 17, 0}})
        for (int t = z.first; t <= z.last; ++t) {
            EXPECT_EQ(sector_map_1541[t], z.sectors) << t;
            EXPECT_EQ(speed_map_1541[t - 1], z.density) << t;
        }
    EXPECT_EQ(sector_map_1541[0], 0);
    EXPECT_EQ(std::accumulate(sector_map_1541 + 1, sector_map_1541 + 36, 0), 683);
    EXPECT_EQ(std::accumulate(sector_map_1541 + 1, sector_map_1541 + 41, 0), 768);
    // Every window holds the nominal revolution at 300 rpm of its zone.
    const int nominal[4] = {6250, 6666, 7142, 7692};
    for (int d = 0; d < 4; ++d) {
        EXPECT_LT(capacity_min[d], nominal[d]);
        EXPECT_GT(capacity_max[d], nominal[d]);
    }
}

TEST(Codec, TablesInvertTheCodeAndMarkTheRestInvalid)
{
    int valid = 0;
    for (int code = 0; code < 32; ++code) {
        int nibble = -1;
        for (int n = 0; n < 16; ++n)
            if (std::strtol(testtrack::CODES[n], nullptr, 2) == code) nibble = n;
        if (nibble < 0) {
            EXPECT_EQ(GCR_decode_high[code], 0xFF) << code;
            EXPECT_EQ(GCR_decode_low[code], 0xFF) << code;
        } else {
            ++valid;
            EXPECT_EQ(GCR_decode_high[code], nibble << 4) << code;
            EXPECT_EQ(GCR_decode_low[code], nibble) << code;
            EXPECT_EQ(GCR_encode[nibble], code);
        }
    }
    EXPECT_EQ(valid, 16);
}

TEST(Codec, DecodesGroupsAndInvalidHalves)
{
    struct Case {
        uint8_t in[5];
        uint8_t out[4];
    };
    const Case cases[] = {
        {{0x52, 0x54, 0xA5, 0x29, 0x4B}, {0x08, 0x00, 0x00, 0x01}},
        {{0x07, 0x54, 0xA5, 0x29, 0x4B}, {0xFF, 0x00, 0x00, 0x01}},  // first code 00000
        {{0x52, 0x54, 0xA5, 0x29, 0x40}, {0x08, 0x00, 0x00, 0xFF}},  // last code 00000
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        convert_4bytes_from_GCR(c.in, out);
        EXPECT_EQ(0, std::memcmp(out, c.out, 4)) << int(c.in[0]) << " " << int(c.in[4]);
    }
    // Round trip of every byte value in every position.
    for (int v = 0; v < 256; ++v) {
        const std::vector<uint8_t> plain{uint8_t(v), uint8_t(255 - v), uint8_t(v * 7), uint8_t(v ^ 0x5A)};
        const auto gcr = testtrack::gcr_encode(plain);
        uint8_t out[4];
        convert_4bytes_from_GCR(gcr.data(), out);
        EXPECT_EQ(0, std::memcmp(out, plain.data(), 4)) << v;
    }
}

TEST(FindSync, Cases)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int from;
        int result;
        int cursor;  // offset after the call
    };
    const Case cases[] = {
        {{0x57, 0xFF, 0x52, 0x00}, 0, 1, 2},
        {{0xFE, 0xFF, 0x52, 0x00}, 0, 0, 4},        // 0xFE ends in 10; the lone 0xFF is followed by 0x52
        {{0x00, 0xFF, 0xFF, 0xFF}, 0, 0, 4},        // run reaches the end
        {{0x57, 0xFF, 0x52, 0x00}, 3, 0, 4},        // cursor at end - 1
        {{0x55, 0xFF, 0xFF, 0xFF, 0x52}, 0, 1, 4},  // mark inside the run
        {{0x03, 0xFF, 0x03, 0xFF, 0x01}, 0, 1, 2},  // block start that is itself a mark
        {{0x03, 0xFF, 0x03, 0xFF, 0x01}, 2, 1, 4},
    };
    for (const auto& c : cases) {
        auto bytes = c.bytes;
        unsigned char* end = bytes.data() + bytes.size();
        unsigned char* cur = bytes.data() + c.from;
        EXPECT_EQ(find_sync(cur, end), c.result) << "case from " << c.from << " size " << bytes.size();
        EXPECT_EQ(cur - bytes.data(), c.cursor);
    }
}

TEST(FindSync, MatchesTheByteByByteSearchEverywhere)
{
    // Dense in 0xFF and in bytes ending in 11, so that marks, runs and near misses abound.
    std::mt19937 rng(7);
    const uint8_t alphabet[] = {0xFF, 0xFF, 0xFF, 0x03, 0x57, 0xFE, 0x52, 0x00, 0x7F};
    std::vector<uint8_t> bytes(3000);
    for (auto& b : bytes) b = alphabet[rng() % sizeof alphabet];
    for (int from = 0; from < 3000; ++from)
        for (int end : {2999, 3000, from + 1, from + 2, from + 7}) {
            if (end > 3000) continue;
            unsigned char* a = bytes.data() + from;
            unsigned char* b = a;
            const int ra = find_sync(a, bytes.data() + end);
            const int rb = literal::plain_find_sync(b, bytes.data() + end);
            ASSERT_EQ(ra, rb) << from << " " << end;
            ASSERT_EQ(a, b) << from << " " << end;
        }
}

TEST(BadGcr, AllWindowsAgainstTheMasks)
{
    const unsigned masks[] = {0x380, 0x1C0, 0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07};
    for (unsigned prev = 0; prev < 256; ++prev)
        for (unsigned cur = 0; cur < 256; ++cur) {
            const unsigned w = (prev & 3) << 8 | cur;
            int expected = 0;
            for (unsigned m : masks)
                if ((w & m) == 0) {
                    expected = 1;
                    break;
                }
            const uint8_t buf[2] = {uint8_t(prev), uint8_t(cur)};
            ASSERT_EQ(is_bad_gcr(buf, 2, 1), expected) << prev << " " << cur;
        }
    const uint8_t spec_cases[] = {0xFC, 0x49, 0xFD, 0x49, 0xFF, 0x00};
    EXPECT_EQ(is_bad_gcr(spec_cases, 6, 1), 1);  // 00 01001001
    EXPECT_EQ(is_bad_gcr(spec_cases, 6, 3), 0);  // 01 01001001
    EXPECT_EQ(is_bad_gcr(spec_cases, 6, 5), 1);  // 0x00 after anything
    // Position 0 takes its previous byte from the end of the buffer.
    const uint8_t wrap_bad[] = {0x49, 0xFF, 0xFC};
    const uint8_t wrap_good[] = {0x49, 0x00, 0xFD};
    EXPECT_EQ(is_bad_gcr(wrap_bad, 3, 0), 1);
    EXPECT_EQ(is_bad_gcr(wrap_good, 3, 0), 0);
}

// ---- Sector decoding ----------------------------------------------------------

const uint8_t ID[2] = {'A', 'B'};

SectorSpec sector_spec(int track, int sector)
{
    SectorSpec s;
    s.track = track;
    s.sector = sector;
    s.data = testtrack::pattern(track, s.sector);
    return s;
}

// A full track (track 5 unless given), the sector at position `at` replaced.
std::vector<uint8_t> track_with(const SectorSpec& special, int at = 3, int track = 5)
{
    const int sectors = sector_map_1541[track];
    Track t;
    for (int s = 0; s < sectors; ++s) t.sector(s == at ? special : sector_spec(track, s));
    return t.pad_to(std::size_t(capacity_min[speed_map_1541[track - 1]])).bytes;
}

unsigned char decode(const std::vector<uint8_t>& span, int track, int sector, uint8_t* buf, const uint8_t* id = ID)
{
    return convert_GCR_sector(span.data(), span.data() + span.size(), buf, track, sector, id);
}

TEST(Sector, CleanTrackDecodesEverySectorFromAnyRotation)
{
    const auto rev = testtrack::standard_track(5, 21, 7692).bytes;
    for (std::size_t offset : {0u, 100u, 3000u, 7690u}) {
        const auto read = testtrack::read_of(rev, offset);
        for (int s = 0; s < 21; ++s) {
            uint8_t buf[260];
            ASSERT_EQ(decode(read, 5, s, buf), SEC_OK) << offset << " " << s;
            const auto want = testtrack::pattern(5, s);
            EXPECT_EQ(0, std::memcmp(buf + 1, want.data(), 256)) << offset << " " << s;
        }
        EXPECT_EQ(check_errors(read.data(), int(read.size()), 10, ID), 0);
        EXPECT_EQ(check_errors(read.data(), int(read.size()), 11, ID), 0);  // halftrack 11 is track 5
    }
    // A span longer than a raw read: its first 8192 bytes are used.
    const auto longer = testtrack::read_of(rev, 0, 20000);
    uint8_t first[260];
    EXPECT_EQ(decode(longer, 5, 20, first), SEC_OK);
    // One revolution that begins inside the data block of the last sector: its
    // header lies near the end and its data wraps to the beginning.
    const std::size_t sector_len = 5 + 10 + 9 + 5 + 325 + 8;
    const auto wrapped = testtrack::read_of(rev, 20 * sector_len + 5 + 10 + 9 + 5 + 100, 7692);
    uint8_t buf[260];
    EXPECT_EQ(decode(wrapped, 5, 20, buf), SEC_OK);
    EXPECT_EQ(0, std::memcmp(buf + 1, testtrack::pattern(5, 20).data(), 256));
}

TEST(Sector, StatusOfEachFault)
{
    auto bad = [](auto change) {
        SectorSpec s = sector_spec(5, 3);
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        SectorSpec sector;
        unsigned char status;
        bool data_decoded;
    };
    const Case cases[] = {
        {"other disk ID", bad([](SectorSpec& s) { s.id1 = 'X'; }), SEC_ID_MISMATCH, true},
        {"ID and header checksum", bad([](SectorSpec& s) { s.id1 = 'X', s.header_csum_xor = 1; }), SEC_HEAD_CHKSUM,
         true},
        {"header checksum", bad([](SectorSpec& s) { s.header_csum_xor = 0x40; }), SEC_HEAD_CHKSUM, true},
        {"header block id", bad([](SectorSpec& s) { s.header_block_id = 0x09; }), SEC_NO_HEADER, true},
        {"data block id 08", bad([](SectorSpec& s) { s.data_block_id = 0x08; }), SEC_NO_DATA, true},
        {"data byte changed", bad([](SectorSpec& s) { s.data_csum_xor = 0x10; }), SEC_DATA_CHKSUM, true},
        {"no such sector", bad([](SectorSpec& s) { s.sector = 30; }), SEC_NO_HEADER, false},
    };
    for (const auto& c : cases) {
        const auto rev = track_with(c.sector);
        uint8_t buf[260];
        EXPECT_EQ(decode(rev, 5, 3, buf), c.status) << c.what;
        if (c.data_decoded) {
            EXPECT_EQ(buf[0], c.sector.data_block_id) << c.what;
            EXPECT_EQ(0, std::memcmp(buf + 1, c.sector.data.data(), 256)) << c.what;
        }
        // The neighbours are unharmed.
        EXPECT_EQ(decode(rev, 5, 4, buf), SEC_OK) << c.what;
    }
}

// Clears `count` bits of a byte stream from bit `from` (MSB first).
void clear_bits(std::vector<uint8_t>& bytes, std::size_t from, int count)
{
    for (std::size_t bit = from; bit < from + std::size_t(count); ++bit)
        bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
}

TEST(Sector, BadGcrInHeaderOrDataBlock)
{
    // Ten 0 bits in place of a byte's two codes decode to 0xFF; where the byte
    // was 0xFF already, only the GCR test can see the damage.
    const std::size_t sector_len = 5 + 10 + 9 + 5 + 325 + 8;
    const std::size_t header_at = 3 * sector_len + 5;
    const std::size_t data_at = header_at + 10 + 9 + 5;
    struct Case {
        const char* what;
        std::size_t block_at;
        int plain_index;  // byte of the decoded block whose codes are cleared
        int data_value;   // data[plain_index - 1] of the sector, -1: unchanged
        unsigned char status;
    };
    const Case cases[] = {
        {"header trailer (decoded, not checked)", header_at, 6, -1, SEC_BAD_GCR},
        {"data byte, value kept", data_at, 6, 0xFF, SEC_BAD_GCR},
        {"data byte, value changed", data_at, 6, 0x12, SEC_DATA_CHKSUM},
        {"data byte in GCR bytes 318-319", data_at, 255, 0xFF, SEC_BAD_GCR},
        {"last data byte, GCR bytes 320-321 (not tested)", data_at, 256, 0xFF, SEC_OK},
    };
    for (const auto& c : cases) {
        SectorSpec s = sector_spec(5, 3);
        if (c.data_value >= 0) s.data[c.plain_index - 1] = static_cast<uint8_t>(c.data_value);
        auto raw = track_with(s);
        clear_bits(raw, c.block_at * 8 + std::size_t(c.plain_index) * 10, 10);
        uint8_t buf[260];
        EXPECT_EQ(decode(raw, 5, 3, buf), c.status) << c.what;
    }
}

TEST(Sector, SpanFaultsAndUntouchedBuffer)
{
    const auto rev = testtrack::standard_track(5, 21, 7692).bytes;
    uint8_t buf[260];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(convert_GCR_sector(rev.data(), rev.data() + rev.size(), buf, 41, 0, ID), SEC_NO_SYNC);
    EXPECT_EQ(convert_GCR_sector(rev.data(), rev.data(), buf, 5, 0, ID), SEC_NO_SYNC);
    EXPECT_EQ(convert_GCR_sector(rev.data() + 10, rev.data(), buf, 5, 0, ID), SEC_NO_SYNC);
    EXPECT_EQ(convert_GCR_sector(rev.data(), nullptr, buf, 5, 0, ID), SEC_NO_SYNC);
    for (uint8_t b : buf) ASSERT_EQ(b, 0xEE);

    // No 0xFF at all: the pre-fill stays.
    const std::vector<uint8_t> filler(8192, 0x55);
    EXPECT_EQ(decode(filler, 5, 0, buf), SEC_NO_SYNC);
    EXPECT_EQ(buf[0], 0x07);
    EXPECT_EQ(buf[1], 0x4B);
    for (int i = 2; i <= 256; ++i) ASSERT_EQ(buf[i], 0x01) << i;

    // One sync mark per revolution: the sector is there, but the spacing fails.
    Track single;
    single.sync().raw(testtrack::header_gcr(sector_spec(5, 0))).gap(9).gap(5, 0x5F);
    single.raw(testtrack::data_gcr(sector_spec(5, 0))).pad_to(7692);
    EXPECT_EQ(decode(single.bytes, 5, 0, buf), SEC_NO_SYNC);

    // A span that begins with a header whose sync run ends the span: after the
    // header in the second copy no sync follows. No data, also when the header
    // checksum is wrong.
    for (uint8_t csum : {0, 1}) {
        SectorSpec h = sector_spec(5, 0);
        h.header_csum_xor = csum;
        Track lone;
        lone.raw(testtrack::header_gcr(h)).gap(1200).sync();
        EXPECT_EQ(decode(lone.bytes, 5, 0, buf), SEC_NO_DATA) << int(csum);
    }
}

TEST(Sector, CheckErrorsCountsPerTrack)
{
    const auto rev18 = testtrack::standard_track(19, 19, 7142).bytes;  // headers say track 19
    EXPECT_EQ(check_errors(rev18.data(), int(rev18.size()), 36, ID), 19);
    EXPECT_EQ(check_errors(rev18.data(), int(rev18.size()), 38, ID), 0);
    EXPECT_EQ(check_errors(rev18.data(), int(rev18.size()), 0, ID), 0);
    EXPECT_EQ(check_errors(rev18.data(), int(rev18.size()), 1, ID), 0);
    EXPECT_EQ(check_errors(rev18.data(), 0, 38, ID), 19);
}

TEST(DiskId, HeaderAndDirectoryIds)
{
    // Track 18: a damaged copy of the sector-0 header comes first, then the real one.
    SectorSpec damaged = sector_spec(18, 0);
    damaged.header_block_id = 0x09;
    damaged.id1 = 'Q';
    SectorSpec dir = sector_spec(18, 0);
    dir.id1 = '2';
    dir.id2 = 'A';
    Track t;
    t.sector(damaged).sector(sector_spec(18, 1)).sector(dir);
    const auto read = testtrack::read_of(t.pad_to(7142).bytes, 0);
    uint8_t id[2] = {0, 0};
    ASSERT_EQ(extract_id(read.data(), id), 1);
    EXPECT_EQ(id[0], '2');
    EXPECT_EQ(id[1], 'A');

    // The cosmetic ID is looked for with a zeroed ID: the loose header search
    // finds the directory sector (ID mismatch) and its bytes 162-163 are taken.
    dir.data[162] = 'Z';
    dir.data[163] = 'Y';
    const auto dir_read = testtrack::read_of(track_with(dir, 0, 18), 0);
    for (uint8_t first : {uint8_t(0), uint8_t('2')}) {
        uint8_t cosmetic[2] = {first, first ? uint8_t('A') : uint8_t(0)};
        ASSERT_EQ(extract_cosmetic_id(dir_read.data(), cosmetic), 1);
        EXPECT_EQ(cosmetic[0], 'Z');
        EXPECT_EQ(cosmetic[1], 'Y');
    }

    // No sector-0 header of track 18: nothing found, output untouched.
    const auto other = testtrack::read_of(testtrack::standard_track(17, 21, 7692).bytes, 0);
    uint8_t keep[2] = {7, 9};
    EXPECT_EQ(extract_id(other.data(), keep), 0);
    EXPECT_EQ(extract_cosmetic_id(other.data(), keep), 0);
    EXPECT_EQ(keep[0], 7);
    EXPECT_EQ(keep[1], 9);

    // A sync at the very end of the window: its header is cut off and not read past the end.
    std::vector<uint8_t> tail(8192, 0x55);
    const auto hdr = testtrack::header_gcr(sector_spec(18, 0));
    std::fill(tail.end() - 12, tail.end() - 7, 0xFF);
    std::copy(hdr.begin(), hdr.begin() + 7, tail.end() - 7);
    EXPECT_EQ(extract_id(tail.data(), keep), 0);
}

}  // namespace
