// korvath-convert end to end: G64 images made by other tools, and bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened gives an empty vector and no error, so check the size before
// indexing the result.
std::vector<uint8_t> read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Single quotes keep blanks and backslashes from the shell. The string itself must hold no single
// quote, which would end the quoting early.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command, output discarded; returns its exit code.
int run(const std::string& command)
{
    // system() returns a wait status, so the exit code has to be unpacked from it. The redirection
    // is appended to the text and so applies only to the last command of a pipeline.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string CONVERT = std::string(KORVATH_BINARY_DIR) + "/korvath-convert";
const fs::path TESTDATA = KORVATH_TESTDATA_DIR;

// Runs the converter as a separate process on files in a directory made for the test. The exit
// codes expected below are 0 for success, 1 for wrong usage, 2 for an output that is refused or
// cannot be created, and 3 for an input that is missing, malformed or lacks the directory track.
class Convert : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart, the test name the tests of one process.
        dir_ = fs::temp_directory_path() / ("korvath-convert-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    int convert(const fs::path& in, const fs::path& out)
    {
        return run(quote(CONVERT) + " " + quote(in.string()) + " " + quote(out.string()));
    }

    fs::path dir_;
};

// Converting the G64 must give the very bytes of the D64 from the same cc1541 call. The sizes
// probe the 254 data bytes of a block: 254 fills one, 255 needs a second. The largest file takes
// 650 of the 664 blocks outside track 18.
TEST_F(Convert, DisksWrittenByCc1541)
{
    // Each disk: files of these sizes; cc1541 writes the same content as D64 and G64.
    const std::vector<std::vector<std::size_t>> disks = {
        {1},
        {254, 255, 256, 5000},
        {40000, 17, 66000},
        {165000},  // nearly full: every zone, the directory track kept free
    };
    std::mt19937 rng(11);
    for (std::size_t d = 0; d < disks.size(); ++d) {
        std::string files;
        for (std::size_t f = 0; f < disks[d].size(); ++f) {
            std::vector<uint8_t> content(disks[d][f]);
            for (auto& b : content) b = uint8_t(rng());
            const auto name = dir_ / ("file" + std::to_string(f) + ".prg");
            write_file(name, content);
            // The name given with -f applies to the next -w, so the pair keeps this order.
            files += " -f " + quote("FILE " + std::to_string(f)) + " -w " + quote(name.string());
        }
        const auto d64 = dir_ / ("disk" + std::to_string(d) + ".d64");
        const auto g64 = dir_ / ("disk" + std::to_string(d) + ".g64");
        const std::string make = "cc1541 -q -n " + quote("DISK " + std::to_string(d)) + " -i 'ab 2a'" + files + " -g " +
                                 quote(g64.string()) + " " + quote(d64.string());
        ASSERT_EQ(run(make), 0) << make;
        const auto out = dir_ / ("out" + std::to_string(d) + ".d64");
        ASSERT_EQ(convert(g64, out), 0) << CONVERT << " " << g64 << " " << out;
        EXPECT_EQ(read_file(out), read_file(d64)) << "disk " << d << ": " << make;
    }
}

TEST_F(Convert, SharedFixtures)
{
    struct Case {
        const char* g64;
        const char* d64;
    };
    for (const Case c :
         {Case{"scan35.g64", "scan35.d64"}, Case{"skew.g64", "skew.d64"}, Case{"scan40.g64", "scan40.d64"}}) {
        const auto out = dir_ / (std::string(c.g64) + ".d64");
        ASSERT_EQ(convert(TESTDATA / c.g64, out), 0) << c.g64;
        EXPECT_EQ(read_file(out), read_file(TESTDATA / c.d64)) << c.g64;
    }
    // Denser than standard tracks 1-35, unformatted 36-42: every sector of
    // 1-35 clean (no error bytes), and no sector above 35 readable.
    const auto out = dir_ / "hlstest.d64";
    ASSERT_EQ(convert(TESTDATA / "hlstest.g64", out), 0);
    // 683 blocks of 256 bytes. An error map would add 683 bytes, a 40-track image 85 blocks.
    EXPECT_EQ(fs::file_size(out), 174848u);
}

void put32(std::vector<uint8_t>& f, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) f[at + std::size_t(i)] = uint8_t(v >> (8 * i));
}

