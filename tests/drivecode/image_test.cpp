// The committed images against a fresh assembly of the source, and the fixed
// places of the layout.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivecode/floppycode_images.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Assembles the drive program with ca65 and ld65 through the shell and compares the result byte by
// byte with the images compiled into the test, then checks the layout of those images without any
// tools. The comparison is skipped when have_tool finds either program missing, which it learns
// from the exit status of the shell's own lookup. assemble does the work for one model and variant
// and hands back the linked bytes.
bool have_tool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The values index the three arrays in assemble, so their order must match.
enum class Build { normal, fast, d71 };

std::vector<unsigned char> assemble(const fs::path& dir, const std::string& model, Build build)
{
    const fs::path src = fs::path(KORVATH_SOURCE_DIR) / "src/drivecode";
    const char* variant[] = {"", "fast", "d71"};
    const char* defines[] = {"", " -D FASTPASS", " -D DOUBLESIDED"};
    const char* cfgs[] = {"floppycode.cfg", "floppycode_fast.cfg", "floppycode_d71.cfg"};
    const auto b = static_cast<std::size_t>(build);
    // Model "1571" with Build::d71 gives the name "1571d71" and the options -D DRIVE1571 -D
    // DOUBLESIDED, so no two builds share an output file.
    const std::string name = model + variant[b];
    const fs::path obj = dir / (name + ".o"), bin = dir / (name + ".bin");
    const std::string define = std::string(model == "1571" ? " -D DRIVE1571" : "") + defines[b];
    const char* cfg = cfgs[b];
    const std::string cmd = "ca65" + define + " -o '" + obj.string() + "' '" + (src / "floppycode.s").string() +
                            "' && ld65 -C '" + (src / cfg).string() + "' -o '" + bin.string() + "' '" + obj.string() +
                            "'";
    // A failed command is recorded but does not stop the function; with no output file the vector
    // comes back empty and the caller's size check fails too.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(bin, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DriveImage, CommittedImagesMatchTheSource)
{
    if (!have_tool("ca65") || !have_tool("ld65")) GTEST_SKIP() << "ca65/ld65 not installed";
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("korvath-floppycode-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const struct {
        const char* model;
        Build build;
        const unsigned char* committed;
        std::size_t size;
    } builds[] = {{"1541", Build::normal, floppycode1541, dp::IMAGE_SIZE},
                  {"1571", Build::normal, floppycode1571, dp::IMAGE_SIZE},
                  {"1541", Build::fast, floppycode_fast1541, sizeof floppycode_fast1541},
                  {"1571", Build::fast, floppycode_fast1571, sizeof floppycode_fast1571},
                  {"1571", Build::d71, floppycode_d71_1571, sizeof floppycode_d71_1571}};
    for (const auto& b : builds) {
        SCOPED_TRACE(std::string(b.model) + " build " + std::to_string(static_cast<int>(b.build)));
        const auto fresh = assemble(dir, b.model, b.build);
        ASSERT_EQ(fresh.size(), b.size);
        for (std::size_t i = 0; i < fresh.size(); ++i)
            ASSERT_EQ(fresh[i], b.committed[i]) << "offset " << i << ": run scripts/assemble-drive";
    }
    fs::remove_all(dir);
}

// Dispatch table of handler addresses minus one inside the code, the preamble
// backwards, four zeros; the two builds differ only in the parallel port.
TEST(DriveImage, LayoutAndModelDifference)
{
    for (const unsigned char* img : {floppycode1541, floppycode1571}) {
        for (int n = 0; n < 18; ++n) {
            // Entries are stored low byte first. Command 17 sits at 0x3D6 and 0x3D7, right before
            // the preamble at 0x3D8. Loaded at $0300, the table starts at $06B4, which is why
            // handlers must lie below that address.
            const unsigned entry = img[0x3B4 + 2 * n] | img[0x3B5 + 2 * n] << 8;
            EXPECT_GE(entry + 1, 0x0300u) << "command " << n;
            EXPECT_LT(entry + 1, 0x06B4u) << "command " << n;
        }
        // Offset 0x3E0 is 992, the full image size. The 988 bytes uploaded end at 0x3DC, just
        // after the preamble, so the four zeros are not sent.
        EXPECT_EQ(std::vector<int>(img + 0x3D8, img + 0x3E0), (std::vector<int>{0xFF, 0xAA, 0x55, 0x00, 0, 0, 0, 0}));
    }
    // Every difference is the high byte of an absolute address of the port:
    // $18 in the 1541 build where the 1571 build has $40.
    int differences = 0;
    for (std::size_t i = 0; i < dp::IMAGE_SIZE; ++i) {
        if (floppycode1541[i] == floppycode1571[i]) continue;
        ++differences;
        EXPECT_EQ(floppycode1541[i], 0x18) << "offset " << i;
        EXPECT_EQ(floppycode1571[i], 0x40) << "offset " << i;
        // The byte before is the address's low byte, so the pairs are $1801 with $4001 and $1803
        // with $4003.
        EXPECT_TRUE(floppycode1541[i - 1] == 0x01 || floppycode1541[i - 1] == 0x03) << "offset " << i;
    }
    // Without this, two identical images would pass the loop with nothing checked.
    EXPECT_GT(differences, 0);
}

}  // namespace
