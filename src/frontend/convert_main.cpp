// korvath-convert: a G64 image to a D64 image with error bytes, through the
// same decoding and image writer as a disk read by the drive.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/types.h"
#include "frontend/settings.h"
#include "gcr/gcr.h"
#include "image/d64.h"
#include "image/g64.h"
#include "image/track_store.h"
#include "platform/console.h"

namespace {

// Exit codes.
constexpr int EXIT_WRITTEN = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_OUTPUT = 2;
constexpr int EXIT_INPUT = 3;

// No G64 comes near this: 255 entries of 8192-byte tracks with speed maps are
// under 3 MiB.
constexpr std::size_t MAX_INPUT_SIZE = 16u << 20;

const char USAGE[] =
    "Usage: korvath-convert IN.g64 OUT.d64\n"
    "\n"
    "Decodes every sector of a G64 disk image with korvath's own GCR decoder\n"
    "and writes a D64 image: 683 blocks (768 when tracks 36-40 hold readable\n"
    "sectors), followed by one error byte per block when a sector of tracks\n"
    "1-35 is bad. Each halftrack of the G64 is treated as one raw read of the\n"
    "drive: its bytes repeated to 8192.\n"
    "\n"
    "Exit codes: 0 written, 1 usage, 2 output cannot be written,\n"
    "3 input unreadable, malformed or without a directory header.\n";

bool read_input(const char* path, std::vector<uint8_t>& out, std::string& error)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    out.clear();
    uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        out.insert(out.end(), chunk, chunk + n);
        if (out.size() > MAX_INPUT_SIZE) {
            std::fclose(f);
            error = "too large for a G64 image";
            return false;
        }
    }
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) error = "read error";
    return !failed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return EXIT_WRITTEN;
    }
    if (argc != 3) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const char* in_path = argv[1];
    const char* out_path = argv[2];

    std::vector<uint8_t> file;
    std::string error;
    if (!read_input(in_path, file, error)) {
        std::fprintf(stderr, "korvath-convert: cannot read %s: %s\n", in_path, error.c_str());
        return EXIT_INPUT;
    }
    image::G64Image g64;
    if (!image::parse_g64(file, g64, error)) {
        std::fprintf(stderr, "korvath-convert: %s: %s\n", in_path, error.c_str());
        return EXIT_INPUT;
    }

    platform::install_console(platform::make_plain_console());
    reset_settings();
    std::vector<unsigned char> store(std::size_t(korvath::HALFTRACK_SLOTS) * korvath::RAW_TRACK_SIZE);
    track_buffer = store.data();
    image::fill_track_store(g64, store.data());

    unsigned char id[2];
    const bool has_directory = extract_id(store.data() + 36 * korvath::RAW_TRACK_SIZE, id);
    const int written = write_d64(out_path, store.data());
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (!written) {
        std::remove(out_path);  // no half-written or empty image is left behind
        return has_directory ? EXIT_OUTPUT : EXIT_INPUT;
    }
    return EXIT_WRITTEN;
}
