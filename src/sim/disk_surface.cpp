/*
 * Builds disk surfaces from image files and converts GCR bytes to flux positions. load_disk_file
 * reads the bytes and load_disk_image picks a loader by content. G64 and G71 tracks are already
 * GCR and go straight to one of the two flux converters, while D64 and D71 sectors are first
 * formatted by the encoders. A null surface means failure, with the reason in the error string.
 */
#include "sim/disk_surface.h"

#include <algorithm>
#include <cstring>

#include "common/read_file.h"
#include "image/g64.h"
#include "sim/d64_encoder.h"

namespace sim {
namespace {

constexpr char G64_SIGNATURE[] = "GCR-1541";
// Leaves out the terminating NUL, which is not part of the file's signature.
constexpr std::size_t G64_SIGNATURE_SIZE = sizeof G64_SIGNATURE - 1;

bool bit_at(std::span<const uint8_t> gcr, std::size_t i) { return (gcr[i / 8] >> (7 - i % 8)) & 1; }

bool is_g64(std::span<const uint8_t> file)
{
    return file.size() >= G64_SIGNATURE_SIZE && std::memcmp(file.data(), G64_SIGNATURE, G64_SIGNATURE_SIZE) == 0;
}

const char* const D64_SIZES = "174848, 175531, 196608 or 197376 bytes";
const char* const D71_SIZES = "349696 or 351062 bytes";

}  // namespace

bool DiskSurface::double_sided() const
{
    // The flag is tested first so that a two-sided image counts as such even when its second side
    // holds no flux.
    if (double_sided_image) return true;
    for (int h = 0; h < SURFACE_HALFTRACKS; ++h)
        if (!track(1, h).transitions.empty()) return true;
    return false;
}

FluxTrack flux_from_gcr(std::span<const uint8_t> gcr, std::size_t bit_count, int density)
{
    FluxTrack t;
    t.density = density & 3;
    // Clamping keeps bit_at inside the span. Since i stays below bit_count, each position lands
    // below REVOLUTION_TICKS, in ascending order; with 8 bits, bit 1 starts at tick 400,000.
    bit_count = std::min(bit_count, gcr.size() * 8);
    for (std::size_t i = 0; i < bit_count; ++i)
        if (bit_at(gcr, i)) t.transitions.push_back(static_cast<uint32_t>(uint64_t{REVOLUTION_TICKS} * i / bit_count));
    return t;
}

FluxTrack flux_from_gcr_zoned(std::span<const uint8_t> gcr, std::span<const uint8_t> zones)
{
    FluxTrack t;
    const std::size_t n = std::min(gcr.size(), zones.size());
    std::array<std::size_t, 4> bytes_per_zone{};
    // Summed first because every position is scaled by it. For two bytes in zones 3 and 0 it is 8
    // * 52 + 8 * 64 = 928, so the second byte starts at 416 * 3,200,000 / 928 = tick 1,434,482.
    // With no bytes it stays 0, but then the loop that divides by it doesn't run.
    uint64_t total = 0;  // track length in ticks of the rates written
    for (std::size_t j = 0; j < n; ++j) {
        ++bytes_per_zone[zones[j] & 3];
        total += 8 * uint64_t{bit_cell_ticks(zones[j] & 3)};
    }
    // On a tie max_element returns the first maximum, so the lower zone wins.
    t.density =
        static_cast<int>(std::max_element(bytes_per_zone.begin(), bytes_per_zone.end()) - bytes_per_zone.begin());
    uint64_t at = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const uint32_t cell = bit_cell_ticks(zones[j] & 3);
        for (int b = 7; b >= 0; --b, at += cell)
            if ((gcr[j] >> b) & 1) t.transitions.push_back(static_cast<uint32_t>(at * REVOLUTION_TICKS / total));
    }
    return t;
}

namespace {

void load_side(const image::G64Image& g64, DiskSurface& surface, int side)
{
    for (int h = 0; h < SURFACE_HALFTRACKS; ++h) {
        const image::G64Track& track = g64.tracks[static_cast<std::size_t>(h)];
        // A halftrack without data keeps its default FluxTrack, with no flux.
        if (track.data.empty()) continue;
        // A speed map gives each byte its own rate; without one the whole track has a single zone
        // and its bits are spread evenly.
        surface.track(side, h) = track.speed_map.empty()
                                     ? flux_from_gcr(track.data, track.data.size() * 8, track.speed_zone)
                                     : flux_from_gcr_zoned(track.data, track.speed_map);
    }
}

}  // namespace

std::unique_ptr<DiskSurface> load_g64(std::span<const uint8_t> file, std::string& error)
{
    image::G64Image g64;
    if (!image::parse_g64(file, g64, error)) return nullptr;
    auto surface = std::make_unique<DiskSurface>();
    load_side(g64, *surface, 0);
    return surface;
}

std::unique_ptr<DiskSurface> load_g71(std::span<const uint8_t> file, std::string& error)
{
    image::G71Image g71;
    if (!image::parse_g71(file, g71, error)) return nullptr;
    auto surface = std::make_unique<DiskSurface>();
    surface->double_sided_image = true;
    for (int side = 0; side < SURFACE_SIDES; ++side)
        load_side(g71.sides[static_cast<std::size_t>(side)], *surface, side);
    return surface;
}

std::unique_ptr<DiskSurface> load_d64(std::span<const uint8_t> file, std::string& error)
{
    auto surface = encode_d64(file);
    if (!surface) error = "not a D64 image: " + std::to_string(file.size()) + " bytes (a D64 has " + D64_SIZES + ")";
    return surface;
}

std::unique_ptr<DiskSurface> load_disk_image(std::span<const uint8_t> file, std::string& error)
{
    // Signatures are tested before sizes, so a GCR file whose length happens to equal a D64 or D71
    // size is still read as GCR.
    if (is_g64(file)) return load_g64(file, error);
    if (image::is_g71(file)) return load_g71(file, error);
    if (d64_geometry(file.size())) return load_d64(file, error);
    // The size has just passed the same check encode_d71 makes, so it cannot return null here and
    // no error text is needed.
    if (d71_error_bytes(file.size())) return encode_d71(file);
    error = "not a disk image: " + std::to_string(file.size()) + " bytes, no GCR-1541 signature and not a D64 size (" +
            D64_SIZES + ") or a D71 size (" + D71_SIZES + ")";
    return nullptr;
}

std::unique_ptr<DiskSurface> load_disk_file(const std::string& path, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!korvath::read_whole_file(path, korvath::MAX_IMAGE_FILE, bytes, error)) {
        error = path + ": cannot read (" + error + ")";
        return nullptr;
    }
    auto surface = load_disk_image(bytes, error);
    // The loaders' reasons don't name the file, so the path is put in front here.
    if (!surface) error = path + ": " + error;
    return surface;
}

}  // namespace sim
