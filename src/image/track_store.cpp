/*
 * Tiles each halftrack's bytes over its fixed-size slot, so that reading past the track's end
 * meets its start again.
 */
#include "image/track_store.h"

#include <algorithm>
#include <cstring>

namespace image {

void fill_track_store(const G64Image& g64, korvath::RawTrackStore& store)
{
    using korvath::RAW_TRACK_SIZE;
    for (int h = 0; h < korvath::HALFTRACK_SLOTS; ++h) {
        unsigned char* slot = store.slot(h);
        const auto& data = g64.tracks[std::size_t(h)].data;
        // Empty tracks must leave here, because the copy loop would never advance by a size of 0.
        if (data.empty()) {
            std::memset(slot, 0, RAW_TRACK_SIZE);
            continue;
        }
        // 7,000 bytes give one full copy, then 1,192 bytes of a second.
        for (std::size_t at = 0; at < std::size_t(RAW_TRACK_SIZE); at += data.size())
            std::memcpy(slot + at, data.data(), std::min(data.size(), RAW_TRACK_SIZE - at));
    }
}

}  // namespace image
