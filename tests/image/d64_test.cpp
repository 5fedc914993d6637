// The D64 writer on raw-track stores built sector by sector.
#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>

#include "common/raw_track_store.h"
#include "gcr/gcr.h"
#include "gcr/track_builder.h"
#include "image/d64.h"

using namespace korvath;
using gcr::sector_map_1541;
using gcr::speed_map_1541;
using image::D64Status;
using testtrack::SectorSpec;

namespace {

using Change = std::function<void(SectorSpec&)>;

// Allocates on construction, so that build_store can copy into slot() straight away.
struct Store : RawTrackStore {
    Store() { allocate(); }
};

// Tracks 1..last, each sector of track t holding pattern(t, s), ID "2A";
// `change` may alter any sector before it is encoded.
Store build_store(int last, const Change& change = {})
{
    // Track lengths in bytes, indexed by speed zone: zone 3, the outermost tracks, is the longest.
    const int nominal[4] = {6250, 6666, 7142, 7692};
    Store store;
    for (int t = 1; t <= last; ++t) {
        testtrack::Track track;
        for (int s = 0; s < sector_map_1541[t]; ++s) {
            SectorSpec sector_spec;
            sector_spec.track = t;
            sector_spec.sector = s;
            sector_spec.id1 = '2';
            sector_spec.id2 = 'A';
            sector_spec.data = testtrack::pattern(t, s);
            // Runs after the defaults are set and before encoding, so it can override any of them.
            // Changing the sector number here leaves the data as it is, since the pattern was
            // already taken for the original place.
            if (change) change(sector_spec);
            track.sector(sector_spec);
        }
        // The speed map is indexed from 0 for track 1, while the sector map above takes the track
        // number itself.
        track.pad_to(std::size_t(nominal[speed_map_1541[t - 1]]));
        const auto read = testtrack::read_of(track.bytes, std::size_t(t) * 97);
        // Slots count halftracks, so track t goes to slot 2 * t and the odd slots get no data. The
        // copy checks no bounds: what read_of returns has to fit into a slot.
        std::copy(read.begin(), read.end(), store.slot(2 * t));
    }
    return store;
}

// Index of a sector's 256-byte block in the image: the sectors of all earlier tracks plus its own
// number. Track 20, sector 7 is 17 * 21 + 2 * 19 + 7 = 402.
int block_of(int track, int sector)
{
    int k = sector;
    for (int t = 1; t < track; ++t) k += sector_map_1541[t];
    return k;
}

class WriteD64 : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ =
            std::filesystem::temp_directory_path() / ("korvath-d64-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes the store from start_track on; returns the file's bytes.
    std::vector<uint8_t> write(Store& store, D64Status expected = D64Status::written)
    {
        const auto path = (dir_ / "out.d64").string();
        // Replacing is allowed because a test may call write() several times, with the same path
        // each time.
        last_ = image::write_d64(path.c_str(), store, start_track, GAP_MATCH_LENGTH, korvath::Existing::replace);
        EXPECT_EQ(last_.status, expected);
        std::ifstream in(path, std::ios::binary);
        if (expected != D64Status::written) return {};
        EXPECT_TRUE(in.good());
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes, last_.bytes);
        // The error map and the count of bad sectors on tracks 1-35 agree.
        if (bytes.size() == 683 * 257 || bytes.size() == 768 * 257) {
            // With an error map each block costs 257 bytes, 256 of data and one error byte. The
            // map follows after all the blocks, so it starts at 256 * blocks.
            const std::size_t blocks = bytes.size() / 257;
            // Only the first 683 error bytes are counted, even in a 768-block image, because the
            // result's count leaves out tracks 36-40.
            EXPECT_EQ(std::count_if(bytes.begin() + static_cast<std::ptrdiff_t>(256 * blocks),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(256 * blocks + 683),
                                    [](uint8_t e) { return e != SEC_OK; }),
                      last_.bad_sectors_1_35);
        } else {
            EXPECT_EQ(last_.bad_sectors_1_35, 0);
        }
        return bytes;
    }

    std::filesystem::path dir_;
    // In halftracks, so 2 is track 1. A test that wants another start sets it before calling
    // write().
    int start_track = 2;
    image::D64Result last_;
};

