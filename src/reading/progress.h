// What a disk pass reports while it runs, to whoever shows or records it (the
// transfer screen, the report beside the image). Every report has a default
// that ignores it.
#pragma once

#include <span>
#include <string_view>

namespace reading {

// What a track's progress-bar cell tells.
enum class TrackMark {
    retrying,  // a read failed and another follows
    good,      // accepted without a bad sector
    bad,       // kept with bad sectors, a killer track or an unformatted track
};

// What the pass did on one halftrack.
struct TrackReadRecord {
    bool read = false;
    int attempts = 0;                 // read attempts made
    unsigned char density = 0;        // density byte of the kept read
    int length = 0;                   // extracted length of the kept read
    int errors = 0;                   // bad sectors of the last check
    TrackMark mark = TrackMark::bad;  // the final mark
};

inline constexpr int NAME_LINE_LENGTH = 24;  // quotes, name, blank, ID and DOS type

class Progress {
public:
    virtual ~Progress() = default;

    // A mark for the track's cell.
    virtual void track_mark(int /*track*/, TrackMark /*mark*/) {}
    // A message for the status field.
    virtual void status(std::string_view /*message*/) {}
    // The disk's name line, as the directory header shows it.
    virtual void disk_name(std::span<const unsigned char, NAME_LINE_LENGTH> /*line*/) {}
    // The bad sectors of tracks 1-35 after the pass.
    virtual void error_total(int /*total*/) {}
    // A track stream broke off; the read is made again.
    virtual void transfer_retry() {}
    // The pass is done with a halftrack.
    virtual void track_read(int /*halftrack*/, const TrackReadRecord& /*record*/) {}
};

// Passes every report to two listeners, first to `first`.
class ProgressTee final : public Progress {
public:
    ProgressTee(Progress& first, Progress& second) : first_(first), second_(second) {}

    void track_mark(int track, TrackMark mark) override
    {
        first_.track_mark(track, mark);
        second_.track_mark(track, mark);
    }
    void status(std::string_view message) override
    {
        first_.status(message);
        second_.status(message);
    }
    void disk_name(std::span<const unsigned char, NAME_LINE_LENGTH> line) override
    {
        first_.disk_name(line);
        second_.disk_name(line);
    }
    void error_total(int total) override
    {
        first_.error_total(total);
        second_.error_total(total);
    }
    void transfer_retry() override
    {
        first_.transfer_retry();
        second_.transfer_retry();
    }
    void track_read(int halftrack, const TrackReadRecord& record) override
    {
        first_.track_read(halftrack, record);
        second_.track_read(halftrack, record);
    }

private:
    Progress& first_;
    Progress& second_;
};

}  // namespace reading
