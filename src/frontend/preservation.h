// Outputs beside each D64 for people who preserve disks: the raw tracks as a
// G64, and a JSON account of what the disk pass found.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct PreservationOptions {
    bool g64 = false;
    bool report = false;
    std::vector<std::string> arguments;  // the command line, for the report
};

// NAME.d64 -> NAME.g64 / NAME.json (the extension replaced, or appended).
std::string beside(const std::string& image_name, const char* extension);

// The G64 of the last pass: for every halftrack the pass read, the extracted
// revolution of the kept raw read, with the measured density as its zone.
std::vector<unsigned char> build_pass_g64(const unsigned char* store);

// The report of the last pass as JSON text.
std::string build_pass_report(const unsigned char* store, const PreservationOptions& options,
                              std::optional<double> drive_seconds);

// Writes the requested files beside the image; failures are reported on
// standard output and do not stop the batch.
void write_preservation_files(const std::string& image_name, const unsigned char* store,
                              const PreservationOptions& options, std::optional<double> drive_seconds);
