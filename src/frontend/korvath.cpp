#include "frontend/korvath.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/program_exit.h"
#include "drivecode/commands.h"
#include "drivecode/session.h"
#include "frontend/settings.h"
#include "frontend/xferscreen.h"
#include "iec/bus.h"
#include "iec/ports.h"
#include "image/d64.h"
#include "platform/console.h"
#include "reading/read.h"

namespace {

// Exit statuses.
constexpr int EXIT_QUIT = 0;           // the user quit at the disk prompt
constexpr int EXIT_NO_DRIVE = 0;       // no drive found, or its start-up failed
constexpr int EXIT_CANNOT_CREATE = 2;  // an image file cannot be created

DiskHook before_disk = nullptr;
DiskHook after_disk = nullptr;
std::string last_number;  // number text of the last name built; the "b" name reuses it

void install_interrupt_handler()
{
    // No SA_RESTART: a key wait returns so the request is handled at once.
    struct sigaction action {};
    action.sa_handler = drivecode::handle_signals;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

std::optional<int> save_image(const std::string& name)
{
    move_crsr_to_status();
    cprintf("Saving D64 file...");
    const image::D64Result result = image::write_d64(name.c_str(), track_buffer, start_track, gap_match_length);
    for (int track : result.decoded_tracks) draw_track_cell(track, COLOR_LIGHTGRAY);
    move_crsr_to_status();
    switch (result.status) {
    case image::D64Status::written:
        cprintf("Successfully saved D64 file.");
        break;
    case image::D64Status::cannot_create:
        cprintf("Couldn't create output file %s.", name.c_str());
        break;
    case image::D64Status::no_directory:
        cprintf("Cannot find directory sector.\n");
        break;
    case image::D64Status::cannot_write_data:
        cprintf("Cannot write d64 data.\n");
        break;
    case image::D64Status::cannot_write_errors:
        cprintf("Cannot write sector data.\n");
        break;
    }
    if (result.status == image::D64Status::cannot_create) return EXIT_CANNOT_CREATE;
    return std::nullopt;
}

void set_disk_hooks(DiskHook before, DiskHook after)
{
    before_disk = before;
    after_disk = after;
}

std::string build_image_name(const std::string& prefix)
{
    std::string name = prefix;
    if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);

    if (!ab_naming || ab_counter == 0) {
        ++disk_counter;
        char number[16];
        std::snprintf(number, sizeof number, "%04d", disk_counter);
        last_number = number;
    }
    name += last_number;
    if (ab_naming) {
        name += ab_counter == 0 ? "a" : "b";
        ab_counter = ab_counter == 0 ? 1 : 0;
    }
    return name + ".d64";
}

int disk2file(drivecode::Session& drive, const std::string& prefix)
{
    drivecode::motor_on(drive.bus);
    for (;;) {
        std::string name = build_image_name(prefix);
        gotoxy(15, 10);
        textcolor(COLOR_LIGHTGRAY);
        cprintf("%s", name.c_str());
        gotoxy(11, 16);
        textcolor(COLOR_WHITE);
        cprintf("ENTER to read, S skip, Q quit");
        out_flush();

        int key = getkey();
        if (key == 'q' || key < 0) return EXIT_QUIT;
        if (key == 's') {
            out_printf(" ---- 'S'kipping ---- \n");
            s_skipflag = 1;
        } else {
            s_skipflag = 0;
        }

        output_xferscreen();
        gotoxy(15, 10);
        textcolor(COLOR_LIGHTGRAY);
        cprintf("%s", name.c_str());
        move_crsr_to_progressbar();
        if (s_skipflag) continue;

        if (before_disk != nullptr) before_disk(name);
        read_floppy(drive.bus, track_buffer.data());
        if (const auto status = save_image(name)) return *status;
        if (after_disk != nullptr) after_disk(name);
    }
}

namespace {

// Start-up from the drive program's upload on, then the batch; the exit status.
int start_and_copy(drivecode::Session& drive, unsigned char device, std::string prefix)
{
    if (!drivecode::init_floppy(drive, device)) {
        out_printf("Floppy drive initialization failed\n");
        return EXIT_NO_DRIVE;
    }

    if (extended_parallel_test == 1) {
        out_printf("Performing extended parallel port test\n");
        for (int pass = 0; pass < 100; ++pass) {
            if (!drivecode::verify_floppy(drive)) {
                out_printf("Parallel port failed extended testing.  Check wiring and sheilding.\n");
                return EXIT_NO_DRIVE;
            }
            out_printf(".");
            out_flush();
        }
        out_printf("\nPassed advanced parallel port test\n");
    }

    output_xferscreen();
    if (prefix.find('.') == std::string::npos) prefix += ".d64";
    move_crsr_to_progressbar();
    return disk2file(drive, prefix);
}

}  // namespace

int run_startup(iec::Bus& bus, unsigned char device, std::string prefix)
{
    clrscr();
    iec::calibrate(bus);
    if (!iec::detect_ports(bus)) return EXIT_NO_DRIVE;  // the drive was not touched

    // From here on every way out hands the drive back.
    drivecode::Session drive(bus);
    install_interrupt_handler();
    int status = 0;
    try {
        status = start_and_copy(drive, device, std::move(prefix));
    } catch (const korvath::ProgramExit& exit) {
        status = exit.status;
    }
    try {
        drivecode::handle_exit(drive);
    } catch (const korvath::ProgramExit& exit) {  // interrupted while handing back
        status = exit.status;
    }
    return status;
}
