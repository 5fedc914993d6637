// korvath: copies Commodore 1541/1571 disks into D64 images.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/program_exit.h"
#include "frontend/korvath.h"
#include "frontend/options.h"
#include "frontend/run.h"
#include "platform/console.h"
#ifdef __DJGPP__
#include "platform/dos/dos_machine.h"
#else
#include "platform/linux/linux_machine.h"
#include "platform/linux/port_table.h"
#endif
#include "platform/simulated/sim_options.h"

namespace {

// Also the status when the simulated disk's surface cannot be saved after a run that otherwise
// ended with 0.
constexpr int EXIT_BAD_OPTION = 1;

constexpr int EXIT_STDOUT_FAILED = 3;
constexpr int EXIT_INTERNAL = 4;

// The dump is asked for by name at each run, so an earlier one is replaced.
bool write_screen_dump(const std::string& path)
{
    const korvath::OutputResult result =
        korvath::write_output_file(path, platform::console().screen().dump(), korvath::Existing::replace);
    if (!result.ok())
        std::fprintf(stderr, "korvath: cannot write the screen dump to %s: %s\n", path.c_str(),
                     result.message().c_str());
    return result.ok();
}

// Written to standard error, apart from the screen output. The third field is true for a pass that
// a ProgramExit cut short; copy_disk records it before throwing on.
void report_pass_times(const frontend::Run& run)
{
    for (const auto& [name, seconds, ended] : run.pass_times)
        std::fprintf(stderr,
                     ended ? "korvath: disk pass for %s ended the run after %.3f s of drive time\n"
                           : "korvath: disk pass for %s took %.3f s of drive time\n",
                     name.c_str(), seconds);
}

// Throws instead of calling exit, so run_program's catch blocks turn it into a status and the
// stack is unwound first.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "korvath: %s\n", message.c_str());
    throw korvath::ProgramExit{EXIT_BAD_OPTION};
}

// The simulation when --sim is given, else the real ports.
void install_backend(const frontend::CommandLine& line)
{
    platform_sim::SimConfig sim;
    std::string error;
    if (!platform_sim::parse_sim_options(line.long_options, sim, error)) fail(error);
    // With the simulation on, the function returns before --lpt and --ppdev are looked at.
    if (sim.enabled) {
        auto machine = platform_sim::make_sim_machine(sim, error);
        if (!machine) fail(error);
        platform::install(std::move(machine));
        return;
    }
#ifdef __DJGPP__
    // DOS gives the program the BIOS's own port table and every port.
    if (line.has("lpt")) fail("--lpt is for Linux; on DOS the ports come from the BIOS");
    if (line.has("ppdev")) fail("--ppdev is for Linux; on DOS the ports come from the BIOS");
    platform::install(platform::dos::make_dos_machine());
#else
    platform::linux_hw::HardwareOptions hardware;
    if (line.has("lpt")) {
        auto value = line.value("lpt");
        if (!value) fail("--lpt needs a list of port addresses, e.g. --lpt=0x378");
        if (!platform::linux_hw::parse_lpt_option(*value, hardware.lpt, error)) fail(error);
    }
    if (line.has("ppdev")) {
        // Created before the value is read: --ppdev without a value must still differ from no
        // --ppdev at all. A value that is given is then parsed into it.
        hardware.ppdev.emplace();
        auto value = line.value("ppdev");
        if (value && !platform::linux_hw::parse_ppdev_option(*value, *hardware.ppdev, error)) fail(error);
    }
    auto machine = platform::linux_hw::make_hardware_machine(hardware, error);
    if (!machine) fail(error);
    platform::install(std::move(machine));
#endif
}

