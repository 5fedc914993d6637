// Writing an image back onto the disk in the drive: the confirmation, the write
// pass on the transfer screen, and its summary.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "drivecode/session.h"
#include "frontend/xferscreen.h"
#include "reading/write_pass.h"

namespace frontend {

struct Run;

// An image to write, loaded and planned before the drive is touched.
struct WriteJob {
    std::string path;
    std::vector<reading::TrackPlan> plans;
    gcr::DiskId id;
    bool ask = true;            // the one-key confirmation (--yes skips it)
    bool double_sided = false;  // a D71: both sides of a 1571's disk (the drive must be a 1571)
    // Halftracks of the G64 left unwritten: their speed zones change within the
    // track, and the drive writes a track at one bit rate.
    std::vector<int> mixed_zones;

    int last_track() const
    {
        const int planned = plans.empty() ? 0 : plans.back().halftrack;
        return std::max(planned, mixed_zones.empty() ? 0 : mixed_zones.back()) / 2;
    }
};

// Loads and plans IMAGE; nullopt with a one-line reason when it is missing or
// not an image this mode writes.
std::optional<WriteJob> load_write_job(const std::string& path, std::string& error);

// Asks, checks the write-protect tab and writes the job's tracks; the exit
// status: 0 only when every track was written and verified.
int write_image(Run& run, drivecode::Session& drive, TransferScreen& screen, const WriteJob& job);

}  // namespace frontend
