// The simulated surface saved as a G64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_test_util.h"
#include "image/g64.h"
#include "sim/d64_encoder.h"
#include "sim/disk_faults.h"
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

// The same bytes round the track, from wherever each starts.
bool same_revolution(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    return a.size() == b.size() && (bits(a) + bits(a)).find(bits(b)) != std::string::npos;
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

// Both sides go through a G71 and come back as they were, faults on side 1
// included: a track written at another zone's rate and an unformatted one.
TEST(SurfaceG71, RoundTripKeepsBothSidesAndSideOneFaults)
{
    std::vector<uint8_t> d71 = sim::demo_disk_d64();
    for (std::size_t i = 0; i < 683 * 256; ++i) d71.push_back(static_cast<uint8_t>(d71[i] ^ 0x5A));
    auto surface = sim::encode_d71(d71);
    ASSERT_TRUE(surface);
    const sim::DiskId id = sim::d64_disk_id(d71);
    const auto side1_blocks = [&](int track) {
        return std::span<const uint8_t>(d71).subspan(sim::d71_block_index(track + 35, 0) * 256,
                                                     static_cast<std::size_t>(sim::d64_sectors(track)) * 256);
    };
    surface->track(1, 40) = sim::track_at_density(20, side1_blocks(20), id, 3, 1);
    surface->track(1, 66) = sim::unformatted_track();

    std::string error;
    const auto loaded = sim::load_disk_image(image::build_g71(sim::g71_from_surface(*surface)), error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_TRUE(loaded->double_sided());
    for (int side : {0, 1})
        for (int h = 2; h < sim::SURFACE_HALFTRACKS; ++h) {
            const std::vector<uint8_t> saved = sim::gcr_from_flux(surface->track(side, h));
            ASSERT_TRUE(same_revolution(sim::gcr_from_flux(loaded->track(side, h)), saved))
                << "side " << side << " halftrack " << h;
            if (!saved.empty()) {
                EXPECT_EQ(loaded->track(side, h).density, surface->track(side, h).density);
            }
        }
    EXPECT_EQ(loaded->track(1, 40).density, 3);
    EXPECT_TRUE(loaded->track(1, 66).transitions.empty());

    // Side 1's track 20 reads back at its foreign rate, every sector with its
    // data and the header track 55.
    std::vector<uint8_t> raw = disktest::read_track_bytes(loaded->track(1, 40));
    const std::array<uint8_t, 2> header_id = {id.first, id.second};
    for (int s = 0; s < sim::d64_sectors(20); ++s) {
        const disktest::SectorRead r = disktest::decode_sector(raw, 20, s, header_id, 1);
        ASSERT_EQ(r.status, korvath::SEC_OK) << "sector " << s;
        const auto expect = side1_blocks(20).subspan(static_cast<std::size_t>(s) * 256, 256);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), r.data.begin())) << "sector " << s;
    }
}

// A G71 of a single-sided surface has an empty side 1 and loads as it was.
TEST(SurfaceG71, SingleSidedSurfaceHasAnEmptySideOne)
{
    const auto surface = sim::encode_d64(sim::demo_disk_d64());
    EXPECT_FALSE(surface->double_sided());
    const image::G71Image g71 = sim::g71_from_surface(*surface);
    for (const image::G64Track& t : g71.sides[1].tracks) EXPECT_TRUE(t.data.empty());
    std::string error;
    const auto loaded = sim::load_disk_image(image::build_g71(g71), error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_TRUE(loaded->double_sided());  // a G71 says so itself
    EXPECT_TRUE(same_revolution(sim::gcr_from_flux(loaded->track(0, 36)), sim::gcr_from_flux(surface->track(36))));
}

}  // namespace
