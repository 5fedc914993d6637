// The report's text fields: printable, valid JSON and without loss, whatever
// bytes the disk and the command line hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/output_file.h"
#include "common/raw_track_store.h"
#include "frontend/preservation.h"

namespace {

TEST(Report, BytesArePrintableAndLossless)
{
    struct Case {
        std::string bytes;
        const char* shown;
    };
    // The backslash itself is escaped as \x5C, so a literal "\xB0" in the input can't be mistaken
    // for an escaped byte. The NUL case passes its length, 3, because a plain literal would end at
    // the NUL. In the last case, space and ~ stay as they are while 0x1F and 0x7F, just outside
    // them, are escaped.
    const Case cases[] = {
        {"KV", "KV"},
        {"\xB0\xA3", "\\xB0\\xA3"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"back\\slash", "back\\x5Cslash"},
        {"\x7F\x1F ~", "\\x7F\\x1F ~"},
    };
    for (const auto& c : cases) EXPECT_EQ(frontend::printable_bytes(c.bytes), c.shown);
}

TEST(Report, EveryByteValueInTheArgumentsAndTheDiskId)
{
    korvath::RawTrackStore store;
    ASSERT_TRUE(store.allocate());
    frontend::PassRecords records;
    reading::DiskIdentity disk;
    disk.diskid = {0xFF, 0x80, 0};
    disk.diskname.fill(0xC1);
    frontend::PreservationOptions options;
    std::string every;
    // The counter is an int: an 8-bit one would wrap at 255 and the loop would never end.
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    options.arguments = {"korvath", every};

    // Parsing is a check in itself: nlohmann's parser throws on malformed JSON and on invalid
    // UTF-8, which raw bytes from 0x80 up would cause.
    const auto report =
        nlohmann::json::parse(frontend::build_pass_report({store, records, disk, 7, std::nullopt}, options));
    EXPECT_EQ(report["arguments"][1], frontend::printable_bytes(every));
    // The size must hold before the loop, since indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(report["arguments_hex"][1].size(), 256u);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(report["arguments_hex"][1][static_cast<std::size_t>(b)], b);
    EXPECT_EQ(report["disk_id"], "\\xFF\\x80");
    EXPECT_EQ(report["disk_name_line_hex"], nlohmann::json(std::vector<int>(24, 0xC1)));
}

TEST(Report, FilesBesideTheImageAreWholeOrAbsent)
{
    korvath::RawTrackStore store;
    ASSERT_TRUE(store.allocate());
    frontend::PassRecords records;
    reading::DiskIdentity disk;
    frontend::PreservationOptions options;
    options.g64 = options.report = true;
    const auto dir = std::filesystem::temp_directory_path() / ("korvath-beside-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string image = (dir / "abc0001.d64").string();
    const frontend::PassOutcome pass{store, records, disk, 7, std::nullopt};

    // A full disk: no file at all, and a message for each that says why.
    auto full_disk = korvath::detail::system_output_file_calls();
    // Only write is replaced. Creating and removing files still goes through the system's calls,
    // so the empty directory below shows that nothing partial stays behind.
    full_disk.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    std::vector<std::string> failures;
    {
        // The fault is limited to this block; the calls after it need working writes.
        const korvath::detail::OutputFileCallsOverride fault(full_disk);
        failures = frontend::write_preservation_files(image, pass, options);
    }
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0],
              "couldn't create " + (dir / "abc0001.g64").string() + ": write failed: No space left on device");
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // Existing files are kept unless replacing was asked for.
    EXPECT_TRUE(frontend::write_preservation_files(image, pass, options).empty());
    // This size is the baseline: the refused second call reports both files, and after the
    // overwrite the longer argument must make the JSON larger, which shows that it was really
    // replaced.
    const auto report = std::filesystem::file_size(dir / "abc0001.json");
    EXPECT_EQ(frontend::write_preservation_files(image, pass, options).size(), 2u);
    options.overwrite = true;
    options.arguments = {"a longer report"};
    EXPECT_TRUE(frontend::write_preservation_files(image, pass, options).empty());
    EXPECT_GT(std::filesystem::file_size(dir / "abc0001.json"), report);
    std::filesystem::remove_all(dir);
}

}  // namespace
