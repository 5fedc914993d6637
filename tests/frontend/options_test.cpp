/*
 * Checks how the command line is turned into settings, a drive number, a file prefix and long
 * options, and what is printed on the way. Command lines that are accepted are read in this
 * process, and their echoes are taken from a memory console. Those that may end the program are
 * read in a forked child, whose exit status and two output streams are collected. One Run serves
 * all readings in the process, so each reading also has to reset what the one before left.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "common/types.h"
#include "frontend/options.h"
#include "frontend/run.h"
#include "platform/console.h"

namespace {

// Builds the argc and argv of a program start: the program name first and a null pointer last. The
// pointers lead into `strings`, so they are taken after the insertion and `strings` must not
// change afterwards.
struct Args {
    explicit Args(std::vector<std::string> a) : strings(std::move(a))
    {
        strings.insert(strings.begin(), "korvath");
        for (auto& s : strings) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> strings;
    std::vector<char*> ptrs;
};

using frontend::CommandLine;
using frontend::LongOptionInfo;

// One run for every command line read in this process, as a second reading
// of the command line in the same run would find it.
frontend::Run& the_run()
{
    static frontend::Run run;
    return run;
}
const korvath::Settings& settings() { return the_run().settings; }

CommandLine run(std::vector<std::string> args)
{
    // A new screen each time, so that echoes() finds the output at fixed rows.
    platform::install_console(platform::make_memory_console(false));
    Args a(std::move(args));
    return frontend::read_command_line(a.argc(), a.argv(), the_run());
}

// Lines printed after the banner (rows 5 on, up to the first empty row).
std::vector<std::string> echoes()
{
    // Only valid right after run(): it reads the installed console, where the banner takes the
    // four rows above.
    std::vector<std::string> lines;
    for (int r = 5; r <= platform::SCREEN_ROWS; ++r) {
        std::string t = platform::console().screen().row_text(r);
        if (t.empty()) break;
        lines.push_back(t);
    }
    return lines;
}

// 'A' upper-case letter, 'a' lower-case, '9' digit, '_' blank or digit 1-3;
// anything else stands for itself.
bool matches_shape(const std::string& text, const std::string& shape)
{
    // With equal lengths, each character is checked against its own place in the shape. The fixed
    // words of a shape must not contain A, a, 9 or _, since those stand for classes.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool ok = false;
        switch (shape[i]) {
        case 'A':
            ok = c >= 'A' && c <= 'Z';
            break;
        case 'a':
            ok = c >= 'a' && c <= 'z';
            break;
        case '9':
            ok = c >= '0' && c <= '9';
            break;
        case '_':
            // The first digit of a day is a blank below 10, as in " 5" against "25".
            ok = c == ' ' || (c >= '1' && c <= '3');
            break;
        default:
            ok = c == shape[i];
        }
        if (!ok) return false;
    }
    return true;
}

struct ChildResult {
    // -1 also stands for a child that was ended by a signal.
    int code = -1;
    std::string out, err;
};

std::string slurp(FILE* f)
{
    std::string s;
    // The child wrote through a descriptor that shares this file's position, which is therefore at
    // the end. Closing the file also deletes it, as tmpfile() promises.
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Runs the command line in a child process, whose standard-output text is
// copied to its stdout; 100 means it returned.
ChildResult run_child(std::vector<std::string> args)
{
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    // Flushed before the fork, so that the child does not write this process's buffered text into
    // the files.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        // The copy to standard output is on, so echoes reach the file and can be read after the
        // child has ended.
        platform::install_console(platform::make_memory_console(true));
        Args a(std::move(args));
        try {
            frontend::read_command_line(a.argc(), a.argv(), the_run());
        } catch (const korvath::ProgramExit& exit) {
            // std::exit() flushes the buffered output, which _exit() would lose.
            std::exit(exit.status);  // as the program's entry point ends it
        }
        // 100 cannot be confused with the 0 of help or the 1 of a refused command line.
        std::exit(100);
    }
    ChildResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// Compared with the child's whole standard error, so one more or one missing character fails.
constexpr const char* USAGE =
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
    "\n";

TEST(CommandLine, BannerStoreAndDefaults)
{
    run({"abc"});
    const auto& s = platform::console().screen();
    EXPECT_EQ(s.row_text(1), "");
    EXPECT_EQ(s.row_text(2), "korvath - Commodore 1541/1571 disk image nibbler");
    EXPECT_TRUE(matches_shape(s.row_text(3), "Version 0.5.4 (Built Aaa _9 9999 99:99:99)")) << s.row_text(3);
    EXPECT_EQ(s.row_text(4), "");
    EXPECT_EQ(s.row_text(5), "");
    // The banner ends on row 4 and the empty row 5 comes from the closing newline.
    EXPECT_EQ(s.row, 6);  // the newline after the (absent) echoes

    korvath::RawTrackStore& store = the_run().store;
    ASSERT_TRUE(store.allocated());
    // Marks the first and the last byte, so the next reading must clear the store over its full
    // length.
    store.data()[0] = 1;
    store.data()[korvath::HALFTRACK_SLOTS * korvath::RAW_TRACK_SIZE - 1] = 2;
    the_run().settings.error_retries = 3;
    run({"abc"});  // again: zero-filled store, defaults back
    EXPECT_EQ(store.data()[0], 0);
    EXPECT_EQ(store.data()[korvath::HALFTRACK_SLOTS * korvath::RAW_TRACK_SIZE - 1], 0);
    // Tracks are kept as half tracks: 2 to 70 in steps of 2 means tracks 1 to 35.
    EXPECT_EQ(settings().start_track, 2);
    EXPECT_EQ(settings().end_track, 70);
    EXPECT_EQ(settings().track_inc, 2);
    EXPECT_EQ(settings().error_retries, 10);
    EXPECT_EQ(settings().gap_match_length, 7);
}

TEST(CommandLine, OptionsStoreAndEcho)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> echo;
        // The values for a command line without options; a case lists values only up to the last
        // one that differs.
        int start = 2, end = 70, retries = 10, device = 8, counter = 0, ab = 0, ext = 0;
    };
    // Track numbers are doubled and cut to eight bits, and the echo shows half of what was stored:
    // -B129 gives 258, stored as 2 and shown as 1. Device numbers are cut the same way, so 300
    // becomes 44. -c7 stores 6, one less than it shows.
    const Case cases[] = {
        {{"-E40", "abc"}, {"* End track set to 40"}, 2, 80},
        {{"-l36", "abc"}, {"* End track set to 36"}, 2, 72},
        {{"-S5", "abc"}, {"* Start track set to 5"}, 10},
        {{"-B129", "abc"}, {"* Start track set to 1"}, 2},   // 258 & 0xFF = 2
        {{"-S +3x", "abc"}, {"* Start track set to 3"}, 6},  // blanks, sign, digits
        {{"-D300", "abc"}, {"* Use Device 44"}, 2, 70, 10, 44},
        {{"-D9", "abc"}, {"* Use Device 9"}, 2, 70, 10, 9},
        {{"-e3", "abc"}, {"* Read retries set to 3"}, 2, 70, 3},
        {{"-e0", "abc"}, {"* Read retries set to 0"}, 2, 70, 0},
        {{"-c7", "abc"}, {"* Disk name creation : Counter set to 7."}, 2, 70, 10, 8, 6},
        {{"-ax", "abc"}, {"* Disk name creation : AB-naming mode is ON."}, 2, 70, 10, 8, 0, 1},
        {{"-t", "abc"}, {"* Extended parallel port testing"}, 2, 70, 10, 8, 0, 0, 1},
        {{"-s5", "-x", "-", "abc"}, {}},  // unknown letters: ignored, no message
        {{"abc", "-E40"}, {}},            // after the prefix: ignored
        {{"-t", "-E40", "-S2", "-a", "abc"},
         {"* Extended parallel port testing", "* End track set to 40", "* Start track set to 2",
          "* Disk name creation : AB-naming mode is ON."},
         4,
         80,
         10,
         8,
         0,
         1,
         1},
    };
    for (const auto& c : cases) {
        std::string label = ::testing::PrintToString(c.args);
        CommandLine cl = run(c.args);
        // Compares the whole list, so an unexpected extra message fails too.
        EXPECT_EQ(echoes(), c.echo) << label;
        EXPECT_EQ(settings().start_track, c.start) << label;
        EXPECT_EQ(settings().end_track, c.end) << label;
        EXPECT_EQ(settings().error_retries, c.retries) << label;
        EXPECT_EQ(cl.device, c.device) << label;
        EXPECT_EQ(settings().disk_counter, c.counter) << label;
        EXPECT_EQ(settings().ab_naming, c.ab) << label;
        EXPECT_EQ(settings().extended_parallel_test, c.ext) << label;
        EXPECT_EQ(cl.prefix, "abc") << label;
    }
}

TEST(CommandLine, PrefixAndLongOptions)
{
    // The prefix is cut to three characters, whatever they are. It also ends the scan, so "zzz" is
    // not looked at.
    EXPECT_EQ(run({"diskset"}).prefix, "dis");
    EXPECT_EQ(run({"a.b"}).prefix, "a.b");
    EXPECT_EQ(run({"-a", "xy", "zzz"}).prefix, "xy");

    // Here "abc" ends the scan, so the unknown "--nonsense" after it is not refused. Before the
    // prefix it would end the program, as the last test shows.
    CommandLine cl = run({"--sim=disk.g64", "-E40", "--g64", "--sim", "abc", "--report", "--nonsense"});
    using Opt = std::pair<std::string, std::optional<std::string>>;
    // Kept in the order given and with repeats; an option without "=" has no value, which differs
    // from an empty one.
    EXPECT_EQ(cl.long_options, (std::vector<Opt>{{"sim", "disk.g64"}, {"g64", std::nullopt}, {"sim", std::nullopt}}));
    EXPECT_EQ(settings().end_track, 80);  // the single-letter scan goes on around them
    EXPECT_TRUE(echoes() == std::vector<std::string>{"* End track set to 40"});
    EXPECT_TRUE(cl.has("g64"));
    EXPECT_FALSE(cl.has("report"));            // after the prefix
    // The second --sim came without a value and hides the "disk.g64" of the first.
    EXPECT_EQ(cl.value("sim"), std::nullopt);  // the last one wins
    EXPECT_EQ(run({"--lpt=0x378,0x278", "abc"}).value("lpt"), "0x378,0x278");
}

TEST(CommandLine, ExitsWithUsageOnMissingNumberOrPrefix)
{
    // A number has to be joined to its letter: in "-S", "5" the number is missing, and the next
    // argument is not taken for it.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-a", "-t"},
        {"-S", "5"},
        {"-E"},
        {"-D", "abc"},
        {"-e", "abc"},
        {"-c", "abc"},
        {"-B", "abc"},
        {"-l", "abc"},
        {"-h", "abc"},
        {"-hx", "abc"},
    };
    for (const auto& args : cases) {
        ChildResult r = run_child(args);
        EXPECT_EQ(r.code, 1) << ::testing::PrintToString(args);
        EXPECT_EQ(r.err, USAGE) << ::testing::PrintToString(args);
    }
    // The echoes of options before the fault are out already.
    ChildResult r = run_child({"-a", "-S"});
    // Only standard output is checked here; the usage text went to standard error.
    EXPECT_NE(r.out.find("* Disk name creation : AB-naming mode is ON.\n"), std::string::npos);
}

TEST(CommandLine, RefusesValuesOutsideTheStoreAfterTheEcho)
{
    // The echo shows the value after doubling and cutting to eight bits: 200 becomes 400, then
    // 144, shown as 72, and -1 becomes 254, shown as 127. The range check comes after the echo.
    // "-S36" is within range but lies after the default end track 35.
    struct Case {
        std::vector<std::string> args;
        const char* echo;
        const char* message;
    } cases[] = {
        {{"-S200", "abc"}, "* Start track set to 72\n", "start track must be between 1 and 42"},
        {{"-S-1", "abc"}, "* Start track set to 127\n", "start track must be between 1 and 42"},
        {{"-S0", "abc"}, "* Start track set to 0\n", "start track must be between 1 and 42"},
        {{"-E43", "abc"}, "* End track set to 43\n", "end track must be between 1 and 42"},
        {{"-Exyz", "abc"}, "* End track set to 0\n", "end track must be between 1 and 42"},
        {{"-S36", "abc"}, "* Start track set to 36\n", "start track 36 is after end track 35"},
        {{"-e-1", "abc"}, "* Read retries set to -1\n", "read retries must be 0 or more"},
    };
    for (const auto& c : cases) {
        std::string label = ::testing::PrintToString(c.args);
        ChildResult r = run_child(c.args);
        EXPECT_EQ(r.code, 1) << label;
        EXPECT_NE(r.out.find(c.echo), std::string::npos) << label << r.out;
        EXPECT_EQ(r.err, std::string("korvath: ") + c.message + "\n") << label;
    }
    // The bounds themselves are fine.
    ChildResult ok = run_child({"-S42", "-E42", "-e2000000000000", "abc"});
    EXPECT_EQ(ok.code, 100) << ok.err;
}

TEST(CommandLine, HelpAndUnknownLongOptions)
{
    ChildResult help = run_child({"-a", "--help", "abc"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    // Equality shows that neither the banner nor the echo of -a, which stands before --help, was
    // printed.
    EXPECT_EQ(help.out, frontend::help_text());
    EXPECT_EQ(help.out.find("korvath - "), std::string::npos);  // nothing drawn before it
    // Walks the option table itself, so an option added there must also appear in the help text.
    for (const auto& info : frontend::long_option_table())
        EXPECT_NE(help.out.find(std::string(" ") + info.syntax + "  "), std::string::npos) << info.name;
    for (const char* letter : {"-D[n]", "-e[n]", "-S[n]", "-E[n]", "-t ", "-a ", "-c[n]", "-h "})
        EXPECT_NE(help.out.find(letter), std::string::npos) << letter;

    ChildResult bad = run_child({"--sim-bogus=3", "abc"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("--sim-bogus"), std::string::npos) << bad.err;
    // An unknown long option is refused before the banner is printed, so standard output stays
    // empty.
    EXPECT_EQ(bad.out, "");

    // A bare "--" is no option name: ignored like any unknown letter.
    EXPECT_EQ(run_child({"--", "abc"}).code, 100);
}

}  // namespace
