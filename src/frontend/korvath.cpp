#include "frontend/korvath.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/free_name.h"
#include "common/program_exit.h"
#include "drivecode/commands.h"
#include "iec/ports.h"
#include "iec/serial_bus.h"
#include "image/d64.h"
#include "platform/console.h"
#include "reading/double_sided.h"
#include "reading/fast_pass.h"
#include "reading/read.h"

namespace frontend {
namespace {

// Exit statuses.
constexpr int EXIT_QUIT = 0;           // the user quit at the disk prompt
constexpr int EXIT_NO_DRIVE = 5;       // no drive found, its start-up or the extended link test failed
constexpr int EXIT_DRIVE_LOST = 5;     // the drive stopped answering during a copy
constexpr int EXIT_CANNOT_CREATE = 2;  // an image cannot be created or written completely, or named
constexpr int EXIT_STDOUT_FAILED = 3;  // standard output cannot be written (a closed pipe, a full disk)
constexpr int EXIT_INTERNAL = 4;       // an unexpected error inside the program

constexpr int LINK_TEST_PASSES = 100;

// A status message without the line break the screen ends it with.
std::string one_line(std::string_view message)
{
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
    return std::string(message);
}

// On the screen only when standard output is a terminal; else also on
// standard error, so that a scripted run sees why it ended.
void tell_failure(const Run& run, std::string_view message)
{
    if (run.failures_to_stderr)
        std::fprintf(stderr, "korvath: %.*s\n", static_cast<int>(message.size()), message.data());
}

void install_interrupt_handler()
{
    // No SA_RESTART: a key wait returns so the request is handled at once.
    struct sigaction action {};
    action.sa_handler = drivecode::handle_signals;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

const char* d64_message(image::D64Status status, bool d71)
{
    switch (status) {
    case image::D64Status::written:
        return d71 ? "Successfully saved D71 file." : "Successfully saved D64 file.";
    case image::D64Status::cannot_create:
        break;
    case image::D64Status::no_directory:
        return "Cannot find directory sector. No image written.\n";
    case image::D64Status::cannot_write_data:
        return d71 ? "Cannot write d71 data.\n" : "Cannot write d64 data.\n";
    case image::D64Status::cannot_write_errors:
        return "Cannot write sector data.\n";
    }
    return "";
}

// Side 1's marks on the transfer screen: its tracks 1-35 as the disk's 36-70.
class SideOneScreen final : public reading::Progress {
public:
    explicit SideOneScreen(TransferScreen& screen) : screen_(screen) {}
    void track_mark(int track, reading::TrackMark mark) override
    {
        screen_.track_mark(track + korvath::SIDE1_TRACK_OFFSET, mark);
    }
    void status(std::string_view message) override { screen_.status(message); }
    void transfer_retry() override { screen_.transfer_retry(); }

private:
    TransferScreen& screen_;
};

constexpr char SINGLE_SIDED_MESSAGE[] = "1: side 1 is blank, saved as D64";

// Both sides of the disk; the name of the image to save (the D64's when the
// disk is single-sided) and whether it is a D71.
std::pair<std::string, bool> read_both_sides(Run& run, TransferScreen& screen, reading::Progress& progress,
                                             const std::string& name)
{
    run.records_side1.clear();
    SideOneScreen side1_screen(screen);
    reading::ProgressTee progress1(side1_screen, run.records_side1);
    reading::Reader side0 = run.reader(progress);
    reading::Reader side1 = run.reader_side1(progress1);
    const reading::DoubleSidedOutcome outcome =
        reading::read_both_sides(side0, side1, run.settings.fast_pass ? &run.fast_pass : nullptr);
    if (!outcome.single_sided) {
        screen.show_sides("2");
        return {name, true};
    }
    const std::string d64_name = beside(name, ".d64");
    screen.show_sides(SINGLE_SIDED_MESSAGE);
    tell_failure(run, "single-sided disk: side 1 is blank; side 0 saved as " + d64_name);
    return {d64_name, false};
}

// One disk: the pass into the store, the image, the files beside it. The
// exit status when the batch has to end.
std::optional<int> copy_disk(Run& run, TransferScreen& screen, const std::string& name)
{
    const std::optional<double> started = run.drive_seconds();
    run.records.clear();
    reading::ProgressTee progress(screen, run.records);
    std::string image_name = name;
    bool both_sides = false;
    try {
        if (run.settings.double_sided) {
            std::tie(image_name, both_sides) = read_both_sides(run, screen, progress, name);
        } else {
            reading::Reader reader = run.reader(progress);
            if (run.settings.fast_pass)
                run.fast_pass.read_floppy(reader);
            else
                reading::read_floppy(reader);
        }
    } catch (const korvath::ProgramExit&) {
        if (const auto now = run.drive_seconds(); now && started)
            run.pass_times.push_back({name, *now - *started, true});
        throw;
    }
    std::optional<double> seconds;
    if (const auto now = run.drive_seconds(); now && started) {
        seconds = *now - *started;
        run.pass_times.push_back({image_name, *seconds});
    }
    if (iec::cbm_drive_lost(run.bus)) {
        // What was read is incomplete: it is not saved as an image of the disk.
        screen.status(reading::DRIVE_LOST_MESSAGE);
        tell_failure(run, reading::DRIVE_LOST_MESSAGE);
        return EXIT_DRIVE_LOST;
    }
    if (const auto status = save_image(run, screen, image_name, both_sides)) return status;
    if (run.outputs.g64 || run.outputs.report) {
        const SideOutcome side1{run.store_side1, run.records_side1};
        const auto failures = write_preservation_files(image_name,
                                                       {run.store, run.records, run.disk, run.settings.gap_match_length,
                                                        seconds, run.image_errors, both_sides ? &side1 : nullptr},
                                                       run.outputs);
        for (const auto& failure : failures) std::fprintf(stderr, "korvath: %s\n", failure.c_str());
    }
    return std::nullopt;
}

// Start-up from the drive program's upload on, then the batch; the exit status.
int start_and_copy(Run& run, drivecode::Session& drive, unsigned char device, std::string prefix)
{
    if (!drivecode::init_floppy(drive, device)) {
        out_printf("Floppy drive initialization failed\n");
        tell_failure(run, "Floppy drive initialization failed");  // the screen is not shown yet
        return EXIT_NO_DRIVE;
    }

    if (run.settings.extended_parallel_test) {
        out_printf("Performing extended parallel port test\n");
        for (int pass = 0; pass < LINK_TEST_PASSES; ++pass) {
            if (!drivecode::verify_floppy(drive)) {
                out_printf("Parallel port failed extended testing.  Check wiring and sheilding.\n");
                tell_failure(run, "Parallel port failed extended testing.  Check wiring and sheilding.");
                return EXIT_NO_DRIVE;
            }
            out_printf(".");
            out_flush();
        }
        out_printf("\nPassed advanced parallel port test\n");
    }

    TransferScreen screen(run.settings);
    if (run.write_job) screen.use_write_labels(run.write_job->last_track());
    screen.output_xferscreen();
    run.screen_shown = true;
    if (run.write_job) return write_image(run, drive, screen, *run.write_job);
    if (prefix.find('.') == std::string::npos) prefix += run.settings.double_sided ? ".d71" : ".d64";
    screen.move_crsr_to_progressbar();
    return disk2file(run, drive, screen, prefix);
}

}  // namespace

std::optional<int> save_image(Run& run, TransferScreen& screen, const std::string& name, bool both_sides)
{
    screen.status(both_sides ? "Saving D71 file..." : "Saving D64 file...");
    run.image_errors.reset();
    const korvath::Existing existing = run.outputs.overwrite ? korvath::Existing::replace : korvath::Existing::keep;
    const image::D64Result result =
        both_sides ? image::write_d71(name.c_str(), run.store, run.store_side1, run.settings.start_track,
                                      run.settings.gap_match_length, existing)
                   : image::write_d64(name.c_str(), run.store, run.settings.start_track, run.settings.gap_match_length,
                                      existing);
    for (int track : result.decoded_tracks) screen.draw_track_cell(track, COLOR_LIGHTGRAY);
    switch (result.status) {
    case image::D64Status::written:
        // Every sector the image marks bad on tracks 1-35.
        run.image_errors = result.bad_sectors_1_35;
        screen.error_total(result.bad_sectors_1_35);
        screen.status(d64_message(result.status, both_sides));
        return std::nullopt;
    case image::D64Status::no_directory:
        screen.status(d64_message(result.status, both_sides));
        tell_failure(run, one_line(d64_message(result.status, both_sides)) + " (" + name + ")");
        return std::nullopt;
    case image::D64Status::cannot_create: {
        const std::string message = "Couldn't create output file " + name + ".";
        screen.status(message);
        tell_failure(run, message + " (" + result.output.message() + ")");
        return EXIT_CANNOT_CREATE;
    }
    case image::D64Status::cannot_write_data:
    case image::D64Status::cannot_write_errors:
        break;
    }
    // The next disks would fail the same way: the batch ends as when the file
    // cannot be created. The file is not there, nor half there.
    screen.status(d64_message(result.status, both_sides));
    tell_failure(run,
                 one_line(d64_message(result.status, both_sides)) + " (" + name + ": " + result.output.message() + ")");
    return EXIT_CANNOT_CREATE;
}

int disk2file(Run& run, drivecode::Session& drive, TransferScreen& screen, const std::string& prefix)
{
    drivecode::motor_on(drive.bus);
    run.names = ImageNamer(run.settings, run.outputs.overwrite);
    for (;;) {
        const std::optional<std::string> next = run.names.build_image_name(prefix);
        if (!next) {
            screen.status(korvath::COUNTER_EXHAUSTED_MESSAGE);
            tell_failure(run, korvath::COUNTER_EXHAUSTED_MESSAGE);
            return EXIT_CANNOT_CREATE;
        }
        const std::string& name = *next;
        screen.show_image_name(name);
        screen.show_prompt();
        out_flush();
        if (std::ferror(stdout)) return EXIT_STDOUT_FAILED;

        const int key = getkey();
        if (key == 'q' || key < 0) return EXIT_QUIT;
        const bool skip = key == 's';
        if (skip) out_printf(" ---- 'S'kipping ---- \n");

        screen.output_xferscreen();
        screen.show_image_name(name);
        screen.move_crsr_to_progressbar();
        if (skip) continue;

        if (const auto status = copy_disk(run, screen, name)) return *status;
    }
}

int run_startup(Run& run, unsigned char device, std::string prefix)
{
    clrscr();
    iec::calibrate(run.bus);
    if (!iec::detect_ports(run.bus)) return EXIT_NO_DRIVE;  // the drive was not touched

    // From here on every way out hands the drive back.
    drivecode::Session drive(run.bus);
    drive.fast_program = run.settings.fast_pass;
    drive.double_sided = run.settings.double_sided;
    install_interrupt_handler();
    int status = 0;
    try {
        status = start_and_copy(run, drive, device, std::move(prefix));
    } catch (const korvath::ProgramExit& exit) {
        status = exit.status;
        if (exit.message) tell_failure(run, exit.message);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvath: internal error: %s\n", error.what());
        status = EXIT_INTERNAL;
    }
    try {
        if (run.screen_shown) move_crsr_below_screen();
        drivecode::handle_exit(drive);
    } catch (const korvath::ProgramExit& exit) {  // interrupted while handing back
        status = exit.status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvath: internal error: %s\n", error.what());
        status = EXIT_INTERNAL;
    }
    return status;
}

}  // namespace frontend
