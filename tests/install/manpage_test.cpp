// The manual pages against the programs: every option that --help lists is an
// entry of the page's OPTIONS with the same text, and the page lists no other;
// korvath-convert's exit codes are the ones its usage text names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string run(const std::string& command, int& status)
{
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    status = pclose(pipe);
    return out;
}

std::string program(const char* name) { return std::string(KORVATH_BINARY_DIR) + "/" + name; }

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        out.push_back(text.substr(pos, end == std::string::npos ? end : end - pos));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

// A roff line as it reads: requests, font changes and escapes removed.
std::string flatten(std::string line)
{
    if (line.rfind(".B ", 0) == 0 || line.rfind(".I ", 0) == 0) line.erase(0, 3);
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\e)"), "\\");
    return line;
}

// The .TP entries of one section: tag -> first line of the text.
std::vector<std::pair<std::string, std::string>> entries(const std::string& page_path, const std::string& section)
{
    std::ifstream in(page_path);
    std::vector<std::string> page;
    for (std::string line; std::getline(in, line);) page.push_back(line);
    std::vector<std::pair<std::string, std::string>> out;
    bool inside = false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i].rfind(".SH ", 0) == 0) inside = page[i] == ".SH " + section;
        if (inside && page[i] == ".TP" && i + 2 < page.size())
            out.emplace_back(flatten(page[i + 1]), flatten(page[i + 2]));
    }
    return out;
}

std::string page(const char* name) { return std::string(KORVATH_BINARY_DIR) + "/man/" + name; }

TEST(ManualPage, KorvathOptionsAreTheHelpTextsOptions)
{
    int status = -1;
    const std::string help = run(program("korvath") + " --help", status);
    ASSERT_EQ(status, 0) << help;
    // " -D[n]     Use drive ..." and " --sim[=IMAGE]  simulated drive ...".
    const std::regex option(R"(^ (-\S+) {2,}(.*)$)");
    std::vector<std::pair<std::string, std::string>> listed;
    for (const std::string& line : lines(help)) {
        std::smatch m;
        if (std::regex_match(line, m, option)) listed.emplace_back(m[1], m[2]);
    }
    ASSERT_GT(listed.size(), 20u) << help;
    EXPECT_EQ(entries(page("korvath.1"), "OPTIONS"), listed);
}

TEST(ManualPage, ConverterPageMatchesItsUsageText)
{
    int status = -1;
    const std::string usage = run(program("korvath-convert") + " --help", status);
    ASSERT_EQ(status, 0) << usage;

    // Every option on the page is one the program takes, and shows the usage.
    const auto options = entries(page("korvath-convert.1"), "OPTIONS");
    ASSERT_FALSE(options.empty());
    for (const auto& [tag, text] : options) {
        SCOPED_TRACE(tag);
        int option_status = -1;
        EXPECT_EQ(run(program("korvath-convert") + " " + tag, option_status), usage);
        EXPECT_EQ(option_status, 0);
    }

    // "Exit codes: 0 written, 1 usage, ..." -> the page's EXIT STATUS entries.
    std::string flat = usage;
    for (char& c : flat)
        if (c == '\n') c = ' ';
    std::smatch m;
    ASSERT_TRUE(std::regex_search(flat, m, std::regex(R"(Exit codes: (.*)\.)"))) << usage;
    std::vector<std::pair<std::string, std::string>> codes;
    const std::string list = m[1];
    const std::regex code(R"((\d) (.*?)(?=, \d |$))");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), code); it != std::sregex_iterator(); ++it)
        codes.emplace_back((*it)[1], (*it)[2]);
    ASSERT_EQ(codes.size(), 4u) << list;
    EXPECT_EQ(entries(page("korvath-convert.1"), "EXIT STATUS"), codes);
}

}  // namespace
