// korvath-convert: a G64 image to a D64 image with error bytes, through the
// same decoding and image writer as a disk read by the drive.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/file.h"
#include "common/raw_track_store.h"
#include "common/settings.h"
#include "image/d64.h"
#include "image/g64.h"
#include "image/track_store.h"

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

// What the converter shows on standard output, as lines: the progress bar's
// cells one per line, then the result. A message starts a new line unless the
// current one is empty.
class ProgressLines {
public:
    void begin_line()
    {
        if (!line_empty_) text("\n");
    }
    void text(std::string_view t)
    {
        if (t.empty()) return;
        std::fwrite(t.data(), 1, t.size(), stdout);
        std::fflush(stdout);
        line_empty_ = t.back() == '\n';
    }

private:
    bool line_empty_ = true;
};

bool read_input(const char* path, std::vector<uint8_t>& out, std::string& error)
{
    korvath::File f(std::fopen(path, "rb"));
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    out.clear();
    uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        out.insert(out.end(), chunk, chunk + n);
        if (out.size() > MAX_INPUT_SIZE) {
            error = "too large for a G64 image";
            return false;
        }
    }
    const bool failed = std::ferror(f.get());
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

    korvath::RawTrackStore store;
    if (!store.allocate()) {
        std::fputs("korvath-convert: not enough memory\n", stderr);
        return EXIT_OUTPUT;
    }
    image::fill_track_store(g64, store);

    ProgressLines lines;
    lines.text("Saving D64 file...");
    const korvath::Settings settings;  // the whole disk, as a pass with the defaults leaves it
    const image::D64Result result = image::write_d64(out_path, store, settings.start_track, settings.gap_match_length);
    for (std::size_t i = 0; i < result.decoded_tracks.size(); ++i) {
        lines.begin_line();
        lines.text("*");
        lines.begin_line();
    }
    lines.begin_line();
    switch (result.status) {
    case image::D64Status::written:
        lines.text("Successfully saved D64 file.\n");
        return EXIT_WRITTEN;
    case image::D64Status::cannot_create:
        lines.text("Couldn't create output file " + std::string(out_path) + ".");
        return EXIT_OUTPUT;  // nothing was created, so nothing is removed
    case image::D64Status::no_directory:
        lines.text("Cannot find directory sector.\n\n");
        std::remove(out_path);  // no empty image is left behind
        return EXIT_INPUT;
    case image::D64Status::cannot_write_data:
        lines.text("Cannot write d64 data.\n\n");
        break;
    case image::D64Status::cannot_write_errors:
        lines.text("Cannot write sector data.\n\n");
        break;
    }
    std::remove(out_path);  // no half-written image is left behind
    return EXIT_OUTPUT;
}
