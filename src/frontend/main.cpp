// korvath: copies Commodore 1541/1571 disks into D64 images.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "frontend/korvath.h"
#include "frontend/options.h"
#include "frontend/preservation.h"
#include "frontend/settings.h"
#include "platform/console.h"
#ifdef __DJGPP__
#include "platform/dos/dos_machine.h"
#else
#include "platform/linux/linux_machine.h"
#include "platform/linux/port_table.h"
#endif
#include "platform/sim/sim_options.h"

namespace {

std::string screen_dump_path;
PreservationOptions preservation;
std::optional<double> pass_started;
std::vector<std::pair<std::string, double>> pass_times;  // image name, drive seconds

void write_screen_dump()
{
    std::ofstream file(screen_dump_path, std::ios::binary | std::ios::trunc);
    if (file) file << platform::console().screen().dump();
    if (!file) std::fprintf(stderr, "korvath: cannot write the screen dump to %s\n", screen_dump_path.c_str());
}

void report_pass_times()
{
    for (const auto& [name, seconds] : pass_times)
        std::fprintf(stderr, "korvath: disk pass for %s took %.3f s of drive time\n", name.c_str(), seconds);
}

void before_disk(const std::string&) { pass_started = platform_sim::sim_virtual_seconds(); }

void after_disk(const std::string& name)
{
    std::optional<double> seconds;
    if (auto now = platform_sim::sim_virtual_seconds(); now && pass_started) {
        seconds = *now - *pass_started;
        pass_times.emplace_back(name, *seconds);
    }
    if (preservation.g64 || preservation.report) write_preservation_files(name, track_buffer, preservation, seconds);
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "korvath: %s\n", message.c_str());
    std::exit(1);
}

void install_backend(const CommandLine& line)
{
    platform_sim::SimConfig sim;
    std::string error;
    if (!platform_sim::parse_sim_options(line.long_options, sim, error)) fail(error);
    if (sim.enabled) {
        auto machine = platform_sim::make_sim_machine(sim, error);
        if (!machine) fail(error);
        platform::install(std::move(machine));
        return;
    }
#ifdef __DJGPP__
    // DOS gives the program the BIOS's own port table and every port.
    if (line.has("lpt")) fail("--lpt is for Linux; on DOS the ports come from the BIOS");
    platform::install(platform::dos::make_dos_machine());
#else
    std::vector<platform::linux_hw::ParallelPort> ports;
    if (line.has("lpt")) {
        auto value = line.value("lpt");
        if (!value) fail("--lpt needs a list of port addresses, e.g. --lpt=0x378");
        if (!platform::linux_hw::parse_lpt_option(*value, ports, error)) fail(error);
    }
    auto machine = platform::linux_hw::make_linux_machine(ports, error);
    if (!machine) fail(error);
    platform::install(std::move(machine));
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    platform::install_console(terminal ? platform::make_terminal_console() : platform::make_memory_console(true));
    platform::install_keyboard(platform::make_stdin_keyboard());

    CommandLine line = read_command_line(argc, argv);

    if (line.has("screen-dump")) {
        auto path = line.value("screen-dump");
        if (!path || path->empty()) fail("--screen-dump needs a file name, e.g. --screen-dump=screen.txt");
        screen_dump_path = *path;
        std::atexit(write_screen_dump);
    }
    preservation.g64 = line.has("g64");
    preservation.report = line.has("report");
    preservation.arguments.assign(argv, argv + argc);

    install_backend(line);
    std::atexit(report_pass_times);
    set_disk_hooks(before_disk, after_disk);

    return run_startup(fd, static_cast<unsigned char>(line.device), line.prefix);
}
