/*
 * Reads a file in 64 KiB chunks, checks the size limit before each append, and hands back an empty
 * buffer on failure.
 */
#include "common/read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/file.h"

namespace korvath {

bool read_whole_file(const std::string& path, std::size_t max_bytes, std::vector<uint8_t>& out, std::string& reason)
{
    out.clear();
    // Cleared so that an old error is not reported; zero after a failure selects the fallback
    // text.
    errno = 0;
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        reason = errno ? std::strerror(errno) : "cannot be opened";
        return false;
    }
    uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        // Written as a subtraction so it cannot overflow: out never exceeds max_bytes. Exactly
        // max_bytes still passes.
        if (n > max_bytes - out.size()) {
            out.clear();
            reason = "larger than " + std::to_string(max_bytes) + " bytes";
            return false;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    if (std::ferror(f.get())) {
        out.clear();
        reason = errno ? std::strerror(errno) : "read error";
        return false;
    }
    return true;
}

}  // namespace korvath
