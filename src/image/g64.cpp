/*
 * Converts between G64 or G71 file bytes and per-halftrack images through one parser and one
 * builder, which a Format record steers to one side or two. Parsing checks the signature, then the
 * extent of the tables, then each entry's track and speed data, and hands the result over after
 * the last entry has passed, so a failed parse leaves the caller's image as it was. Building lays
 * down the header and zeroed tables first, then appends the tracks in entry order and fills in
 * their offsets as it goes. A parsed speed map shrinks to its first byte's zone when the image is
 * built again.
 */
#include "image/g64.h"

#include <algorithm>
#include <cstring>

namespace image {
namespace {

// Neither signature has a terminating zero, so each use has to pass the length of 8 explicitly.
constexpr char SIGNATURE[8] = {'G', 'C', 'R', '-', '1', '5', '4', '1'};
constexpr char SIGNATURE_G71[8] = {'G', 'C', 'R', '-', '1', '5', '7', '1'};
// "GCR-1541", version, entry count, 16-bit maximum track size.
constexpr std::size_t HEADER_SIZE = 12;
constexpr int BUILD_ENTRIES = 84;      // halftracks 2..85, tracks 1.0 to 42.5 (of each side in a G71)
constexpr int BUILD_MAX_TRACK = 7928;  // the usual slot size of G64 writers
constexpr int FIRST_HALFTRACK = 2;     // entry 0 is track 1.0

// There is no bounds check here: the caller must have made sure that at + 3 lies inside the file.
uint32_t le32(std::span<const uint8_t> f, std::size_t at)
{
    // Each byte is widened to unsigned before shifting; a top byte of 0x80 or more shifted by 24
    // as an int would reach the sign bit.
    return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 | uint32_t{f[at + 3]} << 24;
}

uint16_t le16(std::span<const uint8_t> f, std::size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); }

void put_le32(std::vector<uint8_t>& out, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Entries of one side: a G64 has one, a G71 two of BUILD_ENTRIES each.
struct Format {
    const char* signature;
    const char* name;
    int sides;
};
constexpr Format G64_FORMAT{SIGNATURE, "G64", 1};
constexpr Format G71_FORMAT{SIGNATURE_G71, "G71", 2};

// Names an entry for error messages: entry 35 of a G64 is "G64 track 18.5", and entry 118 of a G71
// is 118 - 84 = 34 on the second side, "G71 side 1 track 18".
std::string entry_name(const Format& format, int entry)
{
    // Entry e is track 1 + e/2, ".5" for the odd ones; a G71's second half is side 1.
    std::string side;
    if (format.sides == 2) {
        side = entry < BUILD_ENTRIES ? "side 0 " : "side 1 ";
        entry %= BUILD_ENTRIES;
    }
    return std::string(format.name) + " " + side + "track " + std::to_string(1 + entry / 2) + (entry % 2 ? ".5" : "");
}

// Parses a G64 or G71 into one image per side.
bool parse_gcr_file(std::span<const uint8_t> file, const Format& format, G64Image* sides, std::string& error)
{
    const std::size_t size = file.size();
    // The size test comes first, so the comparison and the header reads below stay inside the
    // file.
    if (size < HEADER_SIZE || std::memcmp(file.data(), format.signature, sizeof SIGNATURE) != 0) {
        error = std::string("not a ") + format.name + " file (no " + std::string(format.signature, 8) + " signature)";
        return false;
    }
    // Work happens on local images, which keeps the caller's sides untouched on every error
    // return.
    G64Image img[2];
    img[0].version = file[8];
    const int entries = file[9];
    img[0].max_track_size = le16(file, 10);
    // Two tables of 4 bytes per entry follow the header: 84 entries end at 12 + 8 * 84 = 684, the
    // lowest offset such a file's track may have.
    const std::size_t tables_end = HEADER_SIZE + std::size_t{8} * entries;
    if (tables_end > size) {
        error = std::string(format.name) + " track tables run past the end of the file";
        return false;
    }

    for (int e = 0; e < entries; ++e) {
        const uint32_t offset = le32(file, HEADER_SIZE + 4 * std::size_t(e));
        const uint32_t speed = le32(file, HEADER_SIZE + 4 * std::size_t(entries + e));
        G64Track track;
        std::size_t length = 0;
        if (offset != 0) {
            if (offset < tables_end) {
                error = entry_name(format, e) + ": offset points into the header";
                return false;
            }
            // The length word must fit before it is read; widening to size_t first keeps an offset
            // near the 32-bit limit from wrapping where size_t is 64 bits.
            if (std::size_t{offset} + 2 > size) {
                error = entry_name(format, e) + ": offset outside the file";
                return false;
            }
            length = le16(file, offset);
            if (length > std::size_t(korvath::RAW_TRACK_SIZE)) {
                error = entry_name(format, e) + ": track of " + std::to_string(length) + " bytes is longer than " +
                        std::to_string(korvath::RAW_TRACK_SIZE);
                return false;
            }
            if (std::size_t{offset} + 2 + length > size) {
                error = entry_name(format, e) + ": track data runs past the end of the file";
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
            // The first test guards the subtraction in the second, which would wrap if speed were
            // larger than size.
            if (speed >= size || map_bytes > size - speed) {
                error = entry_name(format, e) + ": speed map outside the file";
                return false;
            }
            track.speed_map.resize(length);
            for (std::size_t j = 0; j < length; ++j) {
                // The first track byte takes the top two bits: a map byte of 0xE4 gives zones 3,
                // 2, 1, 0, and track byte 5 uses map byte 1 with a shift of 4.
                const int shift = 6 - 2 * static_cast<int>(j % 4);
                track.speed_map[j] = static_cast<uint8_t>((file[speed + j / 4] >> shift) & 3);
            }
            track.speed_zone = length ? track.speed_map[0] : 0;
        }
        // A G64's entries are all side 0; a G71's second BUILD_ENTRIES are side 1.
        const int side = format.sides == 2 && e >= BUILD_ENTRIES ? 1 : 0;
        const int halftrack = FIRST_HALFTRACK + e - side * BUILD_ENTRIES;
        // Entries beyond the last slot are dropped here, after their offsets and speeds have been
        // validated, so a damaged one still fails the whole parse.
        if (halftrack < korvath::HALFTRACK_SLOTS) img[side].tracks[halftrack] = std::move(track);
    }
    img[1].version = img[0].version;
    img[1].max_track_size = img[0].max_track_size;
    // Moves out just as many images as the format has sides, since the caller's array for a G64
    // holds a single one.
    for (int side = 0; side < format.sides; ++side) sides[side] = std::move(img[side]);
    return true;
}

std::vector<uint8_t> build_gcr_file(const Format& format, const G64Image* sides)
{
    // The header's maximum has to cover the longest track as it will be stored, so lengths are
    // capped here in the same way as when the data is written.
    std::size_t longest = 0;
    for (int side = 0; side < format.sides; ++side)
        for (const auto& t : sides[side].tracks)
            longest = std::max(longest, std::min(t.data.size(), std::size_t(korvath::RAW_TRACK_SIZE)));
    const int max_track = std::max<int>(BUILD_MAX_TRACK, static_cast<int>(longest));

    const int entries = BUILD_ENTRIES * format.sides;
    const std::size_t tables_end = HEADER_SIZE + 8 * std::size_t(entries);
    // Zero-filled tables let an entry that is skipped below read as no track, speed zone 0.
    std::vector<uint8_t> out(tables_end, 0);
    std::memcpy(out.data(), format.signature, sizeof SIGNATURE);
    out[8] = sides[0].version;
    out[9] = static_cast<uint8_t>(entries);
    out[10] = static_cast<uint8_t>(max_track);
    out[11] = static_cast<uint8_t>(max_track >> 8);

    for (int e = 0; e < entries; ++e) {
        const int halftrack = FIRST_HALFTRACK + e % BUILD_ENTRIES;
        if (halftrack >= korvath::HALFTRACK_SLOTS) continue;
        const G64Track& t = sides[e / BUILD_ENTRIES].tracks[halftrack];
        // The speed is stored even for an empty track; masking to two bits keeps it from being
        // read back as a map offset.
        put_le32(out, HEADER_SIZE + 4 * std::size_t(entries + e), t.speed_zone & 3u);
        if (t.data.empty()) continue;
        // A track longer than a raw read could not be parsed back: keep its first 8192 bytes.
        const std::size_t length = std::min(t.data.size(), std::size_t(korvath::RAW_TRACK_SIZE));
        // The offset is taken before anything is appended, so it points at the length word; the
        // first track stored in a G64 gets 684.
        put_le32(out, HEADER_SIZE + 4 * std::size_t(e), static_cast<uint32_t>(out.size()));
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.insert(out.end(), t.data.begin(), t.data.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return out;
}

}  // namespace

bool parse_g64(std::span<const uint8_t> file, G64Image& out, std::string& error)
{
    return parse_gcr_file(file, G64_FORMAT, &out, error);
}

bool parse_g71(std::span<const uint8_t> file, G71Image& out, std::string& error)
{
    return parse_gcr_file(file, G71_FORMAT, out.sides.data(), error);
}

bool is_g71(std::span<const uint8_t> file)
{
    return file.size() >= sizeof SIGNATURE_G71 && std::memcmp(file.data(), SIGNATURE_G71, sizeof SIGNATURE_G71) == 0;
}

std::vector<uint8_t> build_g64(const G64Image& image) { return build_gcr_file(G64_FORMAT, &image); }

std::vector<uint8_t> build_g71(const G71Image& image) { return build_gcr_file(G71_FORMAT, image.sides.data()); }

}  // namespace image