TEST_F(Convert, MalformedInputIsRefused)
{
    const auto good = read_file(TESTDATA / "scan35.g64");
    ASSERT_GT(good.size(), 1000u);
    // Offset of the first track's data, from the little-endian table entry at byte 12. The "track
    // length 9000" case patches the two length bytes found there.
    const uint32_t track1 =
        uint32_t(good[12]) | uint32_t(good[13]) << 8 | uint32_t(good[14]) << 16 | uint32_t(good[15]) << 24;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    // The header takes 12 bytes, then come 84 track offsets and, from byte 348, 84 speed entries,
    // ending at 684. Offset 20 therefore points into the tables. Length 9000 is 0x2328, stored low
    // byte first. An entry count of 255 would need 12 + 8 * 255 = 2052 bytes where only 684 are
    // left.
    const Case cases[] = {
        {"empty", [](auto& f) { f.clear(); }},
        {"header cut", [](auto& f) { f.resize(10); }},
        {"tables cut", [](auto& f) { f.resize(12 + 4 * 84 + 100); }},
        {"last track cut", [](auto& f) { f.pop_back(); }},
        {"half the file", [](auto& f) { f.resize(f.size() / 2); }},
        {"signature", [](auto& f) { f[3] = '+'; }},
        {"track offset past the end", [](auto& f) { put32(f, 12 + 4 * 10, uint32_t(f.size()) + 5); }},
        {"track offset into the tables", [](auto& f) { put32(f, 12, 20); }},
        {"track length 9000", [&](auto& f) { f[track1] = 0x28, f[track1 + 1] = 0x23; }},
        {"speed map outside the file", [](auto& f) { put32(f, 12 + 4 * 84, uint32_t(f.size()) - 1); }},
        {"entry count past the file", [](auto& f) { f.resize(12 + 8 * 84), f[9] = 255; }},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.change(bytes);
        const auto in = dir_ / "bad.g64";
        const auto out = dir_ / "bad.d64";
        write_file(in, bytes);
        EXPECT_EQ(convert(in, out), 3) << c.what;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
    // A well-formed G64 without the directory track: nothing to convert, no file left.
    auto no18 = good;
    // Entry 0 is halftrack 2, so halftrack 36, which is track 18, is entry 34. A zero offset means
    // that the track is absent.
    put32(no18, 12 + 4 * 34, 0);  // halftrack 36
    write_file(dir_ / "no18.g64", no18);
    EXPECT_EQ(convert(dir_ / "no18.g64", dir_ / "no18.d64"), 3);
    EXPECT_FALSE(fs::exists(dir_ / "no18.d64"));
    EXPECT_EQ(convert(dir_ / "missing.g64", dir_ / "x.d64"), 3);
}

TEST_F(Convert, UsageAndOutputErrors)
{
    EXPECT_EQ(run(quote(CONVERT)), 1);
    EXPECT_EQ(run(quote(CONVERT) + " a b c"), 1);
    EXPECT_EQ(run(quote(CONVERT) + " --help"), 0);
    // The pipeline ends with grep's exit code, so 0 means that the text was found, and found on
    // standard output. The doubled backslashes reach grep as \[ and \], which match plain
    // brackets.
    EXPECT_EQ(run(quote(CONVERT) + " --help | grep -q 'Usage: korvath-convert \\[--overwrite\\] IN.g64 OUT.d64'"), 0);
    EXPECT_EQ(convert(TESTDATA / "scan35.g64", dir_ / "no" / "such" / "dir.d64"), 2);
    // Two lines on standard output: what it does, how it ended.
    const auto out = dir_ / "lines.d64";
    // The pipe hides the converter's own exit code and the test sees only the line count, hence
    // the separate check that the image exists.
    EXPECT_EQ(run("test \"$(" + quote(CONVERT) + " " + quote((TESTDATA / "scan35.g64").string()) + " " +
                  quote(out.string()) + " | wc -l)\" -eq 2"),
              0);
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(Convert, NothingItDidNotMakeIsReplacedOrRemoved)
{
    const auto g64 = dir_ / "in.g64";
    // A copy, because the input is named as the output below and the shared fixture must not be at
    // stake.
    fs::copy_file(TESTDATA / "scan35.g64", g64);
    const auto input = read_file(g64);
    const std::vector<uint8_t> earlier(100, 0x42);
    auto other = read_file(TESTDATA / "scan35.g64");
    other[12 + 4 * 34] = other[13 + 4 * 34] = other[14 + 4 * 34] = other[15 + 4 * 34] = 0;  // no track 18
    write_file(dir_ / "no18.g64", other);
    auto overwrite = [&](const fs::path& in, const fs::path& out) {
        return run(quote(CONVERT) + " --overwrite " + quote(in.string()) + " " + quote(out.string()));
    };
    auto entries = [&] { return std::distance(fs::directory_iterator(dir_), {}); };

    // The input as the output, under its name and through a link: refused, input intact.
    fs::create_symlink(g64, dir_ / "link.d64");
    EXPECT_EQ(convert(g64, g64), 2);
    EXPECT_EQ(overwrite(g64, g64), 2);
    EXPECT_EQ(overwrite(g64, dir_ / "link.d64"), 2);
    EXPECT_EQ(read_file(g64), input);

    // An existing output: kept without --overwrite, also when there is no directory.
    const auto out = dir_ / "out.d64";
    write_file(out, earlier);
    EXPECT_EQ(convert(g64, out), 2);
    // The existing output decides before the missing directory track does: 2 here, but 3 once
    // --overwrite lifts that objection. The check of the earlier bytes has to come before the
    // successful overwrite, which replaces them.
    EXPECT_EQ(convert(dir_ / "no18.g64", out), 2);
    EXPECT_EQ(overwrite(dir_ / "no18.g64", out), 3);
    EXPECT_EQ(read_file(out), earlier);
    EXPECT_EQ(overwrite(g64, out), 0);
    EXPECT_EQ(read_file(out), read_file(TESTDATA / "scan35.d64"));

    // A link to another file: with --overwrite the link is replaced, never written through.
    const auto target = dir_ / "target.bin";
    write_file(target, earlier);
    fs::create_symlink(target, dir_ / "to-target.d64");
    EXPECT_EQ(convert(g64, dir_ / "to-target.d64"), 2);
    EXPECT_EQ(overwrite(g64, dir_ / "to-target.d64"), 0);
    EXPECT_EQ(read_file(target), earlier);
    EXPECT_FALSE(fs::is_symlink(dir_ / "to-target.d64"));

    // Not a regular file: refused and left in place.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.d64").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, so a converter that simply opened its output
    // would hang here instead of failing.
    EXPECT_EQ(overwrite(g64, dir_ / "fifo.d64"), 2);
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.d64"));
    EXPECT_EQ(entries(), 7);  // in, no18, link, out, target, to-target, fifo: no temporary left
}

}  // namespace
