// The program's top level after the command line: start-up sequence and the
// disk batch loop.
#pragma once

#include <optional>
#include <string>

#include "drivecode/session.h"
#include "iec/bus.h"

// Start-up sequence and the batch loop; returns the program's exit status.
// Once a drive was found the drive is handed back on every way out.
int run_startup(iec::Bus& bus, unsigned char device, std::string prefix);

// The batch loop: proposes image names and copies disks until the user quits
// (or an image cannot be created); returns the exit status.
int disk2file(drivecode::Session& drive, const std::string& prefix);

// Builds the next image name from the prefix and advances the counters.
std::string build_image_name(const std::string& prefix);

// Writes the image of the pass from the raw-track store and shows how it went
// in the status field. When the file cannot be created the batch ends: the
// result is then the program's exit status.
std::optional<int> save_image(const std::string& name);

// Called around every disk pass (read and image) with the image name.
using DiskHook = void (*)(const std::string& image_name);
void set_disk_hooks(DiskHook before, DiskHook after);
