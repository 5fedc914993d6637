/*
 * Parses the command line into run.settings and a CommandLine, and holds the texts of the help and
 * the usage. Long options are checked in a first pass before the screen is cleared; a second pass
 * then stores them as name and value and applies the single-letter options. Range checks come
 * last, on the final settings. Errors and help leave by throwing ProgramExit with the status, so a
 * caller that gets a CommandLine back has settings within range. What a long option's value means
 * is left to the caller.
 */
#include "frontend/options.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/program_exit.h"
#include "frontend/run.h"
#include "platform/console.h"

namespace frontend {
namespace {

// Exit statuses of the command line.
constexpr int EXIT_HELP = 0;
// Also covers unknown long options, values given to options that take none, and numbers out of
// range.
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_NO_MEMORY = 4;  // as an internal error: nothing could be done

// The one list of known long options: a name missing here is refused. The syntax text is more than
// help: check_long_options takes a '=' or '[' in it as the sign that the option accepts a value,
// so keep those characters out of the syntax of a plain flag. The help prints the entries in this
// order.
constexpr LongOptionInfo LONG_OPTIONS[] = {
    {"help", "--help", "show this text and exit"},
    {"sim", "--sim[=IMAGE]", "simulated drive; IMAGE .g64/.d64/.g71/.d71, else the demo disk"},
    {"sim-drive", "--sim-drive=1541|1571", "model of the simulated drive"},
    {"sim-cable", "--sim-cable=xe|xa|xm|none", "serial cable of the simulation (none: wired like no known type)"},
    {"sim-ports", "--sim-ports=N", "number of simulated parallel ports, 1-3"},
    {"sim-port", "--sim-port=K", "index of the simulated port the drive is on, from 0"},
    {"sim-device", "--sim-device=N", "bus address of the simulated drive, 8-11 (default 8)"},
    {"sim-par-port", "--sim-par-port=K", "the parallel cable on simulated port K instead"},
    {"sim-ecp", "--sim-ecp[=MODE]", "the simulated ports are ECP ports, ECR in MODE 0-7 (default 0)"},
    {"sim-rpm", "--sim-rpm=R", "motor speed of the simulated drive (default 300)"},
    {"sim-jitter", "--sim-jitter=NS", "flux timing jitter of the simulated drive, in ns (default 100)"},
    {"sim-wow", "--sim-wow=PERCENT", "speed wobble of the simulated drive, peak percent (default 0.5)"},
    {"sim-ideal", "--sim-ideal", "a perfect simulated drive: no jitter, wobble, noise, mechanical or firmware delays"},
    {"sim-no-drive", "--sim-no-drive", "no drive on any simulated port"},
    {"sim-stuck-data", "--sim-stuck-data=N[@SECONDS]", "parallel data line N is stuck low (from that virtual time on)"},
    {"sim-noisy-data", "--sim-noisy-data[=RATE]", "bit flips in that fraction of data-register reads"},
    {"sim-seed", "--sim-seed=N", "seed of the simulation's noise, jitter and timing"},
    {"sim-remove-disk", "--sim-remove-disk=SECONDS", "the disk is taken out at that virtual time"},
    {"sim-hang", "--sim-hang=SECONDS", "the drive stops answering at that virtual time (dead on the bus)"},
    {"sim-weak", "--sim-weak=TRACK", "weak bits on that track (may be repeated)"},
    {"sim-port-stalls", "--sim-port-stalls=RATE[:US]",
     "the simulated PC stalls RATE times a second, US microseconds each (default 300)"},
    {"sim-protect", "--sim-protect", "the simulated disk is write-protected"},
    {"sim-save", "--sim-save=FILE.g64|.g71", "save the simulated disk's surface at exit (a G71 when double-sided)"},
    {"lpt", "--lpt=ADDR[:REGION][,...]",
     "hardware port table: base addresses (REGION: a PCI card's second I/O region)"},
    {"ppdev", "--ppdev[=DEVICE[,...]]", "ports through the kernel's ppdev driver (default: every /dev/parportN)"},
    {"screen-dump", "--screen-dump=FILE", "write the final transfer screen to FILE at exit"},
    {"fast", "--fast", "fast disk pass: a track reads once at its zone's density unless it is not clean"},
    {"d71", "--d71", "both sides of a 1571's disk into NAME.d71 (a single-sided one: NAME.d64)"},
    {"g64", "--g64", "also write NAME.g64 beside each image (NAME.g71 with --d71)"},
    {"report", "--report", "also write NAME.json beside each image"},
    {"overwrite", "--overwrite", "replace existing images and the files beside them"},
    {"write", "--write=IMAGE", "write the D64, G64 or D71 IMAGE onto the disk in the drive, verified (no fileprefix)"},
    {"yes", "--yes", "with --write: write without asking first"},
};

// Highest track the store and the geometry tables hold.
constexpr int MAX_TRACK = 42;

// Exact match only, no abbreviations; null for an unknown name. The pointer is into the constant
// table and stays valid.
const LongOptionInfo* find_long_option(std::string_view name)
{
    for (const auto& info : LONG_OPTIONS)
        if (name == info.name) return &info;
    return nullptr;
}

// "--name=value" -> name, value.
std::pair<std::string, std::optional<std::string>> split_long_option(const char* arg)
{
    // Skips the two dashes; callers have checked with is_long_option that they are there.
    std::string_view body(arg + 2);
    auto eq = body.find('=');
    // No '=' gives an empty optional, while "--write=" gives an empty string, so the two can be
    // told apart. Only the first '=' splits: "--write=a=b.d64" has the value "a=b.d64".
    if (eq == std::string_view::npos) return {std::string(body), std::nullopt};
    return {std::string(body.substr(0, eq)), std::string(body.substr(eq + 1))};
}

// The tests run left to right and stop at the string's end, so "-" is not read past its
// terminator. A bare "--" is no long option; read_command_line sees it as the unknown letter '-'
// and ignores it.
bool is_long_option(const char* arg) { return arg[0] == '-' && arg[1] == '-' && arg[2] != '\0'; }

// Decimal as the C library's atoi reads it (blanks, sign, digits; none gives
// 0), but saturating instead of overflowing.
int parse_number(const char* s)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        // The clamp is applied after each digit, so v stays at or below INT_MAX before the next
        // multiplication and cannot overflow long long. For "3000000000" the tenth digit makes
        // 3000000000, which is cut to 2147483647; further digits only hit the limit again.
        v = v * 10 + (*s - '0');
        if (v > INT_MAX) v = INT_MAX;  // keeps n - 1 and -n in range too
    }
    return static_cast<int>(negative ? -v : v);
}