TEST_F(WriteD64, SizesAndErrorBytes)
{
    struct Case {
        const char* what;
        int tracks;
        int bad_track;  // 0: none
        int bad_sector;
        Change fault;
        std::size_t size;
        uint8_t error_byte;  // of the bad block, when error bytes are written
    };
    const Change checksum = [](SectorSpec& s) { s.data_csum_xor = 1; };
    const Change other_id = [](SectorSpec& s) { s.id1 = 'X'; };
    // Adding 40 gives a number that no sector of the track has, so the sector cannot be found
    // under its own.
    const Change no_header = [](SectorSpec& s) { s.sector += 40; };
    // 35 tracks make 683 blocks or 174848 bytes, 40 tracks 768 blocks or 196608. A bad sector on
    // tracks 1-35 adds one byte per block; one on track 38 adds nothing. A single readable sector
    // on track 37 is enough for the 40-track size.
    const Case cases[] = {
        {"clean 35 tracks", 35, 0, 0, {}, 174848, 0},
        {"data checksum on track 20", 35, 20, 7, checksum, 175531, SEC_DATA_CHKSUM},
        {"other disk ID on track 3", 35, 3, 0, other_id, 175531, SEC_ID_MISMATCH},
        {"clean 40 tracks", 40, 0, 0, {}, 196608, 0},
        {"40 tracks, bad sector on track 2", 40, 2, 4, checksum, 197376, SEC_DATA_CHKSUM},
        {"40 tracks, bad sector on track 38 only", 40, 38, 1, checksum, 196608, 0},
        {"track 37 with one readable sector", 37, 37, -1, no_header, 196608, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store store = build_store(c.tracks, [&](SectorSpec& s) {
            // A negative bad_sector stands for the whole track except sector 5. The clean cases
            // have bad_track 0, which matches no track, so their empty fault is not called;
            // calling it would throw.
            if (s.track == c.bad_track && (c.bad_sector < 0 ? s.sector != 5 : s.sector == c.bad_sector)) c.fault(s);
        });
        const auto d64 = write(store);
        // Fatal on a mismatch, because the comparisons below index the image by the expected size.
        ASSERT_EQ(d64.size(), c.size);
        const int blocks = c.size >= 196608 ? 768 : 683;
        for (int t = 1; t <= std::min(c.tracks, blocks == 768 ? 40 : 35); ++t)
            for (int s = 0; s < sector_map_1541[t]; ++s) {
                if (t == c.bad_track) continue;
                const auto want = testtrack::pattern(t, s);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), d64.begin() + 256 * block_of(t, s))) << t << "/" << s;
            }
        if (c.size % 256 != 0) {
            for (int k = 0; k < blocks; ++k) {
                const bool bad = c.bad_track && k == block_of(c.bad_track, c.bad_sector);
                ASSERT_EQ(d64[std::size_t(256 * blocks + k)], bad ? c.error_byte : SEC_OK) << k;
            }
        }
    }
}

TEST_F(WriteD64, DecodesEveryTrackFromTheStartTrack)
{
    // The tracks decoded are the cells the front end repaints.
    Store store = build_store(35);
    write(store);
    std::vector<int> tracks(40);
    std::iota(tracks.begin(), tracks.end(), 1);
    // The store has data for 35 tracks only, yet tracks 36-40 are expected too: empty slots are
    // decoded as well.
    EXPECT_EQ(last_.decoded_tracks, tracks);
}

TEST_F(WriteD64, NoDirectoryHeaderLeavesNoFile)
{
    Store store = build_store(35, [](SectorSpec& s) {
        // Header blocks carry the ID 0x08, so with 0x09 the header of track 18, sector 0 is not
        // recognized.
        if (s.track == 18 && s.sector == 0) s.header_block_id = 0x09;
    });
    write(store, D64Status::no_directory);
    EXPECT_TRUE(last_.decoded_tracks.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir_));  // neither the image nor a temporary
}

