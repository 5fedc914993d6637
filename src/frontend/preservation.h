// Outputs beside each D64 for people who preserve disks: the raw tracks as a
// G64, and a JSON account of what the disk pass found.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/raw_track_store.h"
#include "common/types.h"
#include "reading/progress.h"
#include "reading/read.h"

namespace frontend {

struct PreservationOptions {
    bool g64 = false;
    bool report = false;
    bool overwrite = false;              // replace files that exist (else they are refused)
    std::vector<std::string> arguments;  // the command line, for the report
};

// What the last disk pass did per halftrack, as the pass reports it.
class PassRecords final : public reading::Progress {
public:
    void clear() { records_.fill(reading::TrackReadRecord{}); }
    void track_read(int halftrack, const reading::TrackReadRecord& record) override;
    // The record of a halftrack; an unread one for any other number.
    const reading::TrackReadRecord& at(int halftrack) const;

private:
    std::array<reading::TrackReadRecord, korvath::HALFTRACK_SLOTS> records_{};
};

// Side 1 of a double-sided pass: its raw reads and records.
struct SideOutcome {
    const korvath::RawTrackStore& store;
    const PassRecords& records;
};

// What the files beside the image are made of.
struct PassOutcome {
    const korvath::RawTrackStore& store;
    const PassRecords& records;
    const reading::DiskIdentity& disk;
    int gap_match_length;
    std::optional<double> drive_seconds;             // the pass's drive time, on the simulated drive
    std::optional<int> image_errors = std::nullopt;  // sectors the saved image marks bad on tracks 1-35
    const SideOutcome* side1 = nullptr;              // both sides of a 1571's disk were read
};

// NAME.d64 -> NAME.g64 / NAME.json (the extension replaced, or appended).
std::string beside(const std::string& image_name, const char* extension);

// The G64 of the last pass: for every halftrack the pass read, the extracted
// revolution of the kept raw read, with the measured density as its zone. A
// G71 (both sides, each so) when the pass read side 1 too.
std::vector<unsigned char> build_pass_g64(const PassOutcome& pass);

// The report of the last pass as JSON text.
std::string build_pass_report(const PassOutcome& pass, const PreservationOptions& options);

// Bytes as text that JSON can carry and that loses nothing: printable ASCII
// as it is, every other byte and the backslash as "\xHH".
std::string printable_bytes(std::string_view bytes);

// Writes the requested files beside the image (the G71 as NAME.g71), each complete or not at all;
// returns a message for each that could not be written (they do not stop the
// batch).
std::vector<std::string> write_preservation_files(const std::string& image_name, const PassOutcome& pass,
                                                  const PreservationOptions& options);

}  // namespace frontend