// Long options are ours: --help and unknown names are settled before anything
// is drawn, so that the help and the error reach a plain stdout and stderr.
void check_long_options(int argc, char** argv)
{
    // Stops at the first argument without a leading '-', as the loop in read_command_line does.
    // The two must stop alike, or options would be stored unchecked.
    for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
        if (!is_long_option(argv[i])) continue;
        auto [name, value] = split_long_option(argv[i]);
        if (!find_long_option(name)) {
            std::fprintf(stderr, "korvath: unknown option --%s (see korvath --help)\n", name.c_str());
            throw korvath::ProgramExit{EXIT_USAGE};
        }
        // The lookup cannot give null here, since an unknown name has thrown above. Only a surplus
        // value is refused: "--fast=1" fails, but "--lpt" without its list passes and is left to
        // the caller.
        if (value && std::strpbrk(find_long_option(name)->syntax, "=[") == nullptr) {
            std::fprintf(stderr, "korvath: --%s takes no value\n", name.c_str());
            throw korvath::ProgramExit{EXIT_USAGE};
        }
        // Arguments are settled from left to right: an unknown option before --help ends in the
        // error, one after it is never reached.
        if (name == "help") {
            std::string text = help_text();
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            throw korvath::ProgramExit{EXIT_HELP};
        }
    }
}

// Flushes the screen output first, so the echoed settings appear before the error.
[[noreturn]] void refuse(const char* message)
{
    out_flush();
    std::fprintf(stderr, "korvath: %s\n", message);
    throw korvath::ProgramExit{EXIT_USAGE};
}

