// The raw-track store filled from a G64 image, as a disk pass leaves it.
#pragma once

#include "common/raw_track_store.h"
#include "image/g64.h"

namespace image {

// Slot h of the (allocated) store receives the G64 track of halftrack h
// repeated from its first byte up to RAW_TRACK_SIZE bytes, as a read that
// starts at the track's first byte would; slots without a track are zeroed.
void fill_track_store(const G64Image& g64, korvath::RawTrackStore& store);

}  // namespace image
