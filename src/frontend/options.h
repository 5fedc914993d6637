// The command line: banner, raw-track store, settings from the options, and the
// file prefix. Long options (--name[=value]) are collected for the modules that
// interpret them; only their names are checked here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace frontend {

struct Run;

inline constexpr const char* KORVATH_VERSION = "0.5.4";

struct CommandLine {
    std::string prefix;  // at most 3 characters
    int device = 8;      // IEC device number, 8 bits
    // In command-line order, up to the prefix; names without the leading "--".
    std::vector<std::pair<std::string, std::optional<std::string>>> long_options;

    // Whether --name was given.
    bool has(std::string_view name) const;
    // The value of the last --name=value; nullopt when absent or given bare.
    std::optional<std::string> value(std::string_view name) const;
};

struct LongOptionInfo {
    const char* name;    // without "--"
    const char* syntax;  // as shown in the help text
    const char* help;    // one line
};

// Every long option the program knows.
std::span<const LongOptionInfo> long_option_table();

// Clears the screen, prints the banner, allocates and zero-fills the run's
// raw-track store, gives the run's settings their defaults, applies the
// options (echoing each on standard output), and takes the prefix. Ends the
// program (korvath::ProgramExit) on -h, a missing number or prefix (usage,
// 1), an unknown long option or a value out of range (1), --help (0), or when
// the store cannot be allocated (0).
CommandLine read_command_line(int argc, char** argv, Run& run);

// The short usage text on standard error; the program ends with status 1.
[[noreturn]] void usage();
// The full help text, extensions included.
std::string help_text();

}  // namespace frontend