// The track options are stored without a range check; refuse what would lead
// the disk pass or the image writer outside the store and the tables.
void check_ranges(const korvath::Settings& settings)
{
    // Both values are doubled track numbers, so 2 to 84 stands for tracks 1 to 42. -S0 stores 0
    // and is refused.
    const int start_track = settings.start_track, end_track = settings.end_track;
    char message[96];
    if (start_track < 2 || start_track > 2 * MAX_TRACK) refuse("start track must be between 1 and 42");
    if (end_track < 2 || end_track > 2 * MAX_TRACK) refuse("end track must be between 1 and 42");
    if (start_track > end_track) {
        // Halved back to track numbers for the user. Both are within 1-42 by now, so the text fits
        // the buffer.
        std::snprintf(message, sizeof message, "start track %d is after end track %d", start_track / 2, end_track / 2);
        refuse(message);
    }
    if (settings.error_retries < 0) refuse("read retries must be 0 or more");
    // The counter is stored one below the first number: -c0 gives -1, which is allowed, and -c-1
    // gives -2, which is refused.
    if (settings.disk_counter < -1) refuse("the disk counter must be 0 or more");
}

// Throws when the memory is not there, so code after the call can count on an allocated store.
void allocate_track_store(korvath::RawTrackStore& store)
{
    if (!store.allocate()) {
        out_printf("could not allocate memory for buffers.\n");
        out_flush();
        throw korvath::ProgramExit{EXIT_NO_MEMORY};
    }
}

}  // namespace

// True with or without a value; needed beside value(), whose empty result can mean either "not
// given" or "given without a value".
bool CommandLine::has(std::string_view name) const
{
    for (const auto& [n, v] : long_options)
        if (n == name) return true;
    return false;
}

std::optional<std::string> CommandLine::value(std::string_view name) const
{
    std::optional<std::string> found;
    // No early return: the last occurrence wins, even if it has no value. "--lpt=0x378 --lpt"
    // therefore gives an empty result.
    for (const auto& [n, v] : long_options)
        if (n == name) found = v;
    return found;
}

// The span points at the constant table, so it may be kept for the whole run.
std::span<const LongOptionInfo> long_option_table() { return LONG_OPTIONS; }

// Does not return: it always throws. read_command_line relies on this where it calls usage() and
// goes on without a return or break.
void usage()
{
    out_flush();
    std::fputs(
        "usage: korvath [options] <fileprefix>\n"
        "\n"
        " -D[n]: Use drive #[n]\n"
        " -e[n]: Error retry count. [n] times\n"
        " -S[n]: Override starting track\n"
        " -E[n]: Override ending track\n"
        " -t: Extended parallel port tests\n"
        " -a:    Disk name creation - Use AB-name convention.\n"
        " -c[n]: Disk name creation - Counter start.\n"
        "\n"
        "Fileprefix can only be 3 chars due to DOS 8.3 naming convention\n"
        "\n",
        stderr);
    throw korvath::ProgramExit{EXIT_USAGE};
}

std::string help_text()
{
    std::string text =
        "usage: korvath [options] <fileprefix>\n"
        "       korvath [options] --write=IMAGE\n"
        "\n"
        "Copies Commodore 1541/1571 disks into numbered D64 images <fileprefix>NNNN.d64.\n"
        "A number follows its option letter directly (-S5, not -S 5).\n"
        "\n"
        " -D[n]     Use drive #[n] (default 8)\n"
        " -e[n]     Error retry count: [n] read attempts per track (default 10)\n"
        " -S[n]     Override starting track, 1-42 (default 1); also -B[n]\n"
        " -E[n]     Override ending track, 1-42 (default 35); also -l[n]\n"
        " -t        Extended parallel port tests\n"
        " -a        Disk name creation - Use AB-name convention\n"
        " -c[n]     Disk name creation - Counter start\n"
        " -h        Short usage text\n"
        "\n";
    // The first pass finds the longest syntax text, the second pads each entry to it plus two
    // blanks. The longest now has 28 characters, so "--help" with its 6 is followed by 24 blanks
    // and the help texts line up.
    std::size_t width = 0;
    for (const auto& info : LONG_OPTIONS) width = std::max(width, std::strlen(info.syntax));
    for (const auto& info : LONG_OPTIONS) {
        text += ' ';
        text += info.syntax;
        text.append(width - std::strlen(info.syntax) + 2, ' ');
        text += info.help;
        text += '\n';
    }
    text += "\nFileprefix can only be 3 chars due to DOS 8.3 naming convention\n";
    return text;
}

