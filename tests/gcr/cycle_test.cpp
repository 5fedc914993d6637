// Track-cycle detection: the indexed searches against the plain searches they
// replace, and the behaviour of both on typical and awkward reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "gcr/gcr.h"
#include "gcr/literal_searches.h"
#include "gcr/track_builder.h"
#include "image/g64.h"

using namespace korvath;
using namespace gcr;
using testtrack::Track;

namespace {

using namespace literal;

// ---- Inputs --------------------------------------------------------------------

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const image::G64Image& fixture(const char* name)
{
    static std::map<std::string, image::G64Image> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        image::G64Image img;
        std::string error;
        const bool ok = image::parse_g64(read_file(std::string(KORVATH_TESTDATA_DIR) + "/" + name), img, error);
        EXPECT_TRUE(ok) << name << ": " << error;
        it = cache.emplace(name, std::move(img)).first;
    }
    return it->second;
}

std::vector<uint8_t> fixture_read(const char* name, int track, std::size_t offset)
{
    return testtrack::read_of(fixture(name).tracks[2 * track].data, offset);
}

// Random bytes from a small alphabet rich in sync marks and repeats.
std::vector<uint8_t> syncy_bytes(unsigned seed, std::size_t n = 8192)
{
    std::mt19937 rng(seed);
    const uint8_t alphabet[] = {0xFF, 0xFF, 0x57, 0x52, 0x54, 0xA5, 0x29, 0x4B, 0xD7, 0x03};
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = alphabet[rng() % sizeof alphabet];
    return v;
}

// Short blocks (sync + 4 varied bytes) repeating every `period` blocks, the
// last few blocks of the read changed: every candidate agrees up to the end.
std::vector<uint8_t> periodic_blocks(int period, int changed_tail)
{
    std::vector<uint8_t> v;
    for (int k = 0; v.size() < 8192; ++k) {
        const int b = k % period;
        v.insert(v.end(), {0xFF, uint8_t(0x10 + b), uint8_t(0x31 + 2 * b), uint8_t(0x52 ^ b), 0x97});
    }
    v.resize(8192);
    for (int i = 0; i < changed_tail; ++i) v[8192 - 1 - std::size_t(i)] ^= 0x24;
    return v;
}

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> inputs()
{
    std::vector<Input> in;
    in.push_back({"0x55 only", std::vector<uint8_t>(8192, 0x55)});
    in.push_back({"0xFF only", std::vector<uint8_t>(8192, 0xFF)});
    in.push_back({"random", testtrack::random_bytes(8192, 1)});
    auto planted = testtrack::random_bytes(8192, 2);
    std::copy(planted.begin() + 300, planted.begin() + 340, planted.begin() + 300 + 6700);
    in.push_back({"random with a repeat", planted});
    in.push_back({"syncy random", syncy_bytes(3)});
    in.push_back({"periodic blocks", periodic_blocks(1300, 0)});
    in.push_back({"periodic blocks, tail changed", periodic_blocks(1300, 40)});
    in.push_back({"scan35 track 1", fixture_read("scan35.g64", 1, 0)});
    in.push_back({"scan35 track 18 at 3001", fixture_read("scan35.g64", 18, 3001)});
    in.push_back({"scan35 track 31 at 77", fixture_read("scan35.g64", 31, 77)});
    in.push_back({"hlstest track 5 at 500", fixture_read("hlstest.g64", 5, 500)});
    in.push_back({"hlstest track 36", fixture_read("hlstest.g64", 36, 0)});
    in.push_back({"skew track 24 at 7000", fixture_read("skew.g64", 24, 7000)});
    in.push_back({"built track 20", testtrack::read_of(testtrack::standard_track(20, 19, 7142).bytes, 123)});
    // Sectors alike but for their headers, on a track longer than its window,
    // read from the gap between sector 5's header and its data block.
    Track alike;
    for (int s = 0; s < 17; ++s) {
        testtrack::SectorSpec wanted;
        wanted.track = 31;
        wanted.sector = s;
        alike.sector(wanted);
    }
    in.push_back({"alike sectors, track 31 of 6466", testtrack::read_of(alike.pad_to(6466).bytes, 5 * 362 + 16)});
    return in;
}

struct Result {
    int length;
    std::ptrdiff_t start, stop;
    bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "{" << r.length << ", " << r.start << ", " << r.stop << "}";
}

// The indexed searches with the gap match length the program uses.
int indexed_track_cycle(unsigned char*& start, unsigned char*& stop, int m, const unsigned char* end)
{
    return find_track_cycle_within(start, stop, m, GAP_MATCH_LENGTH, end);
}
int indexed_nondos_cycle(unsigned char*& start, unsigned char*& stop, int m, const unsigned char* end)
{
    return find_nondos_track_cycle_within(start, stop, m, GAP_MATCH_LENGTH, end);
}

template <class Search>
Result run(Search search, std::vector<uint8_t>& bytes, std::size_t from, int m)
{
    unsigned char* start = bytes.data() + from;
    unsigned char* stop = nullptr;
    const int len = search(start, stop, m, bytes.data() + bytes.size());
    return {len, start - bytes.data(), stop - bytes.data()};
}

