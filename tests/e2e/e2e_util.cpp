/*
 * Prepares input disks for the end-to-end tests, runs the built programs on them and turns what
 * they leave into values to compare. The disk makers write seeded random files into a directory
 * and then hand a shell command to cc1541, so the directory has to exist first. The runners use
 * that directory as the working directory, so relative names in the arguments reach the files made
 * there. The readers take in image bytes, a saved screen and the seconds reported on standard
 * error.
 */
#include "e2e_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>

namespace e2e {

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

namespace {

// Random files of the given sizes in `dir`, and the start of the cc1541
// command that puts them on a disk named after the seed.
std::string cc1541_with_files(const std::string& dir, const std::string& stem, unsigned seed,
                              std::span<const std::size_t> sizes)
{
    // mt19937 gives the same sequence for a seed on every platform, so a seed fixes the file
    // contents too; the cast keeps the low 8 bits of each draw.
    std::mt19937 rng(seed);
    std::string command = "cd '" + dir + "' && cc1541 -q -n 'korvath " + std::to_string(seed) + "' -i 'ab 2a'";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<uint8_t> data(sizes[i]);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string file = stem + "_f" + std::to_string(i);
        write_bytes(dir + "/" + file, data);
        command += " -f 'FILE " + std::to_string(i) + "' -w '" + file + "'";
    }
    return command;
}

void run_cc1541(const std::string& command)
{
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cc1541 failed: " + command);
}

}  // namespace

Cc1541Disk make_cc1541_disk(const std::string& dir, const std::string& stem, unsigned seed)
{
    // The seed varies one size as well as the contents: seed 12345 gives 7000 + 2345 = 9345 bytes.
    const std::size_t sizes[] = {254, 7000 + seed % 5000, 40000, 3};
    Cc1541Disk disk{dir + "/" + stem + ".d64", dir + "/" + stem + ".g64"};
    run_cc1541(cc1541_with_files(dir, stem, seed, sizes) + " -g '" + stem + ".g64' '" + stem + ".d64' >/dev/null 2>&1");
    return disk;
}

std::string make_cc1541_d71(const std::string& dir, const std::string& stem, unsigned seed)
{
    const std::size_t sizes[] = {120000, 150000 + seed % 5000, 254};
    run_cc1541(cc1541_with_files(dir, stem, seed, sizes) + " '" + stem + ".d71' >/dev/null 2>&1");
    return dir + "/" + stem + ".d71";
}

testsupport::ProgramResult run_korvath(const std::string& dir, std::vector<std::string> args, const std::string& keys)
{
    testsupport::ProgramRun run;
    run.program = std::string(KORVATH_BINARY_DIR) + "/korvath";
    run.args = std::move(args);
    run.input = keys;
    run.directory = dir;
    return testsupport::run_program(run);
}

testsupport::ProgramResult run_convert(const std::string& dir, const std::string& in, const std::string& out)
{
    testsupport::ProgramRun run;
    run.program = std::string(KORVATH_BINARY_DIR) + "/korvath-convert";
    run.args = {in, out};
    run.directory = dir;
    return testsupport::run_program(run);
}

int ScreenDump::attr(int col, int row) const
{
    // Columns count from 1 and take two hex digits each: column 5 starts at offset 8, and "1F"
    // there gives 31. Row 0 is the empty filler, so asking for it throws.
    const std::string& line = attrs.at(static_cast<std::size_t>(row));
    return std::stoi(line.substr(static_cast<std::size_t>(col - 1) * 2, 2), nullptr, 16);
}

double first_pass_seconds(const std::string& err)
{
    // Both phrases have to appear, the second somewhere after the first; the number starts 6
    // characters on, the length of " took ".
    const auto took = err.find(" took ");
    if (took == std::string::npos || err.find(" s of drive time", took) == std::string::npos) return -1;
    return std::atof(err.c_str() + took + 6);
}

double pass_seconds(const std::string& err, const std::string& phrase)
{
    const auto at = err.find(phrase);
    return at == std::string::npos ? -1.0 : std::atof(err.c_str() + at + phrase.size());
}

ScreenDump read_screen_dump(const std::string& path)
{
    std::istringstream in(testsupport::read_file(path));
    ScreenDump dump;
    // The filler at index 0 makes rows count from 1, so a complete dump has 1 + 25 = 26 entries in
    // each list.
    dump.text.emplace_back();
    dump.attrs.emplace_back();
    std::string line;
    for (int row = 1; row <= 25 && std::getline(in, line); ++row) dump.text.push_back(line);
    std::getline(in, line);  // the empty line
    for (int row = 1; row <= 25 && std::getline(in, line); ++row) dump.attrs.push_back(line);
    if (dump.text.size() != 26 || dump.attrs.size() != 26) throw std::runtime_error("short screen dump " + path);
    return dump;
}

}  // namespace e2e
