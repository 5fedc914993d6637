// The report's text fields: printable, valid JSON and without loss, whatever
// bytes the disk and the command line hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/raw_track_store.h"
#include "frontend/preservation.h"

namespace {

TEST(Report, BytesArePrintableAndLossless)
{
    struct Case {
        std::string bytes;
        const char* shown;
    };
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
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    options.arguments = {"korvath", every};

    const auto report =
        nlohmann::json::parse(frontend::build_pass_report({store, records, disk, 7, std::nullopt}, options));
    EXPECT_EQ(report["arguments"][1], frontend::printable_bytes(every));
    ASSERT_EQ(report["arguments_hex"][1].size(), 256u);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(report["arguments_hex"][1][static_cast<std::size_t>(b)], b);
    EXPECT_EQ(report["disk_id"], "\\xFF\\x80");
    EXPECT_EQ(report["disk_name_line_hex"], nlohmann::json(std::vector<int>(24, 0xC1)));
}

}  // namespace
