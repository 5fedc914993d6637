// Arbitrary bytes as what the report is made of: the disk ID, the name line,
// the command line's arguments and a raw read of the directory track. The
// report is always valid JSON, and every text field's printable form gives
// back exactly the bytes of its "_hex" field.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/raw_track_store.h"
#include "common/settings.h"
#include "frontend/preservation.h"

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    std::abort();
}

// "\xHH" back to the byte, every other character as it is.
std::vector<int> from_printable(const std::string& text)
{
    std::vector<int> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 3 >= text.size() || text[i + 1] != 'x') std::abort();
            bytes.push_back(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
            i += 3;
        } else {
            bytes.push_back(static_cast<unsigned char>(text[i]));
        }
    }
    return bytes;
}

void check_field(const nlohmann::json& text, const nlohmann::json& hex)
{
    const std::string printable = text.get<std::string>();
    for (const char c : printable)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
    if (from_printable(printable) != hex.get<std::vector<int>>()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static korvath::RawTrackStore store = [] {
        korvath::RawTrackStore s;
        s.allocate();
        return s;
    }();
    const uint8_t* end = data + size;
    auto take = [&](std::size_t n) {
        const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(end - data));
        const uint8_t* from = data;
        data += k;
        return std::vector<uint8_t>(from, from + k);
    };

    reading::DiskIdentity disk;
    const auto id = take(2);
    std::copy(id.begin(), id.end(), disk.diskid.begin());
    const auto name = take(reading::NAME_LINE_LENGTH);
    std::copy(name.begin(), name.end(), disk.diskname.begin());
    const auto density = take(1);

    frontend::PreservationOptions options;
    options.report = true;
    // Up to 8 arguments, each ended by a zero byte; the rest is the raw read.
    while (data < end && options.arguments.size() < 8) {
        const uint8_t* stop = std::find(data, end, 0);
        options.arguments.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(stop - data));
        data = stop == end ? end : stop + 1;
    }
    std::memset(store.slot(36), 0, korvath::RAW_TRACK_SIZE);
    std::memcpy(store.slot(36), data,
                std::min<std::size_t>(static_cast<std::size_t>(end - data), korvath::RAW_TRACK_SIZE));

    frontend::PassRecords records;
    reading::TrackReadRecord record;
    record.read = true;
    record.attempts = 1;
    record.density = density.empty() ? 0 : density[0];
    records.track_read(36, record);

    const frontend::PassOutcome pass{store, records, disk, korvath::GAP_MATCH_LENGTH, std::nullopt};
    const nlohmann::json report = nlohmann::json::parse(frontend::build_pass_report(pass, options));
    check_field(report["disk_id"], report["disk_id_hex"]);
    check_field(report["disk_name_line"], report["disk_name_line_hex"]);
    for (std::size_t i = 0; i < options.arguments.size(); ++i)
        check_field(report["arguments"][i], report["arguments_hex"][i]);
    return 0;
}
