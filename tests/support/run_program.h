// Runs a program of the build as a child process, for end-to-end tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int exit_code = -1;      // exit status, or 128 + signal
    bool timed_out = false;  // killed after the wall-clock safety bound
    std::string out;         // standard output
    std::string err;         // standard error
};

struct ProgramRun {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // arguments after the program name
    std::string input;              // fed to standard input at once
    // Then, in order: once standard output contains `marker`, `text` is fed.
    // Standard input is closed after the last step.
    std::vector<std::pair<std::string, std::string>> input_steps;
    std::string directory;     // working directory ("" = current)
    int safety_seconds = 300;  // a hang must not stall the suite
    // SIGINT once standard output contains this text, after all input steps were fed.
    std::string interrupt_marker;
    bool interrupt_after_input = false;  // SIGINT as soon as all input was fed
};

ProgramResult run_program(const ProgramRun& run);

// A fresh empty directory below the system's temporary directory.
std::string make_temp_dir(const std::string& tag);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace testsupport
