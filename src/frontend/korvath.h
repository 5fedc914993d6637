// The program's top level after the command line: start-up sequence and the
// disk batch loop.
#pragma once

#include <optional>
#include <string>

#include "drivecode/session.h"
#include "frontend/run.h"
#include "frontend/xferscreen.h"

namespace frontend {

// Start-up sequence and the batch loop; returns the program's exit status.
// Once a drive was found the drive is handed back on every way out.
int run_startup(Run& run, unsigned char device, std::string prefix);

// The batch loop: proposes image names and copies disks until the user quits
// (or an image cannot be created); returns the exit status.
int disk2file(Run& run, drivecode::Session& drive, TransferScreen& screen, const std::string& prefix);

// Writes the image of the pass from the raw-track store and shows how it went
// in the status field. When the file cannot be created the batch ends: the
// result is then the program's exit status. both_sides: a D71 from the stores
// of both sides.
std::optional<int> save_image(Run& run, TransferScreen& screen, const std::string& name, bool both_sides = false);

}  // namespace frontend