TEST_F(WriteD64, FailedWritesLeaveWhatWasThere)
{
    // A full disk at each step: the blocks, the error bytes, the sync. An
    // earlier image at the target stays as it was and no temporary is left.
    Store store = build_store(35, [](SectorSpec& s) {
        // The bad sector makes the writer append error bytes. In a clean image there would be no
        // second write to fail.
        if (s.track == 20 && s.sector == 7) s.data_csum_xor = 1;
    });
    const auto path = dir_ / "out.d64";
    const std::vector<uint8_t> earlier(1000, 0xA5);
    struct Case {
        const char* what;
        int failing_write;  // 1: the blocks, 2: the error bytes, 0: none (the sync fails)
        D64Status status;
    };
    const auto saved = korvath::detail::system_output_file_calls();
    for (const Case c :
         {Case{"blocks", 1, D64Status::cannot_write_data}, Case{"error bytes", 2, D64Status::cannot_write_errors},
          Case{"sync", 0, D64Status::cannot_write_data}}) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(earlier.data()), std::streamsize(earlier.size()));
        }
        // Static, so that the replacement for write can use it without a capture.
        static int writes_left;
        writes_left = c.failing_write;
        auto calls = saved;
        calls.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
            // Fails exactly the chosen call. With 2, the first call counts down to 1 and goes
            // through, the second reaches 0 and fails; later calls pass. Starting at 0, no write
            // fails and the sync is left to do so.
            if (writes_left > 0 && --writes_left == 0) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(fd, data, size);
        };
        calls.fsync = c.failing_write == 0 ? [](int) {
            errno = EIO;
            return -1;
        } : saved.fsync;
        // Held in an optional so that the override ends right after the one write_d64 call, before
        // the results are checked.
        std::optional<korvath::detail::OutputFileCallsOverride> fault(std::in_place, calls);
        const auto result = image::write_d64(path.c_str(), store, 2, GAP_MATCH_LENGTH, korvath::Existing::replace);
        fault.reset();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output.error, c.failing_write == 0 ? EIO : ENOSPC);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), earlier);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
    }
}

TEST_F(WriteD64, ExistingImageIsKeptUnlessReplacing)
{
    Store store = build_store(35);
    const auto path = (dir_ / "out.d64").string();
    {
        // The unnamed stream is closed at the end of the statement, so the 7 bytes of "earlier"
        // are in the file before write_d64 looks at it.
        std::ofstream(path) << "earlier";
    }
    const auto kept = image::write_d64(path.c_str(), store, 2, GAP_MATCH_LENGTH);
    EXPECT_EQ(kept.status, D64Status::cannot_create);
    EXPECT_EQ(kept.output.status, korvath::OutputStatus::exists);
    EXPECT_EQ(std::filesystem::file_size(path), 7u);
    EXPECT_EQ(write(store).size(), 174848u);
}

TEST_F(WriteD64, LaterStartTrackKeepsBlockPlaces)
{
    // Tracks below the start track are not decoded: their blocks read like an
    // empty slot's, marked "no sync"; the decoded tracks stay at their places.
    Store store = build_store(35);
    start_track = 2 * 18;
    const auto d64 = write(store);
    EXPECT_EQ(last_.decoded_tracks.front(), 18);
    // Tracks 1-17 hold 17 * 21 = 357 blocks, all marked bad, so the image carries an error map:
    // 683 * 257 bytes.
    ASSERT_EQ(d64.size(), 175531u);
    for (int t = 1; t <= 35; ++t)
        for (int s = 0; s < sector_map_1541[t]; ++s) {
            const auto block = d64.begin() + 256 * block_of(t, s);
            const uint8_t error = d64[std::size_t(256 * 683 + block_of(t, s))];
            if (t >= 18) {
                const auto want = testtrack::pattern(t, s);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), block)) << t << "/" << s;
                ASSERT_EQ(error, SEC_OK);
            } else {
                ASSERT_EQ(block[0], 0x4B);
                ASSERT_TRUE(std::all_of(block + 1, block + 256, [](uint8_t b) { return b == 0x01; }));
                ASSERT_EQ(error, SEC_NO_SYNC) << t << "/" << s;
            }
        }
}

TEST_F(WriteD64, UncreatableFileIsReportedBeforeAnyDecoding)
{
    // Tracks 1-18 include the directory track, so the missing parent directory is the only reason
    // to fail. The empty track list then shows that the output is tried first.
    Store store = build_store(18);
    const auto path = (dir_ / "missing" / "out.d64").string();
    const image::D64Result result = image::write_d64(path.c_str(), store, 2, GAP_MATCH_LENGTH);
    EXPECT_EQ(result.status, D64Status::cannot_create);
    EXPECT_TRUE(result.decoded_tracks.empty());
}

}  // namespace
