// One run of the program and everything it owns.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/raw_track_store.h"
#include "common/settings.h"
#include "frontend/image_names.h"
#include "frontend/preservation.h"
#include "frontend/write_mode.h"
#include "iec/bus.h"
#include "reading/fast_pass.h"
#include "reading/read.h"

namespace frontend {

struct PassTime {
    std::string image_name;
    double seconds;      // drive time
    bool ended = false;  // the run ended inside the pass: no image
};

struct Run {
    korvath::Settings settings;          // defaults, then the command line's options
    iec::Bus bus;                        // the connection to the drive
    korvath::RawTrackStore store;        // the raw reads of the disk in the drive
    korvath::RawTrackStore store_side1;  // with --d71: the raw reads of its side 1 (allocated then only)
    reading::DiskIdentity disk;          // its name and ID, as the last pass found them
    ImageNamer names;                    // the image names of the batch
    PassRecords records;                 // what the last pass did per halftrack
    PassRecords records_side1;           // the same for side 1 of a double-sided pass
    reading::FastPass fast_pass;         // with --fast: the disk pass, which knows where it left the head
    std::optional<int> image_errors;     // sectors the last image marks bad on tracks 1-35, if it was saved
    PreservationOptions outputs;         // the files beside each image
    bool failures_to_stderr = false;     // standard output is no terminal: failures go to stderr too
    std::optional<WriteJob> write_job;   // --write: an image to put onto the disk instead
    bool screen_shown = false;           // the transfer screen is up: later lines go below it

    // The drive's clock in seconds, where the machine keeps one (the
    // simulation); each pass's drive time is kept in pass_times.
    std::function<std::optional<double>()> drive_seconds = [] { return std::optional<double>(); };
    std::vector<PassTime> pass_times;

    // The pass's view of the run, reporting to `progress`.
    reading::Reader reader(reading::Progress& progress) { return {bus, settings, store, disk, progress}; }
    // The pass's view of side 1 of a double-sided disk.
    reading::Reader reader_side1(reading::Progress& progress)
    {
        return {bus, settings, store_side1, disk, progress, 1};
    }
};

}  // namespace frontend
