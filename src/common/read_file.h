// A whole small file, such as a disk image, read into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvath {

// No G64 comes near this: 255 entries of 8192-byte tracks with speed maps are
// under 3 MiB.
inline constexpr std::size_t MAX_IMAGE_FILE = 4u << 20;

// Reads the file at `path` into `out`. False when it cannot be opened or read
// (`reason`: the system's words, "Is a directory" for instance) or is larger
// than `max_bytes` ("larger than N bytes"); `out` is then empty.
bool read_whole_file(const std::string& path, std::size_t max_bytes, std::vector<uint8_t>& out, std::string& reason);

}  // namespace korvath
