// Arbitrary bytes through the converter's path: G64 parsing, the raw-track
// store, the D64 builder; and the same bytes as one raw read
// through track extraction and sector checking.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/raw_track_store.h"
#include "common/types.h"
#include "gcr/gcr.h"
#include "image/d64.h"
#include "image/g64.h"
#include "image/track_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using korvath::RAW_TRACK_SIZE;
    using namespace gcr;
    static korvath::RawTrackStore store = [] {
        korvath::RawTrackStore s;
        s.allocate();
        return s;
    }();

    // The input as a raw read, exactly 8192 bytes (zero-padded).
    std::vector<unsigned char> raw(RAW_TRACK_SIZE, 0);
    std::memcpy(raw.data(), data, std::min<std::size_t>(size, RAW_TRACK_SIZE));
    std::vector<unsigned char> out(RAW_TRACK_SIZE);
    const int density = size ? data[0] & 3 : 3;
    const int len = extract_GCR_track(out.data(), raw.data(), capacity_min[density], capacity_max[density],
                                      korvath::GAP_MATCH_LENGTH);
    const unsigned char id[2] = {raw[1], raw[2]};
    if (len > 0) check_errors(out.data(), len, 2 + (raw[3] % 80), id);
    unsigned char disk_id[2] = {0, 0};
    extract_id(raw.data(), disk_id);
    extract_cosmetic_id(raw.data(), disk_id);

    image::G64Image g64;
    std::string error;
    if (!image::parse_g64(std::span<const uint8_t>(data, size), g64, error)) return 0;
    image::fill_track_store(g64, store);
    (void)image::build_d64(store, 2, korvath::GAP_MATCH_LENGTH);
    (void)image::build_g64(g64);
    return 0;
}
