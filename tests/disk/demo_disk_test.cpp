// The built-in demo disk: decodes cleanly, and its DOS structures hold together.
#include <gtest/gtest.h>

#include <unistd.h>
#include <bitset>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "disk_test_util.h"

using namespace disktest;

namespace {

// Checks the demo disk twice over: once as flux decoded back into sectors, once as raw D64 bytes
// walked like a DOS would. The fixture holds the image, and its directory walk collects both the
// file entries and the blocks the directory takes. The consistency test adds each file's chain to
// that same set, then holds the finished set against the free map, so the map has to be compared
// last. The listing test gives the same bytes to an outside tool.
struct Entry {
    std::string name;
    uint8_t type = 0;
    int blocks = 0;
    int track = 0, sector = 0;
};

// Cuts at the first 0xA0 pad byte; a name that fills all n bytes has none, so find gives npos and
// substr keeps the whole string.
std::string unpad(const uint8_t* p, std::size_t n)
{
    std::string s(p, p + n);
    return s.substr(0, s.find('\xA0'));
}

class DemoDisk : public testing::Test {
protected:
    const std::vector<uint8_t> d64 = sim::demo_disk_d64();
    const uint8_t* block(int t, int s) const { return &d64[sim::d64_block_index(t, s) * 256]; }

    std::vector<Entry> directory(std::set<std::pair<int, int>>& dir_blocks) const
    {
        std::vector<Entry> out;
        for (int t = 18, s = 1; t != 0;) {
            EXPECT_TRUE(dir_blocks.insert({t, s}).second) << "directory loops at " << t << "/" << s;
            const uint8_t* b = block(t, s);
            // Eight 32-byte slots fill a block. Bytes 0 and 1 of the first slot are the block's
            // own link, so entry fields start at byte 2.
            for (int e = 0; e < 8; ++e) {
                const uint8_t* p = b + 32 * e;
                if (p[2] == 0) continue;
                out.push_back({unpad(p + 5, 16), p[2], p[30] | p[31] << 8, p[3], p[4]});
            }
            t = b[0];
            s = b[1];
            if (t != 0 && t != 18) ADD_FAILURE() << "directory leaves track 18";
            if (dir_blocks.size() > 19) break;
        }
        return out;
    }
};

TEST_F(DemoDisk, DecodesCleanlyFromTheSurface)
{
    ASSERT_EQ(d64.size(), 174848u);
    auto surface = sim::make_demo_disk();
    ASSERT_TRUE(surface);
    std::array<uint8_t, 2> id{};
    EXPECT_EQ(matching_blocks(decode_surface(*surface, 35, &id), d64, "demo"), 683u);
    EXPECT_EQ(id, (std::array<uint8_t, 2>{'K', 'V'}));
}

// Directory entries, block chains and BAM agree with each other.
TEST_F(DemoDisk, DirectoryChainsAndBamAreConsistent)
{
    const uint8_t* bam = block(18, 0);
    EXPECT_EQ(bam[0], 18);
    EXPECT_EQ(bam[1], 1);
    EXPECT_EQ(unpad(bam + 0x90, 16), "KORVATH DEMO");
    EXPECT_EQ(std::string(bam + 0xA2, bam + 0xA4), "KV");
    EXPECT_EQ(std::string(bam + 0xA5, bam + 0xA7), "2A");

    // 18/0 goes in first because no chain leads to it, yet the free map must show it as taken.
    std::set<std::pair<int, int>> used = {{18, 0}};
    const std::vector<Entry> files = directory(used);
    const std::map<std::string, std::pair<uint8_t, int>> expected = {
        {"KORVATH", {0x82, 1}},  {"NOTES", {0x81, 4}}, {"ONE BLOCK", {0x82, 1}},
        {"PATTERN", {0x82, 40}}, {"LOG", {0x81, 1}},   {"BIG DATA", {0x82, 151}},
    };
    ASSERT_EQ(files.size(), expected.size());
    std::set<int> tracks_used;
    for (const Entry& f : files) {
        ASSERT_TRUE(expected.count(f.name)) << f.name;
        EXPECT_EQ(f.type, expected.at(f.name).first) << f.name;
        EXPECT_EQ(f.blocks, expected.at(f.name).second) << f.name;
        int blocks = 0;
        // The range check has to come before block(), which would index outside the image on a bad
        // link. A chain that loops stops after 684 steps, one more than the disk has blocks.
        for (int t = f.track, s = f.sector; t != 0 && blocks <= 683;) {
            ASSERT_TRUE(t >= 1 && t <= 35 && s < sim::d64_sectors(t)) << f.name << " links to " << t << "/" << s;
            EXPECT_TRUE(used.insert({t, s}).second) << f.name << ": block " << t << "/" << s << " used twice";
            tracks_used.insert(t);
            ++blocks;
            const uint8_t* b = block(t, s);
            // In a last block, byte 1 is the position of the last byte in use. Data starts at byte
            // 2, so 1 means no data and 0 would fall inside the link.
            if (b[0] == 0) {
                EXPECT_GE(b[1], 1) << f.name << ": last block ends before its data";
            }
            t = b[0];
            s = b[1];
        }
        EXPECT_EQ(blocks, f.blocks) << f.name;
    }
    // Files reach more than one zone.
    EXPECT_TRUE(tracks_used.count(17) && tracks_used.count(19) && tracks_used.count(14));

    int free_total = 0;
    for (int t = 1; t <= 35; ++t) {
        const uint8_t* e = bam + 4 * t;
        // Bit s stands for sector s, and a set bit means free.
        const std::bitset<24> bits(e[1] | e[2] << 8 | e[3] << 16);
        EXPECT_EQ(e[0], bits.count()) << "track " << t;
        for (int s = 0; s < 24; ++s) {
            const bool free = bits[static_cast<std::size_t>(s)];
            // Track 35 has 17 sectors, so its bits 17 to 23 must be clear or the free count would
            // include sectors that do not exist.
            if (s >= sim::d64_sectors(t)) {
                EXPECT_FALSE(free) << t << "/" << s;
            } else {
                EXPECT_NE(free, used.count({t, s}) == 1) << t << "/" << s;
            }
        }
        if (t != 18) free_total += e[0];
    }
    // 683 blocks less the 19 of track 18 leave 664; the six files take 1 + 4 + 1 + 40 + 1 + 151 =
    // 198, so 466 are free.
    EXPECT_EQ(free_total, 664 - 198);
}

// cc1541 lists the same directory and the same free blocks.
TEST_F(DemoDisk, Cc1541ListsItsDirectory)
{
    if (std::system("command -v cc1541 >/dev/null 2>&1") != 0) GTEST_SKIP() << "cc1541 is not installed";
    const auto path = std::filesystem::temp_directory_path() / ("korvath_demo_" + std::to_string(::getpid()) + ".d64");
    {
        // The inner scope closes the stream, so the whole image is written out before cc1541 opens
        // it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(d64.data()), static_cast<std::streamsize>(d64.size()));
    }
    const std::string cmd = "cc1541 '" + path.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string listing;
    // An int keeps EOF apart from a 0xFF byte in the listing.
    for (int c; (c = std::fgetc(pipe.get())) != EOF;) listing += static_cast<char>(c);
    pipe.reset();
    std::filesystem::remove(path);
    for (const char* line : {"\"korvath demo    \" kv 2a", "1    \"korvath\"          prg",
                             "4    \"notes\"            seq", "151  \"big data\"         prg", "466 blocks free."})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
}

}  // namespace
