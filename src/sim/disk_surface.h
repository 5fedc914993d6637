// The magnetic surface of a simulated disk: per side and halftrack, the flux
// transitions written on one revolution. Side 0 is the one a 1541 reads; side 1
// is the other face of the disk, which only a 1571's second head reaches, at the
// same halftrack as the first (the heads share the stepper).
//
// Positions are in ticks of the drive's 16 MHz clock at exactly 300 rpm, so one
// revolution is REVOLUTION_TICKS long whatever the motor speed of the drive that
// later reads it. A GCR bit cell written at density d is 64, 60, 56 or 52 ticks
// long (d = 0..3); a 1 bit is a transition at the start of its cell, a 0 bit none.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint32_t REVOLUTION_TICKS = 3'200'000;  // 200 ms at 16 MHz
inline constexpr int SURFACE_HALFTRACKS = 85;            // halftracks 0..84
inline constexpr int SURFACE_SIDES = 2;

inline constexpr uint32_t bit_cell_ticks(int density) { return static_cast<uint32_t>(16 - density) * 4; }

struct FluxTrack {
    // Ascending positions in [0, REVOLUTION_TICKS). Empty: no flux (unformatted).
    std::vector<uint32_t> transitions;
    // Weak regions [begin, end) in ticks: what is read there is random, different
    // on every revolution.
    std::vector<std::pair<uint32_t, uint32_t>> weak;
    // Density the track was written at (for tests and the G64 writer's zone), 0..3.
    int density = 0;
};

class DiskSurface {
public:
    // Side 0.
    FluxTrack& track(int halftrack) { return track(0, halftrack); }
    const FluxTrack& track(int halftrack) const { return track(0, halftrack); }
    FluxTrack& track(int side, int halftrack)
    {
        return sides_.at(static_cast<std::size_t>(side)).at(static_cast<std::size_t>(halftrack));
    }
    const FluxTrack& track(int side, int halftrack) const
    {
        return sides_.at(static_cast<std::size_t>(side)).at(static_cast<std::size_t>(halftrack));
    }
    // A disk made double-sided (a D71 or G71), or one with flux anywhere on side 1.
    bool double_sided() const;
    bool double_sided_image = false;
    bool write_protected = false;

private:
    std::array<std::array<FluxTrack, SURFACE_HALFTRACKS>, SURFACE_SIDES> sides_{};
};

// Spreads the bits of `gcr` (MSB first, `bit_count` bits) evenly over one
// revolution: bit i starts at i * REVOLUTION_TICKS / bit_count. The track holds
// exactly one revolution, as a G64 track does.
FluxTrack flux_from_gcr(std::span<const uint8_t> gcr, std::size_t bit_count, int density);
// The same for a track whose bytes were written at different rates: byte j's
// eight cells are bit_cell_ticks(zones[j]) long relative to the others, and the
// whole track is scaled to one revolution. `density` is the zone most bytes have.
FluxTrack flux_from_gcr_zoned(std::span<const uint8_t> gcr, std::span<const uint8_t> zones);

// Loaders. On failure they return nullptr and set `error` to a one-line reason.
std::unique_ptr<DiskSurface> load_g64(std::span<const uint8_t> file, std::string& error);
// Both sides of a 1571's disk: entries 0..83 side 0's halftracks 2..85, 84..167 side 1's.
std::unique_ptr<DiskSurface> load_g71(std::span<const uint8_t> file, std::string& error);
// 174848, 175531, 196608 or 197376 bytes (35/40 tracks, with or without error bytes).
std::unique_ptr<DiskSurface> load_d64(std::span<const uint8_t> file, std::string& error);
// By content: a "GCR-1541" signature means G64, "GCR-1571" G71, else the D64 and
// D71 sizes (a G71 or D71 gives a double-sided surface).
std::unique_ptr<DiskSurface> load_disk_image(std::span<const uint8_t> file, std::string& error);
std::unique_ptr<DiskSurface> load_disk_file(const std::string& path, std::string& error);
// A built-in 35-track disk with a directory and a few files.
std::unique_ptr<DiskSurface> make_demo_disk();
// The D64 image (174848 bytes, no error bytes) that the demo disk encodes.
std::vector<uint8_t> demo_disk_d64();

}  // namespace sim