TEST(CycleSearch, IndexedSearchesGiveThePlainResults)
{
    for (auto& in : inputs()) {
        // Minima of the four zones as the writer (capacity_min) and the
        // extraction (capacity_min - 150) pass them; windows from the first
        // byte and from a later start that cuts the window short.
        for (int d = 0; d < 4; ++d)
            for (int m : {int(capacity_min[d]), int(capacity_min[d]) - 150})
                for (std::size_t from : {std::size_t{0}, std::size_t{211}}) {
                    const std::string where = in.name + " m=" + std::to_string(m) + " from " + std::to_string(from);
                    EXPECT_EQ(run(indexed_track_cycle, in.bytes, from, m), run(plain_track_cycle, in.bytes, from, m))
                        << "sync-based: " << where;
                    EXPECT_EQ(run(indexed_nondos_cycle, in.bytes, from, m), run(plain_nondos_cycle, in.bytes, from, m))
                        << "byte-by-byte: " << where;
                }
    }
    // Small minima, where many more pairs are tried.
    for (const char* name : {"random with a repeat", "syncy random", "scan35 track 1"}) {
        auto all = inputs();
        auto& in = *std::find_if(all.begin(), all.end(), [&](const Input& i) { return i.name == name; });
        for (int m : {1, 50, 3000}) {
            EXPECT_EQ(run(indexed_track_cycle, in.bytes, 0, m), run(plain_track_cycle, in.bytes, 0, m))
                << name << " m=" << m;
            EXPECT_EQ(run(indexed_nondos_cycle, in.bytes, 0, m), run(plain_nondos_cycle, in.bytes, 0, m))
                << name << " m=" << m;
        }
    }
}

TEST(CycleSearch, RegularTrackRepeatsAtItsLength)
{
    const auto rev = testtrack::standard_track(20, 19, 7142).bytes;
    const std::size_t sector_len = 5 + 10 + 9 + 5 + 325 + 8;
    // The read starts inside sector 2's data: the first block start is sector 3's header.
    auto read = testtrack::read_of(rev, 2 * sector_len + 100);
    unsigned char* start = read.data();
    unsigned char* stop = nullptr;
    EXPECT_EQ(find_track_cycle(start, stop, capacity_min[2], GAP_MATCH_LENGTH), 7142);
    EXPECT_EQ(start - read.data(), std::ptrdiff_t(sector_len - 100 + 5));
    EXPECT_EQ(stop - start, 7142);
}

TEST(CycleSearch, NoSyncMarksOnlyTheByteSearchFindsTheRepeat)
{
    // Valid GCR of random data, no sync marks: 6250 bytes per revolution.
    std::vector<uint8_t> plain(5000);
    std::mt19937 rng(4);
    for (auto& b : plain) b = uint8_t(rng());
    auto rev = testtrack::gcr_encode(plain);
    rev.resize(6250);
    auto read = testtrack::read_of(rev, 0);
    unsigned char* start = read.data();
    unsigned char* stop = nullptr;
    EXPECT_EQ(find_track_cycle(start, stop, capacity_min[0] - 150, GAP_MATCH_LENGTH), 8192);
    EXPECT_EQ(start, read.data());
    EXPECT_EQ(stop, read.data() + 8192);
    EXPECT_EQ(find_nondos_track_cycle(start, stop, capacity_min[0] - 150, GAP_MATCH_LENGTH), 6250);
    EXPECT_EQ(start, read.data());

    // Filler alone never marks a repeat.
    std::vector<uint8_t> filler(8192, 0x55);
    for (auto search : {find_track_cycle, find_nondos_track_cycle}) {
        start = filler.data();
        EXPECT_EQ(search(start, stop, 100, GAP_MATCH_LENGTH), 8192);
        EXPECT_EQ(start, filler.data());
        EXPECT_EQ(stop, filler.data() + 8192);
    }
}

TEST(CycleSearch, CandidateWhoseLaterBlocksDifferIsRejected)
{
    // Blocks X Y X Y Z V W ... : from X, the block two on matches X and the next
    // Y, but Z differs from X: the candidate fails and the true period wins.
    auto block = [](uint8_t tag) {
        std::vector<uint8_t> b{0x57, 0xFF, 0xFF};
        for (int i = 0; i < 60; ++i) b.push_back(uint8_t(tag * 31 + i * 7 + (i * i) % 13));
        return b;
    };
    Track t;
    for (uint8_t tag : {1, 2, 1, 2}) t.raw(block(tag));
    for (uint8_t tag = 3; t.size() < 6000; ++tag) t.raw(block(tag));
    const auto read = testtrack::read_of(t.bytes, 0);
    auto bytes = read;
    const int m = 123;  // X at 3; 3 + 123 lands on the mark in front of its copy at 129
    unsigned char* start = bytes.data();
    unsigned char* stop = nullptr;
    EXPECT_EQ(find_track_cycle(start, stop, m, GAP_MATCH_LENGTH), int(t.size()));
    EXPECT_EQ(start - bytes.data(), 3);
    EXPECT_EQ(run(indexed_track_cycle, bytes, 0, m), run(plain_track_cycle, bytes, 0, m));
}

TEST(CycleSearch, ValidDataNeedsVariedBytes)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int valid;
    };
    const Case cases[] = {
        {{0x52, 0x54, 0xA5, 0x29, 0x4B, 0xD6, 0x92, 0x4A, 0x52, 0x94, 0xA5}, 1},  // no repeat within 4
        {{0x52, 0x54, 0x52, 0x29, 0x4B, 0xD6, 0x92, 0x4A, 0x52, 0x94, 0xA5}, 1},  // one
        {{0x52, 0x54, 0x52, 0x29, 0x4B, 0x4B, 0x92, 0x4A, 0x52, 0x94, 0xA5}, 0},  // two
        {std::vector<uint8_t>(11, 0x55), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(check_valid_data(c.bytes.data(), 7), c.valid);
    // Near the end of a window the missing bytes count as different.
    const uint8_t tail[7] = {1, 2, 3, 4, 5, 6, 6};
    EXPECT_EQ(check_valid_data_within(tail, 7, tail + 7), 1);
}

}  // namespace
