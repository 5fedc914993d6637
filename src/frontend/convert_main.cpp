// korvath-convert: a G64 image to a D64 image (a G71 to a D71) with error
// bytes, through the same decoding and image writers as a disk read by the drive.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/raw_track_store.h"
#include "common/read_file.h"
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

const char USAGE[] =
    "Usage: korvath-convert [--overwrite] IN.g64 OUT.d64\n"
    "       korvath-convert [--overwrite] IN.g71 OUT.d71\n"
    "\n"
    "Decodes every sector of a G64 disk image with korvath's own GCR decoder\n"
    "and writes a D64 image: 683 blocks (768 when tracks 36-40 hold readable\n"
    "sectors), followed by one error byte per block when a sector of tracks\n"
    "1-35 is bad. Each halftrack of the G64 is treated as one raw read of the\n"
    "drive: its bytes repeated to 8192. A G71 (both sides of a 1571 disk,\n"
    "known by its signature) gives a D71: 1366 blocks, side 1's tracks as\n"
    "36-70, then one error byte per block when a sector of either side is bad.\n"
    "\n"
    "OUT is written completely or not at all. An existing OUT is left alone\n"
    "unless --overwrite is given; OUT may never be IN.\n"
    "\n"
    "Exit codes: 0 written, 1 usage, 2 output cannot be written,\n"
    "3 input unreadable, malformed or without a directory header.\n";

}  // namespace

// Works in stages: read the file, parse it, lay its halftracks out as raw reads, then decode and
// write. A stage that fails ends the run with its exit code. OUT is not touched before the call of
// write_d71 or write_d64, so an earlier failure leaves an existing OUT as it was.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        // The flush brings out write errors that buffering would hide, so help text that could not
        // be written gives 2 instead of 0.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? EXIT_WRITTEN : EXIT_OUTPUT;
    }
    // The option is recognised only as the first of three arguments; three arguments that begin
    // with anything else get the usage text.
    const bool overwrite = argc == 4 && std::strcmp(argv[1], "--overwrite") == 0;
    if (argc != 3 && !overwrite) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    // Counted from the end, the paths are found with or without the option: argv[1] and argv[2],
    // or argv[2] and argv[3].
    const char* in_path = argv[argc - 2];
    const char* out_path = argv[argc - 1];

    std::vector<uint8_t> file;
    std::string error;
    if (!korvath::read_whole_file(in_path, korvath::MAX_IMAGE_FILE, file, error)) {
        std::fprintf(stderr, "korvath-convert: cannot read %s: %s\n", in_path, error.c_str());
        return EXIT_INPUT;
    }
    // The contents decide between G64 and G71, not the file name's extension.
    const bool double_sided = image::is_g71(file);
    image::G71Image g71;  // a G64 is side 0 alone
    // Both formats end up in the same structure. A G64 fills sides[0] only, and sides[1] must then
    // stay unused, which the later double_sided tests see to.
    if (!(double_sided ? image::parse_g71(file, g71, error) : image::parse_g64(file, g71.sides[0], error))) {
        std::fprintf(stderr, "korvath-convert: %s: %s\n", in_path, error.c_str());
        return EXIT_INPUT;
    }

    // A store takes 85 * 8192 = 696320 bytes, and its slots may be used only after allocate() has
    // succeeded. The second is allocated for a G71 alone.
    korvath::RawTrackStore stores[2];
    if (!stores[0].allocate() || (double_sided && !stores[1].allocate())) {
        std::fputs("korvath-convert: not enough memory\n", stderr);
        // Lack of memory has no exit code of its own and is reported as 2, since no output was
        // written.
        return EXIT_OUTPUT;
    }
    image::fill_track_store(g71.sides[0], stores[0]);
    if (double_sided) image::fill_track_store(g71.sides[1], stores[1]);

    const char* kind = double_sided ? "D71" : "D64";
    std::printf("Saving %s file...\n", kind);
    // Only start_track (halftrack 2, which is track 1) and gap_match_length (7 bytes) are used
    // from these.
    const korvath::Settings settings;  // the whole disk, as a pass with the defaults leaves it
    const korvath::Existing existing = overwrite ? korvath::Existing::replace : korvath::Existing::keep;
    // The two paths are not compared here; in_path goes to the writer together with the choice of
    // keeping or replacing OUT.
    const image::D64Result result = double_sided
                                        ? image::write_d71(out_path, stores[0], stores[1], settings.start_track,
                                                           settings.gap_match_length, existing, {in_path})
                                        : image::write_d64(out_path, stores[0], settings.start_track,
                                                           settings.gap_match_length, existing, {in_path});
    // Nothing is removed here: write_d64 leaves no file, or no new file, on failure.
    int status = EXIT_OUTPUT;
    // The status starts as an output failure, so only the cases that mean something else set it.
    switch (result.status) {
    case image::D64Status::written:
        std::printf("Successfully saved %s file.\n", kind);
        status = EXIT_WRITTEN;
        break;
    case image::D64Status::cannot_create:
        std::fprintf(stderr, "korvath-convert: Couldn't create output file %s. (%s)\n", out_path,
                     result.output.message().c_str());
        break;
    case image::D64Status::no_directory:
        std::fprintf(stderr, "korvath-convert: Cannot find directory sector. No image written. (%s)\n", in_path);
        // Found out only while writing, but the fault lies in the input's contents, hence 3 and
        // not 2.
        status = EXIT_INPUT;
        break;
    case image::D64Status::cannot_write_data:
        std::fprintf(stderr, "korvath-convert: Cannot write %s data. (%s: %s)\n", double_sided ? "d71" : "d64",
                     out_path, result.output.message().c_str());
        break;
    case image::D64Status::cannot_write_errors:
        std::fprintf(stderr, "korvath-convert: Cannot write sector data. (%s: %s)\n", out_path,
                     result.output.message().c_str());
        break;
    }
    // Messages on stdout may still be buffered, so their errors show only now. They turn a success
    // into 2 but do not hide an earlier failure's code; the finished image stays in place.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == EXIT_WRITTEN) status = EXIT_OUTPUT;
    return status;
}
