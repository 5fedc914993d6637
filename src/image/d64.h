// D64 image output from the raw-track store.
#pragma once

#include <vector>

#include "common/raw_track_store.h"

namespace image {

// How writing an image ended.
enum class D64Status {
    written,
    cannot_create,        // the file could not be opened for writing
    no_directory,         // no header of track 18, sector 0: no disk ID to check against
    cannot_write_data,    // writing the blocks (or closing the file) failed
    cannot_write_errors,  // writing the error bytes failed
};

struct D64Result {
    D64Status status = D64Status::written;
    std::vector<int> decoded_tracks;  // tracks decoded from the store, in order
};

// Decodes every sector of tracks 1-35 (1-40 when a sector above track 35
// reads cleanly) from the store and writes the D64 image, followed by one
// status byte per block when a sector of tracks 1-35 is bad. The file is
// created first: when no disk ID is found it is left empty, when a write
// fails it is left as far as it got.
//
// start_track is the first halftrack decoded; tracks below it (or not reached
// from it) are not decoded: their blocks read like sectors of an empty slot
// (0x4B, then 0x01 bytes) with status SEC_NO_SYNC, every track keeping its
// usual place in the image. match_length: the cycle search's, as in gcr.
D64Result write_d64(const char* filename, korvath::RawTrackStore& store, int start_track, int match_length);

}  // namespace image
