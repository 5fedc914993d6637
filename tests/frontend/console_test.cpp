#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"

using platform::console;
using platform::install_console;
using platform::make_memory_console;

namespace {

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { install_console(make_memory_console(false)); }
    const platform::ScreenBuffer& screen() { return console().screen(); }
};

TEST_F(ConsoleTest, ColourKeepsBackgroundAndTakesForegroundAndBlink)
{
    struct Case {
        int background, colour;
        uint8_t attr;
    } cases[] = {
        {0, 7, 0x07},    {0, 142, 0x8E},   // blinking yellow
        {1, 2, 0x12},    {3, 0xFF, 0xBF},  // bits 4-6 of the value are dropped
        {7, 0x70, 0x70}, {9, 15, 0x1F},    // background takes 3 bits only
    };
    for (const auto& c : cases) {
        textcolor(7);
        textbackground(c.background);
        textcolor(c.colour);
        EXPECT_EQ(screen().attr, c.attr) << "background " << c.background << " colour " << c.colour;
        putch('x');
        EXPECT_EQ(screen().at(screen().col - 1, screen().row).attr, c.attr);
    }
    textbackground(0);
    textcolor(142);
    textbackground(4);
    EXPECT_EQ(screen().attr, 0xCE);  // background set under a blinking colour
}

TEST_F(ConsoleTest, WritesWrapBreakAndScroll)
{
    clrscr();
    cputs(std::string(85, 'a').c_str());
    EXPECT_EQ(screen().row_text(1), std::string(80, 'a'));
    EXPECT_EQ(screen().row_text(2), "aaaaa");
    EXPECT_EQ(screen().col, 6);

    out_printf("b\nc");
    EXPECT_EQ(screen().row_text(2), "aaaaab");
    EXPECT_EQ(screen().row_text(3), "c");
    EXPECT_EQ(screen().col, 2);

    gotoxy(0, 5);  // off the screen: ignored
    gotoxy(81, 5);
    gotoxy(3, 26);
    EXPECT_EQ(screen().col, 2);
    EXPECT_EQ(screen().row, 3);

    gotoxy(80, 25);
    cputs("xy");                                // the last cell, then a scroll
    EXPECT_EQ(screen().row_text(1), "aaaaab");  // row 2 moved up
    EXPECT_EQ(screen().at(80, 24).ch, 'x');
    EXPECT_EQ(screen().row_text(25), "y");
    EXPECT_EQ(screen().row, 25);
    cputs("\n");
    EXPECT_EQ(screen().row_text(23), std::string(79, ' ') + "x");
    EXPECT_EQ(screen().row_text(24), "y");
    EXPECT_EQ(screen().row_text(25), "");
}

TEST_F(ConsoleTest, FormattedTextOfAnyLength)
{
    clrscr();
    std::string long_text(600, 'z');
    EXPECT_EQ(cprintf("%s", long_text.c_str()), 600);
    EXPECT_EQ(screen().row_text(7), std::string(80, 'z'));
    EXPECT_EQ(screen().row_text(8), std::string(40, 'z'));
    EXPECT_EQ(cprintf("%d-%s", 42, "x"), 4);
    EXPECT_EQ(screen().row_text(8), std::string(40, 'z') + "42-x");
}

TEST_F(ConsoleTest, DumpIsTextThenAttributes)
{
    textbackground(0);
    textcolor(7);
    clrscr();
    textcolor(142);
    putch('A');
    textcolor(15);
    putch(0xC4);
    putch(' ');  // trailing blank: not in the text
    gotoxy(79, 25);
    textbackground(1);
    textcolor(4);
    putch(0xDA);
    const auto lines = split_lines(screen().dump());
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0], "A\xE2\x94\x80");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[24], std::string(78, ' ') + "\xE2\x94\x8C");
    EXPECT_EQ(lines[25], "");
    for (int r = 26; r < 51; ++r) EXPECT_EQ(lines[r].size(), 160u) << r;
    EXPECT_EQ(lines[26].substr(0, 10), "8e0f0f0707");
    EXPECT_EQ(lines[50].substr(154), "071407");
}

