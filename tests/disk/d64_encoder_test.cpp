// The D64 encoder and its faults, read back with the program's sector decoder.
#include <gtest/gtest.h>

#include <set>

#include "disk_test_util.h"
#include "sim/disk_faults.h"

using namespace disktest;

namespace {

constexpr std::array<uint8_t, 2> ID = {'Q', 'Z'};
constexpr sim::DiskId DISK_ID = {'Q', 'Z'};

bool reported_as_is(uint8_t code)
{
    static const std::set<uint8_t> codes = {2, 3, 4, 5, 6, 9, 11};
    return codes.count(code) != 0;
}

// Data of one track: sector s is filled with s ^ i, except for one 0xFF in sector 8.
std::vector<uint8_t> track_blocks(int track)
{
    std::vector<uint8_t> b(static_cast<std::size_t>(sim::d64_sectors(track)) * 256);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i / 256 * 37) ^ (i % 256) ^ track);
    for (std::size_t i = 8 * 256; i < 9 * 256; ++i) b[i] &= 0xFE;
    b[8 * 256 + 100] = 0xFF;
    return b;
}

std::vector<SectorRead> read_track(const sim::FluxTrack& flux, int track, int density = -1)
{
    std::vector<uint8_t> raw = read_track_bytes(flux, 8192, density);
    std::vector<SectorRead> out;
    for (int s = 0; s < sim::d64_sectors(track); ++s) out.push_back(decode_sector(raw, track, s, ID));
    return out;
}

// Every error byte of the fixture turns into the fault the decoder reports with
// that very code; codes without a fault of their own read as good sectors.
TEST(D64Errors, EveryErrorByteGivesItsStatus)
{
    const std::vector<uint8_t> d64 = read_file(fixture("scan35err.d64"));
    ASSERT_EQ(d64.size(), 175531u);
    std::string error;
    auto surface = sim::load_disk_image(d64, error);
    ASSERT_TRUE(surface) << error;
    const auto reads = decode_surface(*surface, 35);
    std::set<uint8_t> seen;
    for (std::size_t k = 0; k < reads.size(); ++k) {
        const uint8_t code = d64[683 * 256 + k];
        seen.insert(code);
        const uint8_t status = reads[k].status;
        ASSERT_EQ(status, reported_as_is(code) ? code : korvath::SEC_OK) << "block " << k << " code " << int(code);
        const auto expect = block_of(d64, k);
        const auto differ = [&] {
            std::size_t n = 0;
            for (std::size_t i = 0; i < 256; ++i) n += expect[i] != reads[k].data[i];
            return n;
        };
        if (status == korvath::SEC_BAD_GCR) {  // the damaged byte reads as FF
            EXPECT_LE(differ(), 1u) << "block " << k;
        } else if (status != korvath::SEC_NO_HEADER && status != korvath::SEC_NO_SYNC) {
            EXPECT_EQ(differ(), 0u) << "block " << k;
        }
    }
    EXPECT_EQ(seen.size(), 15u);  // 1 to 15
}

// One fault among good sectors: only that sector is hit. A sector without its
// sync marks alone is a missing header to a reader (no sync is a whole-track
// status, see NoSyncTrack).
TEST(D64Errors, SingleSectorFaultLeavesItsNeighboursGood)
{
    const int track = 20;
    const std::vector<uint8_t> blocks = track_blocks(track);
    const struct {
        uint8_t code;
        uint8_t status;
        int sector;
    } cases[] = {
        {1, 1, 5},   {2, 2, 5}, {3, 2, 5},    {4, 4, 5}, {5, 5, 5}, {6, 6, 5},  {6, 6, 8},  {9, 9, 5},
        {11, 11, 5}, {2, 2, 0}, {11, 11, 18}, {0, 1, 5}, {7, 1, 5}, {12, 1, 5}, {15, 1, 5}, {0x55, 1, 5},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> errors(19, korvath::SEC_OK);
        errors[static_cast<std::size_t>(c.sector)] = c.code;
        const sim::EncodedTrack enc = sim::encode_track(track, blocks, DISK_ID, errors);
        EXPECT_EQ(enc.gcr.size(), 7142u);
        const auto reads = read_track(sim::flux_from_encoded(enc), track);
        for (int s = 0; s < 19; ++s) {
            const SectorRead& r = reads[static_cast<std::size_t>(s)];
            const bool hit = s == c.sector;
            EXPECT_EQ(r.status, hit ? c.status : korvath::SEC_OK) << "code " << int(c.code) << " sector " << s;
            const bool data_kept = !hit || c.status == 1 || c.status == 4 || c.status == 5 || c.status == 9 ||
                                   c.status == 11 || (c.status == 6 && s == 8);
            if (data_kept) {
                EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), blocks.begin() + s * 256))
                    << "code " << int(c.code) << " sector " << s;
            }
        }
    }
}