// Returns only when the line is usable and the track store is allocated; otherwise ProgramExit is
// thrown. Each short option is echoed as it is applied, and a later one overrides an earlier one
// of the same kind.
CommandLine read_command_line(int argc, char** argv, Run& run)
{
    check_long_options(argc, argv);

    clrscr();
    out_printf("\nkorvath - Commodore 1541/1571 disk image nibbler\n");
    // __DATE__ is "Mmm dd yyyy" with the day padded by a blank.
    out_printf("Version %s (Built %s %s)\n\n", KORVATH_VERSION, __DATE__, __TIME__);

    allocate_track_store(run.store);
    // Everything set in run.settings before this call is dropped.
    run.settings = korvath::Settings{};
    korvath::Settings& settings = run.settings;

    CommandLine cl;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char* arg = argv[i];
        if (is_long_option(arg)) {
            // Repeated options are all kept in order, which one that may be given several times,
            // such as --sim-weak, depends on.
            cl.long_options.push_back(split_long_option(arg));
            continue;
        }
        char letter = arg[1];
        const char* number = arg + 2;
        // The test for '\0' is needed for a lone "-": strchr counts the terminator as part of the
        // string and would find it.
        bool takes_number = letter != '\0' && std::strchr("SBElDec", letter) != nullptr;
        // A number has to follow its letter directly, so "-S 5" ends here. "-Sx" passes, reads as
        // 0 and is refused by check_ranges.
        if (takes_number && *number == '\0') usage();
        int n = takes_number ? parse_number(number) : 0;
        // Tracks are kept as 8-bit halftracks: (2n) & 0xFF, echoed as n & 0x7F.
        int halftrack = static_cast<int>((2u * static_cast<unsigned>(n)) & 0xFFu);
        switch (letter) {
        case 'S':
        case 'B':
            // -S5 stores 10 and echoes 5. A large number wraps the same way in both: -S129 stores
            // 2 and echoes 1, so the echo is half of what is stored.
            settings.start_track = halftrack;
            out_printf("* Start track set to %d\n", n & 0x7F);
            break;
        case 'E':
        case 'l':
            settings.end_track = halftrack;
            out_printf("* End track set to %d\n", n & 0x7F);
            break;
        case 'D':
            // Keeps the low 8 bits, as a device is passed on as an unsigned char: -D264 selects 8.
            cl.device = n & 0xFF;
            out_printf("* Use Device %d\n", cl.device);
            break;
        case 'e':
            settings.error_retries = n;
            out_printf("* Read retries set to %d\n", n);
            break;
        case 'c':
            // build_image_name adds 1 before it uses the counter, so -c5 stores 4 and the first
            // number tried is 5. The subtraction cannot overflow, as parse_number never goes below
            // -INT_MAX.
            settings.disk_counter = n - 1;
            out_printf("* Disk name creation : Counter set to %d.\n", n);
            break;
        case 'a':
            settings.ab_naming = true;
            out_printf("* Disk name creation : AB-naming mode is ON.\n");
            break;
        case 't':
            settings.extended_parallel_test = true;
            out_printf("* Extended parallel port testing\n");
            break;
        case 'h':
            usage();
        default:
            break;  // unknown letters are ignored
        }
    }
    out_printf("\n");

    // i is now at the first argument that is no option. With --write the image is named by the
    // option, so a prefix may be missing.
    if (i >= argc && !cl.has("write")) usage();
    // "games" becomes "gam". Three characters, four digits and the "a" or "b" fill the eight of a
    // DOS name. Arguments after the prefix are not looked at.
    if (i < argc) cl.prefix = std::string(argv[i]).substr(0, 3);
    // Checked after the loop because start and end depend on each other: "-S38 -E40" must pass
    // although 38 lies beyond the default end track of 35.
    check_ranges(settings);
    return cl;
}

}  // namespace frontend