TEST(Cp437, HighHalfMatchesTheSystemCodePage)
{
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
    for (int c = 0x20; c <= 0xFF; ++c) {
        if (c == 0x7F) continue;  // the converter keeps DEL a control code
        char in = static_cast<char>(c);
        char out[8] = {};
        char* inp = &in;
        char* outp = out;
        size_t inleft = 1, outleft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1)) << c;
        EXPECT_EQ(platform::cp437_to_utf8(static_cast<uint8_t>(c)), std::string(out, outp)) << "code " << c;
    }
    iconv_close(cd);
    // The PC's glyphs for the control codes, and NUL as a blank.
    EXPECT_EQ(platform::cp437_to_utf8(0x00), " ");
    EXPECT_EQ(platform::cp437_to_utf8(0x01), "\xE2\x98\xBA");  // smiling face
    EXPECT_EQ(platform::cp437_to_utf8(0x7F), "\xE2\x8C\x82");  // house
}

TEST(AnsiColours, RedAndBlueSwapBrightAndBlink)
{
    struct Case {
        uint8_t attr;
        const char* sgr;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"}, {0x01, "\x1b[0;34;40m"}, {0x04, "\x1b[0;31;40m"}, {0x06, "\x1b[0;33;40m"},
        {0x03, "\x1b[0;36;40m"}, {0x0E, "\x1b[0;93;40m"}, {0x0F, "\x1b[0;97;40m"}, {0x8E, "\x1b[0;93;40;5m"},
        {0x14, "\x1b[0;31;44m"}, {0x42, "\x1b[0;32;41m"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ansi_sgr(c.attr), c.sgr) << int(c.attr);
}

TEST(MemoryConsole, TeeCopiesOnlyStandardOutputText)
{
    for (bool tee : {false, true}) {
        install_console(make_memory_console(tee));
        testing::internal::CaptureStdout();
        cputs("screen ");
        out_printf("out %d\n", 1);
        out_flush();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, tee ? "out 1\n" : "");
        EXPECT_EQ(console().screen().row_text(1), "screen out 1");
    }
}

TEST(PlainConsole, CursorMovesBreakNonEmptyLines)
{
    install_console(platform::make_plain_console());
    testing::internal::CaptureStdout();
    gotoxy(1, 1);  // empty line: nothing
    cputs("abc");
    gotoxy(5, 5);
    out_printf("x\n");
    gotoxy(2, 2);  // already at a line start
    textcolor(4);
    putch('y');
    clrscr();
    cputs("z");
    out_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc\nx\ny\nz");
    install_console(make_memory_console(false));
}

TEST(TerminalConsole, KeepsTheSameScreenAsTheMemoryConsole)
{
    auto draw = [] {
        clrscr();
        textcolor(15);
        gotoxy(1, 1);
        putch(0xDA);
        gotoxy(10, 3);
        textcolor(142);
        cputs("blink");
        gotoxy(1, 25);
        out_printf("last\nscrolled");
        return console().screen().dump();
    };
    install_console(make_memory_console(false));
    std::string expected = draw();

    testing::internal::CaptureStdout();
    install_console(platform::make_terminal_console());
    std::string got = draw();
    install_console(make_memory_console(false));  // the terminal console hands back
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(got, expected);
    EXPECT_NE(out.find("\xE2\x94\x8C"), std::string::npos);      // the box corner as UTF-8
    EXPECT_NE(out.find("\x1b[0;93;40;5m"), std::string::npos);   // blinking yellow
    EXPECT_EQ(out.substr(out.size() - 10), "\x1b[0m\x1b[?25h");  // attributes reset, cursor on
}

TEST(Keyboard, ScriptedKeys)
{
    platform::install_keyboard(platform::make_scripted_keyboard("q\nS"));
    EXPECT_EQ(getkey(), 'q');
    EXPECT_EQ(getkey(), platform::KEY_ENTER);
    EXPECT_EQ(getkey(), 'S');
    EXPECT_EQ(getkey(), -1);
    EXPECT_EQ(getkey(), -1);
}

TEST(Keyboard, StdinPipeByteByByteUntilEnd)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char input[] = "a\n\xC4";
    ASSERT_EQ(write(fds[1], input, 3), 3);
    close(fds[1]);
    int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);

    platform::install_keyboard(platform::make_stdin_keyboard());
    std::vector<int> keys;
    for (int i = 0; i < 5; ++i) keys.push_back(getkey());
    platform::install_keyboard(platform::make_scripted_keyboard(""));

    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(keys, (std::vector<int>{'a', platform::KEY_ENTER, 0xC4, -1, -1}));
}

}  // namespace
