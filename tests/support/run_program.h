// Runs a program of the build as a child process, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int exit_code = -1;     // exit status, or 128 + signal
    bool timed_out = false; // killed after the wall-clock safety bound
    std::string out;        // standard output
    std::string err;        // standard error
};

struct ProgramRun {
    std::string program;             // path of the executable
    std::vector<std::string> args;   // arguments after the program name
    std::string input;               // fed to standard input, then closed
    std::string directory;           // working directory ("" = current)
    int safety_seconds = 300;        // a hang must not stall the suite
    int interrupt_after_output = -1; // send SIGINT once stdout holds this many bytes
    std::string interrupt_marker;    // or once stdout contains this text
};

ProgramResult run_program(const ProgramRun& run);

// A fresh empty directory below the system's temporary directory.
std::string make_temp_dir(const std::string& tag);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace testsupport
