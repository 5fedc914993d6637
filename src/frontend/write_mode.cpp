/*
 * Puts an image file onto the disk in two stages. load_write_job recognises the format and plans
 * the tracks without touching the drive; write_image then starts the motor, checks the write
 * protection, asks, runs the write pass and sums up its result in one message and an exit status.
 * While the pass runs, two small progress classes pass its events to the transfer screen, one for
 * the track cells and one for the status line.
 */
#include "frontend/write_mode.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "common/read_file.h"
#include "drivecode/commands.h"
#include "frontend/run.h"
#include "gcr/gcr.h"
#include "iec/serial_bus.h"
#include "image/g64.h"
#include "platform/console.h"

namespace frontend {
namespace {

// Both kinds of failure share the value 1, so a caller can tell them apart only by the message.
constexpr int EXIT_WRITTEN = 0;
constexpr int EXIT_NOT_WRITTEN = 1;   // declined, or the disk is write-protected
constexpr int EXIT_NOT_VERIFIED = 1;  // a track did not verify, or the write stopped

int write_mark_colour(reading::WriteMark mark)
{
    switch (mark) {
    case reading::WriteMark::written:
        return COLOR_YELLOW;
    case reading::WriteMark::verified:
        return COLOR_GREEN;
    case reading::WriteMark::failed:
        break;
    }
    return COLOR_RED;
}

class ScreenMarks final : public reading::WriteProgress {
public:
    explicit ScreenMarks(TransferScreen& screen) : screen_(screen) {}
    void write_mark(int halftrack, reading::WriteMark mark) override
    {
        // A whole track and the halftrack after it share a cell: 36 and 37 both go to cell 18, and
        // the later mark stays visible.
        screen_.draw_track_cell(halftrack / 2, write_mark_colour(mark));
    }

private:
    TransferScreen& screen_;
};

constexpr int STATUS_FIELD = 50 - STATUS_COL;  // up to the frame

// What the read-backs report: a broken stream, made again, is counted on the
// status line (the cursor is on the cells); the messages a copy would end with
// are left to the write pass's own summary.
class ReadBackProgress final : public reading::Progress {
public:
    explicit ReadBackProgress(TransferScreen& screen) : screen_(screen) {}
    void transfer_retry() override
    {
        // The count only grows, so each new text covers the previous one completely and the field
        // needs no blanking in between.
        screen_.status("Read-back streams made again: " + std::to_string(++broken_));
        screen_.move_crsr_to_progressbar();
    }

private:
    TransferScreen& screen_;
    int broken_ = 0;
};

// The screen's status call overwrites only as many columns as its text has, hence the blanks
// first. The message also goes to standard error, where it survives the screen.
void report(TransferScreen& screen, const std::string& message)
{
    screen.status(std::string(static_cast<std::size_t>(STATUS_FIELD), ' '));  // the read-backs' count
    screen.status(message);
    std::fprintf(stderr, "korvath: %s\n", message.c_str());
}

std::string track_list(const std::vector<int>& halftracks)
{
    std::string list;
    for (int h : halftracks) {
        if (!list.empty()) list += ' ';
        // Halftracks 36 and 37 are listed as "18 18.5".
        list += std::to_string(h / 2) + (h % 2 ? ".5" : "");
    }
    return list;
}

// Every track of the G64 at its zone; the disk ID from the header of track 18,
// sector 0. A track whose speed map changes zone is left out: written at one
// bit rate its bytes would not lie as the image has them.
std::optional<WriteJob> plan_g64(const std::string& path, std::span<const unsigned char> file, std::string& error)
{
    image::G64Image g64;
    if (!image::parse_g64(file, g64, error)) {
        error = path + ": " + error;
        return std::nullopt;
    }
    WriteJob job;
    job.path = path;
    // Index 36 is the halftrack number of track 18.
    const image::G64Track& directory = g64.tracks[36];
    if (!directory.data.empty()) {
        std::vector<unsigned char> raw(korvath::RAW_TRACK_SIZE);
        // The track is a loop, so its bytes are repeated until the buffer is full. A header that
        // runs over the end of the image's data then appears unbroken at the first repeat.
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = directory.data[i % directory.data.size()];
        unsigned char id[2] = {'0', '0'};
        // If no header is found, the job keeps the default ID. This has to happen before the loop
        // below, which hands the ID to each track plan.
        if (gcr::extract_id(raw.data(), id)) job.id = {id[0], id[1]};
    }
    // Starts at track 1; slots 0 and 1 lie before it.
    for (int h = 2; h < korvath::HALFTRACK_SLOTS; ++h) {
        const image::G64Track& t = g64.tracks[static_cast<std::size_t>(h)];
        if (t.data.empty()) continue;
        // Looks for two neighbouring entries that differ, so an empty or uniform speed map passes
        // and the track is written at its single zone.
        if (std::adjacent_find(t.speed_map.begin(), t.speed_map.end(), std::not_equal_to<>()) != t.speed_map.end()) {
            job.mixed_zones.push_back(h);
            continue;
        }
        job.plans.push_back(reading::plan_raw_track(h, t.speed_zone, t.data, job.id));
    }
    if (job.plans.empty()) {
        error = path + ": no track to write" +
                (job.mixed_zones.empty() ? "" : " (the speed zones of every track change within the track)");
        return std::nullopt;
    }
    return job;
}

}  // namespace

// The G64 is recognised by its signature, the other two by whether their planner accepts the
// bytes. A file with the signature never falls through to them, even if parsing it fails.
std::optional<WriteJob> load_write_job(const std::string& path, std::string& error)
{
    std::vector<unsigned char> image;
    if (!korvath::read_whole_file(path, korvath::MAX_IMAGE_FILE, image, error)) {
        error = "cannot read " + path + ": " + error;
        return std::nullopt;
    }
    static constexpr char G64_SIGNATURE[] = "GCR-1541";
    // The size test comes first so that a shorter file isn't read past its end; the signature's
    // terminating zero isn't compared.
    if (image.size() >= 8 && std::equal(image.begin(), image.begin() + 8, G64_SIGNATURE))
        return plan_g64(path, image, error);
    if (auto plans = reading::plan_d71(image)) {
        WriteJob job;
        job.path = path;
        job.plans = std::move(*plans);
        job.id = gcr::d64_disk_id(image);
        job.double_sided = true;
        return job;
    }
    auto plans = reading::plan_d64(image);
    if (!plans) {
        error = path + " is neither a G64, a D64 nor a D71 image (" + std::to_string(image.size()) +
                " bytes; a D64 has 174848, 175531, 196608 or 197376, a D71 349696 or 351062)";
        return std::nullopt;
    }
    WriteJob job;
    job.path = path;
    job.plans = std::move(*plans);
    job.id = gcr::d64_disk_id(image);
    return job;
}

int write_image(Run& run, drivecode::Session& drive, TransferScreen& screen, const WriteJob& job)
{
    screen.show_image_name(job.path);
    iec::Bus& bus = drive.bus;
    drivecode::motor_on(bus);
    // Before the question, and again after it: the disk may have been changed.
    auto refuse_protected = [&] {
        // The timeout flag is cleared first so that it afterwards tells about this query alone. It
        // is tested before the answer, because an answer from a drive that timed out means
        // nothing. Either case refuses.
        iec::cbm_parallel_clear_timeout(bus);
        const bool write_protected = drivecode::write_protected(bus);
        if (iec::cbm_parallel_timed_out(bus))
            report(screen, "The drive stopped answering: nothing was written.");
        else if (write_protected)
            report(screen, "The disk is write-protected: nothing was written.");
        return write_protected || iec::cbm_parallel_timed_out(bus);
    };
    if (refuse_protected()) return EXIT_NOT_WRITTEN;
    if (job.ask) {
        screen.status("Write the image onto the disk? (y/n) ");  // the image's name is on the screen
        out_flush();
        // Anything but a lower-case y declines, a capital Y included.
        if (getkey() != 'y') {
            report(screen, "Nothing was written.");
            return EXIT_NOT_WRITTEN;
        }
        screen.status(std::string(static_cast<std::size_t>(STATUS_FIELD), ' '));
    }
    if (refuse_protected()) return EXIT_NOT_WRITTEN;

    screen.move_crsr_to_progressbar();
    const std::optional<double> started = run.drive_seconds();
    ScreenMarks marks(screen);
    // Tracks left out of the plan are unknown to the write pass, so their cells are marked failed
    // here.
    for (int h : job.mixed_zones) marks.write_mark(h, reading::WriteMark::failed);
    ReadBackProgress read_backs(screen);
    reading::Writer writer{bus, run.settings, read_backs};
    const reading::WriteResult result = reading::write_disk(writer, marks, job.plans, job.id);
    // A double-sided job returns to side 0 before the head goes to track 18.
    if (job.double_sided) drivecode::select_side(bus, 0);
    drivecode::step_to_halftrack(bus, 36);
    // Both readings must exist, so a machine without a clock records no time. The span includes
    // the head's move back.
    if (const auto now = run.drive_seconds(); now && started) run.pass_times.push_back({job.path, *now - *started});

    // This text and the next start with a space so they can be appended to a sentence, and are
    // empty when there is nothing to tell.
    const std::string left_out =
        job.mixed_zones.empty()
            ? ""
            : " Not written, its speed zones change within the track: track " + track_list(job.mixed_zones) + ".";
    const std::string unverified =
        result.unverified.empty() ? "" : " Not verified: track " + track_list(result.unverified) + ".";
    if (!result.completed) {
        // A stopped_at of 0 means there is no track to name, and the part about unwritten tracks
        // is dropped.
        report(screen, result.stop_reason + unverified +
                           (result.stopped_at == 0
                                ? ""
                                : " Tracks from " + track_list({result.stopped_at}) + " on are not written.") +
                           left_out);
        return EXIT_NOT_VERIFIED;
    }
    if (!result.unverified.empty()) {
        // Without a stop reason, halftrack 36 gives "Written; not verified: track 18."; with one,
        // the reason comes first and " Not verified: track 18." follows.
        report(screen, (result.stop_reason.empty() ? "Written;" : result.stop_reason) +
                           (result.stop_reason.empty() ? " not verified: track " + track_list(result.unverified) + "."
                                                       : unverified) +
                           left_out);
        return EXIT_NOT_VERIFIED;
    }
    if (!left_out.empty()) {
        // The first character dropped is the joining space, as the text opens the message here.
        // The status still isn't 0, since part of the image is missing from the disk.
        report(screen, left_out.substr(1) + " The other tracks are written and verified.");
        return EXIT_NOT_VERIFIED;
    }
    report(screen, "Written and verified.");
    return EXIT_WRITTEN;
}

}  // namespace frontend