TEST(D64Errors, TrackWideNoSync)
{
    const std::vector<uint8_t> blocks = track_blocks(3);
    const sim::FluxTrack flux = sim::no_sync_track(3, blocks, DISK_ID);
    for (const SectorRead& r : read_track(flux, 3)) EXPECT_EQ(r.status, korvath::SEC_NO_SYNC);
    // The same from error bytes: every sector code 3.
    const std::vector<uint8_t> errors(21, korvath::SEC_NO_SYNC);
    EXPECT_EQ(sim::encode_track_gcr(3, blocks, DISK_ID, errors), sim::encode_track(3, blocks, DISK_ID, errors).gcr);
    EXPECT_EQ(sim::flux_from_encoded(sim::encode_track(3, blocks, DISK_ID, errors)).transitions, flux.transitions);
}

TEST(FaultTracks, KillerUnformattedAndGapOnlyTracksHaveNoSectors)
{
    const std::vector<uint8_t> raw_killer = read_track_bytes(sim::killer_track(3), 8192);
    EXPECT_EQ(std::count(raw_killer.begin(), raw_killer.end(), 0xFF), 8192);
    for (const sim::FluxTrack& t : {sim::killer_track(3), sim::unformatted_track(), sim::filled_track(0x55, 3)})
        for (const SectorRead& r : read_track(t, 1)) EXPECT_EQ(r.status, korvath::SEC_NO_SYNC);
    EXPECT_TRUE(sim::unformatted_track().transitions.empty());
    EXPECT_EQ(sim::killer_track(1).transitions.size(), 6666u * 8);
}

// A track written at another density reads at that rate, not at its zone's.
TEST(FaultTracks, TrackAtAnotherDensity)
{
    const std::vector<uint8_t> blocks31 = track_blocks(31);
    const sim::FluxTrack fast = sim::track_at_density(31, blocks31, DISK_ID, 3);
    EXPECT_EQ(fast.density, 3);
    for (const SectorRead& r : read_track(fast, 31)) EXPECT_EQ(r.status, korvath::SEC_OK);
    int bad_at_zone_rate = 0;
    for (const SectorRead& r : read_track(fast, 31, 0)) bad_at_zone_rate += r.status != korvath::SEC_OK;
    EXPECT_EQ(bad_at_zone_rate, 17);

    // 21 sectors do not fit one revolution at density 0: the last ones are cut.
    const std::vector<uint8_t> blocks1 = track_blocks(1);
    const sim::EncodedTrack enc = sim::encode_track(1, blocks1, DISK_ID, {}, 0);
    ASSERT_EQ(enc.gcr.size(), 6250u);
    const auto reads = read_track(sim::track_at_density(1, blocks1, DISK_ID, 0), 1);
    for (int s = 0; s < 21; ++s) {
        const bool whole = enc.sectors[static_cast<std::size_t>(s)].data.has_value();
        EXPECT_EQ(reads[static_cast<std::size_t>(s)].status == korvath::SEC_OK, whole) << "sector " << s;
    }
    EXPECT_TRUE(enc.sectors[16].data && !enc.sectors[17].data);  // 17 x 354 + 16 x 8 bytes fit 6250
}

TEST(FaultTracks, WeakRegions)
{
    const std::vector<uint8_t> blocks = track_blocks(20);
    std::vector<uint8_t> errors(19, korvath::SEC_OK);
    errors[4] = korvath::SEC_NO_SYNC;
    const sim::EncodedTrack enc = sim::encode_track(20, blocks, DISK_ID, errors);
    sim::FluxTrack flux = sim::flux_from_encoded(enc);
    EXPECT_FALSE(sim::add_weak_sector(flux, enc, 4));  // no data block behind a sync
    EXPECT_FALSE(sim::add_weak_sector(flux, enc, 19));
    ASSERT_TRUE(sim::add_weak_sector(flux, enc, 2));
    ASSERT_EQ(flux.weak.size(), 1u);
    // The region covers the 325 bytes of the data block and nothing of its sync.
    const double byte_ticks = 8.0 * sim::REVOLUTION_TICKS / (enc.gcr.size() * 8);
    EXPECT_NEAR(flux.weak[0].first, *enc.sectors[2].data * byte_ticks, 1);
    EXPECT_NEAR(flux.weak[0].second - flux.weak[0].first, 325 * byte_ticks, 1);

    sim::add_weak_region(flux, sim::REVOLUTION_TICKS - 100, 50);  // over the end of the revolution
    EXPECT_EQ(flux.weak.front(), (std::pair<uint32_t, uint32_t>{0, 50}));
    EXPECT_EQ(flux.weak.back(), (std::pair<uint32_t, uint32_t>{sim::REVOLUTION_TICKS - 100, sim::REVOLUTION_TICKS}));
}

TEST(GcrEncode, DecodesBackThroughTheProgramsTables)
{
    for (int v = 0; v < 256; ++v) {
        const uint8_t in[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 3),
                               0x0F};
        uint8_t gcr[5], out[4];
        sim::gcr_encode_group(in, gcr);
        convert_4bytes_from_GCR(gcr, out);
        ASSERT_TRUE(std::equal(in, in + 4, out)) << "value " << v;
    }
    const uint8_t header_start[4] = {0x08, 0x00, 0x00, 0x01};
    uint8_t gcr[5];
    sim::gcr_encode_group(header_start, gcr);
    EXPECT_EQ(std::vector<uint8_t>(gcr, gcr + 5), (std::vector<uint8_t>{0x52, 0x54, 0xA5, 0x29, 0x4B}));
}

}  // namespace
