#include "e2e_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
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

Cc1541Disk make_cc1541_disk(const std::string& dir, const std::string& stem, unsigned seed)
{
    std::mt19937 rng(seed);
    const std::size_t sizes[] = {254, 7000 + seed % 5000, 40000, 3};
    std::string command = "cd '" + dir + "' && cc1541 -q -n 'korvath " + std::to_string(seed) + "' -i 'ab 2a'";
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::vector<uint8_t> data(sizes[i]);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string file = stem + "_f" + std::to_string(i);
        write_bytes(dir + "/" + file, data);
        command += " -f 'FILE " + std::to_string(i) + "' -w '" + file + "'";
    }
    Cc1541Disk disk{dir + "/" + stem + ".d64", dir + "/" + stem + ".g64"};
    command += " -g '" + stem + ".g64' '" + stem + ".d64' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cc1541 failed: " + command);
    return disk;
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

int ScreenDump::attr(int col, int row) const
{
    const std::string& line = attrs.at(static_cast<std::size_t>(row));
    return std::stoi(line.substr(static_cast<std::size_t>(col - 1) * 2, 2), nullptr, 16);
}

double first_pass_seconds(const std::string& err)
{
    const auto took = err.find(" took ");
    if (took == std::string::npos || err.find(" s of drive time", took) == std::string::npos) return -1;
    return std::atof(err.c_str() + took + 6);
}

ScreenDump read_screen_dump(const std::string& path)
{
    std::istringstream in(testsupport::read_file(path));
    ScreenDump dump;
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