// Sets up the console, reads the options, installs the machine, runs the copy and then writes what
// was asked for at exit. A ProgramExit while options are read returns at once; one from
// install_backend or later still passes through the steps at the end.
int run_program(int argc, char** argv)
{
    // A closed pipe on standard output is a failed write, seen where the
    // output is checked, not a signal that skips handing the drive back.
    std::signal(SIGPIPE, SIG_IGN);
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    // The console has to be there before read_command_line, which clears the screen and prints
    // while it parses.
    platform::install_console(terminal ? platform::make_terminal_console() : platform::make_memory_console(true));
    platform::install_keyboard(platform::make_stdin_keyboard());

    frontend::Run run;
    frontend::CommandLine line;
    std::optional<std::string> screen_dump;
    try {
        line = frontend::read_command_line(argc, argv, run);
        if (line.has("screen-dump")) {
            auto path = line.value("screen-dump");
            if (!path || path->empty()) fail("--screen-dump needs a file name, e.g. --screen-dump=screen.txt");
            screen_dump = *path;
        }
        if (line.has("yes") && !line.has("write")) fail("--yes goes with --write=IMAGE");
        if (line.has("write")) {
            auto path = line.value("write");
            if (!path || path->empty()) fail("--write needs an image, e.g. --write=disk.d64");
            std::string error;
            run.write_job = frontend::load_write_job(*path, error);
            if (!run.write_job) fail(error);
            run.write_job->ask = !line.has("yes");
            // The screen shows side 1's tracks, the drive gets the double-sided build.
            run.settings.double_sided = run.write_job->double_sided;
        }
        // Comes after the --write block because it tests write_job. Tracks are kept doubled, hence
        // the factor 2: -E36 is stored as 72 and refused, -E35 as 70 and accepted.
        if (line.has("d71")) {
            if (run.write_job) fail("--d71 is for reading; --write takes a D71 by itself");
            if (run.settings.end_track > 2 * korvath::SIDE_TRACKS)
                fail("--d71 reads tracks 1-35 of each side: the end track is 35 at most");
            run.settings.double_sided = true;
            if (!run.store_side1.allocate()) {
                out_printf("could not allocate memory for buffers.\n");
                return 0;
            }
        }
    } catch (const korvath::ProgramExit& exit) {
        return exit.status;
    }
    // Must follow read_command_line, which resets run.settings to its defaults; a flag set there
    // earlier would be lost.
    run.settings.fast_pass = line.has("fast");
    run.outputs.g64 = line.has("g64");
    run.outputs.report = line.has("report");
    run.outputs.overwrite = line.has("overwrite");
    run.failures_to_stderr = !terminal;
    run.outputs.arguments.assign(argv, argv + argc);

    int status = 0;
    try {
        install_backend(line);
        // copy_disk calls this before and after a pass and records the difference; if either call
        // gives no value, the pass gets no time.
        run.drive_seconds = platform_sim::sim_virtual_seconds;
        // The cast loses nothing from -D, whose number was already masked to 0-255.
        status = frontend::run_startup(run, static_cast<unsigned char>(line.device), line.prefix);
    } catch (const korvath::ProgramExit& exit) {
        status = exit.status;
    }
    // Done whatever the status, so the surface is saved after a failed run too. Here and below an
    // error changes the status only if it is still 0: the first failure decides what the program
    // returns.
    if (const auto save = line.value("sim-save")) {
        std::string error;
        if (!platform_sim::save_sim_surface(*save, error)) {
            std::fprintf(stderr, "korvath: %s\n", error.c_str());
            if (status == 0) status = EXIT_BAD_OPTION;
        }
    }
    report_pass_times(run);
    // The order of the tests matters: the dump is tried whenever a path was given, and the status
    // is looked at only after it failed.
    if (screen_dump && !write_screen_dump(*screen_dump) && status == 0) status = EXIT_STDOUT_FAILED;
    out_flush();
    // Both tests are needed: fflush reports what fails now, ferror an earlier failed write that an
    // empty flush would not show.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) status = EXIT_STDOUT_FAILED;
    return status;
}

}  // namespace

// Last stop for exceptions: one leaving main would end the program through std::terminate, without
// a chosen status. Both handlers fall through to the return below.
int main(int argc, char** argv)
{
    try {
        return run_program(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvath: internal error: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "korvath: internal error\n");
    }
    return EXIT_INTERNAL;
}
