// The program's top level after the command line: start-up sequence and the
// disk batch loop.
#pragma once

#include <string>

// Start-up sequence; returns only when no drive was found (the exit code, 0).
int run_startup(int fd, unsigned char device, std::string prefix);

// The batch loop: proposes image names and copies disks until the user quits.
[[noreturn]] void disk2file(int fd, const std::string& prefix);

// Builds the next image name from the prefix and advances the counters.
std::string build_image_name(const std::string& prefix);

// Called around every disk pass (read and image) with the image name.
using DiskHook = void (*)(const std::string& image_name);
void set_disk_hooks(DiskHook before, DiskHook after);
