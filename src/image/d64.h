// D64 image output from the raw-track store, and D71 output (a 1571's
// double-sided disk) from the stores of both sides.
#pragma once

#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/raw_track_store.h"

namespace image {

// How writing an image ended.
enum class D64Status {
    written,
    cannot_create,        // the file could not be opened for writing
    no_directory,         // no header of track 18, sector 0: no disk ID to check against
    cannot_write_data,    // writing the blocks (or syncing and renaming the file) failed
    cannot_write_errors,  // writing the error bytes failed
};

struct D64Result {
    D64Status status = D64Status::written;
    std::vector<int> decoded_tracks;   // tracks decoded from the store, in order
    std::vector<unsigned char> bytes;  // the image (build_d64), empty without a directory
    int bad_sectors_1_35 = 0;          // blocks of tracks 1-35 (of both sides in a D71) whose status is not SEC_OK
    korvath::OutputResult output;      // why the file was not written, when it was not
};

// Decodes every sector of tracks 1-35 (1-40 when a sector above track 35
// reads cleanly) from the store into a D64 image, followed by one status byte
// per block when a sector of tracks 1-35 is bad. Status written or
// no_directory; nothing is written anywhere.
D64Result build_d64(korvath::RawTrackStore& store, int start_track, int match_length);

// build_d64 into a file, complete or not at all: the target is checked (and
// its temporary made) first, so a file that cannot be created costs no
// decoding; without a directory nothing is left; a failed write leaves
// whatever was at the target before. `existing` and `inputs` as OutputFile.
//
// start_track is the first halftrack decoded; tracks below it (or not reached
// from it) are not decoded: their blocks read like sectors of an empty slot
// (0x4B, then 0x01 bytes) with status SEC_NO_SYNC, every track keeping its
// usual place in the image. match_length: the cycle search's, as in gcr.
D64Result write_d64(const char* filename, korvath::RawTrackStore& store, int start_track, int match_length,
                    korvath::Existing existing = korvath::Existing::keep, const std::vector<std::string>& inputs = {});

// A D71: side 0's tracks 1-35, then side 1's as tracks 36-70, each side
// decoded as build_d64 decodes tracks 1-35 (side 1's headers carry the track
// numbers 36-70), every header checked against the ID of side 0's directory
// header; 1,366 blocks, then one status byte per block when a sector of either
// side is bad. decoded_tracks counts side 1's tracks as 36-70.
D64Result build_d71(korvath::RawTrackStore& side0, korvath::RawTrackStore& side1, int start_track, int match_length);

// build_d71 into a file, as write_d64.
D64Result write_d71(const char* filename, korvath::RawTrackStore& side0, korvath::RawTrackStore& side1, int start_track,
                    int match_length, korvath::Existing existing = korvath::Existing::keep,
                    const std::vector<std::string>& inputs = {});

}  // namespace image
