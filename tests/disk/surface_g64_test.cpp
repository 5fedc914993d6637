// The simulated surface saved as a G64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/g64.h"
#include "sim/d64_encoder.h"
#include "sim/surface_g64.h"

namespace {

// The bits of a track, as a string of 0 and 1, twice round (rotations compare as substrings).
std::string bits(const std::vector<uint8_t>& bytes)
{
    std::string s;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += (b >> i & 1) ? '1' : '0';
    return s;
}

TEST(SurfaceG64, FluxReadsBackAsTheBitsWrittenInEveryZone)
{
    const std::vector<uint8_t> image = sim::demo_disk_d64();
    const auto surface = sim::encode_d64(image);
    for (int track : {1, 18, 25, 35}) {
        SCOPED_TRACE(track);
        const std::vector<uint8_t> written =
            sim::encode_track_gcr(track,
                                  std::span(image).subspan(sim::d64_block_index(track, 0) * 256,
                                                           static_cast<std::size_t>(sim::d64_sectors(track)) * 256),
                                  sim::d64_disk_id(image));
        const std::vector<uint8_t> saved = sim::gcr_from_flux(surface->track(2 * track));
        ASSERT_EQ(saved.size(), written.size());
        const std::string round = bits(written) + bits(written);
        EXPECT_NE(round.find(bits(saved)), std::string::npos);
    }
    EXPECT_TRUE(sim::gcr_from_flux(surface->track(3)).empty());
}

TEST(SurfaceG64, BuildsAFileThatParsesWithTheZones)
{
    const auto surface = sim::encode_d64(sim::demo_disk_d64());
    image::G64Image parsed;
    std::string error;
    ASSERT_TRUE(image::parse_g64(image::build_g64(sim::g64_from_surface(*surface)), parsed, error)) << error;
    EXPECT_EQ(parsed.tracks[2].speed_zone, 3);
    EXPECT_EQ(parsed.tracks[70].speed_zone, 0);
    EXPECT_TRUE(parsed.tracks[3].data.empty());
    EXPECT_EQ(parsed.tracks[36].data.size(), sim::revolution_bytes(2));
}

}  // namespace
