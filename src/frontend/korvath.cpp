#include "frontend/korvath.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "drivecode/session.h"
#include "frontend/settings.h"
#include "frontend/xferscreen.h"
#include "iec/serial_bus.h"
#include "image/d64.h"
#include "platform/console.h"
#include "reading/read.h"

namespace {

constexpr int EXIT_CANNOT_CREATE = 2;  // an image file cannot be created

DiskHook before_disk = nullptr;
DiskHook after_disk = nullptr;
std::string last_number;  // number text of the last name built; the "b" name reuses it

void install_interrupt_handler()
{
    // No SA_RESTART: a key wait returns so the request is handled at once.
    struct sigaction action {};
    action.sa_handler = handle_signals;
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

void disk2file(int fd_, const std::string& prefix)
{
    motor_on(fd_);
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
        if (key == 'q' || key < 0) std::exit(0);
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
        read_floppy(fd_, track_buffer.data());
        if (const auto status = save_image(name)) std::exit(*status);
        if (after_disk != nullptr) after_disk(name);
    }
}

int run_startup(int fd_, unsigned char device, std::string prefix)
{
    clrscr();
    calibrate();
    if (!detect_ports()) return 0;

    std::atexit(handle_exit);
    install_interrupt_handler();

    if (!init_floppy(fd_, device)) {
        out_printf("Floppy drive initialization failed\n");
        std::exit(0);
    }

    if (extended_parallel_test == 1) {
        out_printf("Performing extended parallel port test\n");
        for (int pass = 0; pass < 100; ++pass) {
            if (!verify_floppy(fd_)) {
                out_printf("Parallel port failed extended testing.  Check wiring and sheilding.\n");
                std::exit(0);
            }
            out_printf(".");
            out_flush();
        }
        out_printf("\nPassed advanced parallel port test\n");
    }

    output_xferscreen();
    if (prefix.find('.') == std::string::npos) prefix += ".d64";
    move_crsr_to_progressbar();
    disk2file(fd_, prefix);
}
