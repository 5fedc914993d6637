// The program's top level after the command line: start-up sequence and the
// disk batch loop.
#pragma once

#include <optional>
#include <string>

// Start-up sequence; returns only when no drive was found (the exit code, 0).
int run_startup(int fd, unsigned char device, std::string prefix);

// The batch loop: proposes image names and copies disks until the user quits.
[[noreturn]] void disk2file(int fd, const std::string& prefix);

// Builds the next image name from the prefix and advances the counters.
std::string build_image_name(const std::string& prefix);

// Writes the image of the pass from the raw-track store and shows how it went
// in the status field. When the file cannot be created the batch ends: the
// result is then the program's exit status.
std::optional<int> save_image(const std::string& name);

// Called around every disk pass (read and image) with the image name.
using DiskHook = void (*)(const std::string& image_name);
void set_disk_hooks(DiskHook before, DiskHook after);
