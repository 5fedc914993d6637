// The manual pages against the programs: every option that --help lists is an
// entry of the page's OPTIONS with the same text, and the page lists no other;
// korvath-convert's exit codes are the ones its usage text names.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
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

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
}

// A roff line as it reads: requests, font changes and escapes removed.
std::string flatten(std::string line)
{
    if (line.rfind(".B ", 0) == 0 || line.rfind(".I ", 0) == 0) line.erase(0, 3);
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) replace_all(line, font, "");
    replace_all(line, "\\-", "-");
    replace_all(line, "\\e", "\\");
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
    std::vector<std::pair<std::string, std::string>> listed;
    for (const std::string& line : lines(help)) {
        if (line.rfind(" -", 0) != 0) continue;
        const std::size_t gap = line.find("  ");
        const std::size_t text = line.find_first_not_of(' ', gap);
        if (gap == std::string::npos || text == std::string::npos) continue;
        listed.emplace_back(line.substr(1, gap - 1), line.substr(text));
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
    replace_all(flat, "\n", " ");
    const std::size_t from = flat.find("Exit codes: ");
    ASSERT_NE(from, std::string::npos) << usage;
    const std::string list = flat.substr(from + 12, flat.find('.', from) - from - 12);
    // Pieces between ", "; one that starts with a digit and a blank starts a code.
    std::vector<std::pair<std::string, std::string>> codes;
    for (std::size_t pos = 0; pos <= list.size();) {
        std::size_t end = list.find(", ", pos);
        if (end == std::string::npos) end = list.size();
        const std::string piece = list.substr(pos, end - pos);
        if (piece.size() > 2 && std::isdigit(static_cast<unsigned char>(piece[0])) && piece[1] == ' ')
            codes.emplace_back(piece.substr(0, 1), piece.substr(2));
        else if (!codes.empty())
            codes.back().second += ", " + piece;
        pos = end + 2;
    }
    ASSERT_EQ(codes.size(), 4u) << list;
    EXPECT_EQ(entries(page("korvath-convert.1"), "EXIT STATUS"), codes);
}

}  // namespace
