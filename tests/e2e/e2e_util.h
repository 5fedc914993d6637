// Disks and runs for the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace e2e {

struct Cc1541Disk {
    std::string d64;  // cc1541's image
    std::string g64;  // the same content as raw tracks
};

// A disk made by Debian's cc1541 in `dir`: a few files of different sizes.
Cc1541Disk make_cc1541_disk(const std::string& dir, const std::string& stem, unsigned seed);
// A double-sided disk made by cc1541: `dir`/`stem`.d71, whose files fill side 0
// and go on on side 1.
std::string make_cc1541_d71(const std::string& dir, const std::string& stem, unsigned seed);

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs build/korvath in `dir` with the arguments and keys.
testsupport::ProgramResult run_korvath(const std::string& dir, std::vector<std::string> args, const std::string& keys);
// Runs build/korvath-convert in `dir`: `in` into `out`.
testsupport::ProgramResult run_convert(const std::string& dir, const std::string& in, const std::string& out);

// The drive time of the first disk pass as the program reports it on standard
// error ("... took N s of drive time"), -1 when it reports none.
double first_pass_seconds(const std::string& err);

// The drive time the run reports after `phrase` on standard error, or -1.
double pass_seconds(const std::string& err, const std::string& phrase);

// The screen dump's text rows (1-based, 25) and attribute rows.
struct ScreenDump {
    std::vector<std::string> text;   // [0] unused
    std::vector<std::string> attrs;  // [0] unused; 80 hex pairs per row
    int attr(int col, int row) const;
};
ScreenDump read_screen_dump(const std::string& path);

}  // namespace e2e
