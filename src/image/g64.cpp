#include "image/g64.h"

#include <algorithm>
#include <cstring>

namespace image {
namespace {

constexpr char SIGNATURE[8] = {'G', 'C', 'R', '-', '1', '5', '4', '1'};
// "GCR-1541", version, entry count, 16-bit maximum track size.
constexpr std::size_t HEADER_SIZE = 12;
constexpr int BUILD_ENTRIES = 84;      // halftracks 2..85, tracks 1.0 to 42.5
constexpr int BUILD_MAX_TRACK = 7928;  // the usual slot size of G64 writers
constexpr int FIRST_HALFTRACK = 2;     // entry 0 is track 1.0

uint32_t le32(std::span<const uint8_t> f, std::size_t at)
{
    return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 | uint32_t{f[at + 3]} << 24;
}

uint16_t le16(std::span<const uint8_t> f, std::size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); }

void put_le32(std::vector<uint8_t>& out, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string entry_name(int entry)
{
    // Entry e is track 1 + e/2, ".5" for the odd ones.
    return "track " + std::to_string(1 + entry / 2) + (entry % 2 ? ".5" : "");
}

}  // namespace

bool parse_g64(std::span<const uint8_t> file, G64Image& out, std::string& error)
{
    const std::size_t size = file.size();
    if (size < HEADER_SIZE || std::memcmp(file.data(), SIGNATURE, sizeof SIGNATURE) != 0) {
        error = "not a G64 file (no GCR-1541 signature)";
        return false;
    }
    G64Image img;
    img.version = file[8];
    const int entries = file[9];
    img.max_track_size = le16(file, 10);
    const std::size_t tables_end = HEADER_SIZE + std::size_t{8} * entries;
    if (tables_end > size) {
        error = "G64 track tables run past the end of the file";
        return false;
    }

    for (int e = 0; e < entries; ++e) {
        const uint32_t offset = le32(file, HEADER_SIZE + 4 * std::size_t(e));
        const uint32_t speed = le32(file, HEADER_SIZE + 4 * std::size_t(entries + e));
        G64Track track;
        std::size_t length = 0;
        if (offset != 0) {
            if (offset < tables_end) {
                error = "G64 " + entry_name(e) + ": offset points into the header";
                return false;
            }
            if (std::size_t{offset} + 2 > size) {
                error = "G64 " + entry_name(e) + ": offset outside the file";
                return false;
            }
            length = le16(file, offset);
            if (length > std::size_t(korvath::RAW_TRACK_SIZE)) {
                error = "G64 " + entry_name(e) + ": track of " + std::to_string(length) + " bytes is longer than " +
                        std::to_string(korvath::RAW_TRACK_SIZE);
                return false;
            }
            if (std::size_t{offset} + 2 + length > size) {
                error = "G64 " + entry_name(e) + ": track data runs past the end of the file";
                return false;
            }
            const auto* first = file.data() + offset + 2;
            track.data.assign(first, first + length);
        }
        if (speed <= 3) {
            track.speed_zone = static_cast<uint8_t>(speed);
        } else {
            // A speed map: two bits per track byte, four bytes per map byte.
            const std::size_t map_bytes = (length + 3) / 4;
            if (speed >= size || map_bytes > size - speed) {
                error = "G64 " + entry_name(e) + ": speed map outside the file";
                return false;
            }
            track.speed_map.resize(length);
            for (std::size_t j = 0; j < length; ++j) {
                const int shift = 6 - 2 * static_cast<int>(j % 4);
                track.speed_map[j] = static_cast<uint8_t>((file[speed + j / 4] >> shift) & 3);
            }
            track.speed_zone = length ? track.speed_map[0] : 0;
        }
        const int halftrack = FIRST_HALFTRACK + e;
        if (halftrack < korvath::HALFTRACK_SLOTS) img.tracks[halftrack] = std::move(track);
    }
    out = std::move(img);
    return true;
}

std::vector<uint8_t> build_g64(const G64Image& image)
{
    std::size_t longest = 0;
    for (const auto& t : image.tracks)
        longest = std::max(longest, std::min(t.data.size(), std::size_t(korvath::RAW_TRACK_SIZE)));
    const int max_track = std::max<int>(BUILD_MAX_TRACK, static_cast<int>(longest));

    const std::size_t tables_end = HEADER_SIZE + 8 * std::size_t{BUILD_ENTRIES};
    std::vector<uint8_t> out(tables_end, 0);
    std::memcpy(out.data(), SIGNATURE, sizeof SIGNATURE);
    out[8] = image.version;
    out[9] = BUILD_ENTRIES;
    out[10] = static_cast<uint8_t>(max_track);
    out[11] = static_cast<uint8_t>(max_track >> 8);

    for (int e = 0; e < BUILD_ENTRIES; ++e) {
        const int halftrack = FIRST_HALFTRACK + e;
        if (halftrack >= korvath::HALFTRACK_SLOTS) break;
        const G64Track& t = image.tracks[halftrack];
        put_le32(out, HEADER_SIZE + 4 * std::size_t(BUILD_ENTRIES + e), t.speed_zone & 3u);
        if (t.data.empty()) continue;
        // A track longer than a raw read could not be parsed back: keep its first 8192 bytes.
        const std::size_t length = std::min(t.data.size(), std::size_t(korvath::RAW_TRACK_SIZE));
        put_le32(out, HEADER_SIZE + 4 * std::size_t(e), static_cast<uint32_t>(out.size()));
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.insert(out.end(), t.data.begin(), t.data.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return out;
}

}  // namespace image
