/*
 * Checks a text console and its keyboard by what they leave behind: the cells, attributes and
 * cursor of an in-memory screen, the bytes sent to standard output, and the codes getkey()
 * returns. The installed console and keyboard are shared by the whole process, so a test that
 * draws or reads first installs the one it needs. Keys come from a script, a pipe or a
 * pseudo-terminal, and an empty script is installed before a borrowed standard input is given
 * back. The last test forks children that die in different ways and examines the terminal they
 * leave.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console.h"

using platform::console;
using platform::install_console;
using platform::make_memory_console;

namespace {

// Cuts at each newline and keeps empty lines between two of them. A final newline adds no empty
// line, while an unfinished last line is kept: "a\n\nb" gives "a", "", "b".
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
    // A new console for each test, so no cursor position, colour or text carries over from the one
    // before.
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
    // The attribute is the colour's blink bit and low four bits plus three background bits shifted
    // up by four. Background 3 with colour 0xFF gives 0x30 | 0x8F = 0xBF, and background 9 counts
    // as 1, so colour 15 gives 0x1F.
    for (const auto& c : cases) {
        textcolor(7);
        // The background is set before the colour under test, so the check shows that textcolor()
        // leaves it alone.
        textbackground(c.background);
        textcolor(c.colour);
        EXPECT_EQ(screen().attr, c.attr) << "background " << c.background << " colour " << c.colour;
        putch('x');
        // Writing moved the cursor one column on, so the new cell is at col - 1.
        EXPECT_EQ(screen().at(screen().col - 1, screen().row).attr, c.attr);
    }
    // The reverse order: 142 is 0x8E, and background 4 adds 0x40 without touching the blink bit or
    // the foreground.
    textbackground(0);
    textcolor(142);
    textbackground(4);
    EXPECT_EQ(screen().attr, 0xCE);  // background set under a blinking colour
}

TEST_F(ConsoleTest, WritesWrapBreakAndScroll)
{
    clrscr();
    // Columns and rows count from 1. The first 80 characters fill row 1, the other five wrap to
    // row 2, and the cursor stops at column 6.
    cputs(std::string(85, 'a').c_str());
    EXPECT_EQ(screen().row_text(1), std::string(80, 'a'));
    EXPECT_EQ(screen().row_text(2), "aaaaa");
    EXPECT_EQ(screen().col, 6);

    // A newline also returns to column 1: "b" ends row 2, "c" is the first cell of row 3, and the
    // cursor is then in column 2.
    out_printf("b\nc");
    EXPECT_EQ(screen().row_text(2), "aaaaab");
    EXPECT_EQ(screen().row_text(3), "c");
    EXPECT_EQ(screen().col, 2);

    gotoxy(0, 5);  // off the screen: ignored
    gotoxy(81, 5);
    gotoxy(3, 26);
    // Each of the three moves has one coordinate out of range, and a refused move changes neither
    // column nor row.
    EXPECT_EQ(screen().col, 2);
    EXPECT_EQ(screen().row, 3);

    // Writing past the bottom right cell moves everything up one row, so "x" is found on row 24
    // and "y" starts row 25. The newline that follows scrolls once more and takes "x" to row 23.
    gotoxy(80, 25);
    cputs("xy");                                // the last cell, then a scroll
    EXPECT_EQ(screen().row_text(1), "aaaaab");  // row 2 moved up
    EXPECT_EQ(screen().at(80, 24).ch, 'x');
    EXPECT_EQ(screen().row_text(25), "y");
    EXPECT_EQ(screen().row, 25);
    cputs("\n");
    // row_text() keeps leading blanks and drops trailing ones, hence 79 blanks before the "x" and
    // an empty string for a blank row.
    EXPECT_EQ(screen().row_text(23), std::string(79, ' ') + "x");
    EXPECT_EQ(screen().row_text(24), "y");
    EXPECT_EQ(screen().row_text(25), "");
}

TEST_F(ConsoleTest, FormattedTextOfAnyLength)
{
    clrscr();
    // 600 characters are seven full rows of 80 and 40 more on row 8. The return value is the
    // number of characters formatted, and no part of a long text may be cut.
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
    // Each of the 80 cells takes two hex digits, and attribute rows are not trimmed as text rows
    // are.
    for (int r = 26; r < 51; ++r) EXPECT_EQ(lines[r].size(), 160u) << r;
    // One cell of blinking yellow, two of colour 15 (the line glyph and the blank), then cells
    // that still have the 07 they were cleared with. The blank is missing from the text but shows
    // here.
    EXPECT_EQ(lines[26].substr(0, 10), "8e0f0f0707");
    // Offset 154 is 77 cells of two digits, so this reads columns 78 to 80. Only column 79 was
    // written, with blue behind red: 0x14.
    EXPECT_EQ(lines[50].substr(154), "071407");
}

TEST(Cp437, HighHalfMatchesTheSystemCodePage)
{
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
    // Codes below 0x20 are control codes to the converter, so the PC glyphs for some of them are
    // checked by hand after the loop.
    for (int c = 0x20; c <= 0xFF; ++c) {
        if (c == 0x7F) continue;  // the converter keeps DEL a control code
        char in = static_cast<char>(c);
        char out[8] = {};
        char* inp = &in;
        char* outp = out;
        size_t inleft = 1, outleft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1)) << c;
        // iconv() moves outp past the bytes it wrote, so the string holds exactly the one
        // converted character.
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
    // The PC attribute has blue in bit 0 and red in bit 2, while ANSI numbers red 1 and blue 4. So
    // 0x14, red on blue, becomes 31;44. Bright foregrounds use 90 to 97, and bit 7 adds ";5": 0x8E
    // gives 93;40;5.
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
        // Flushed before the capture ends, so text still buffered is counted.
        out_flush();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, tee ? "out 1\n" : "");
        // The screen gets both texts whether or not the copy is on; cputs() text never reaches
        // standard output here.
        EXPECT_EQ(console().screen().row_text(1), "screen out 1");
    }
}

TEST(PlainConsole, CursorMovesBreakNonEmptyLines)
{
    install_console(platform::make_plain_console());
    // A cursor move or clear writes a newline only when the current line has text. "abc" is broken
    // by gotoxy(5, 5), "x\n" leaves nothing to break for gotoxy(2, 2), and clrscr() breaks after
    // "y". The colour change sends no bytes.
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
    // The newline on row 25 scrolls the screen, so the comparison also covers text that has moved.
    // The corner drawn on row 1 is gone from the dump but must still be in the bytes sent.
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
    // Replacing the terminal console makes it send its closing sequences, so this must come before
    // the capture is read.
    install_console(make_memory_console(false));  // the terminal console hands back
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(got, expected);
    EXPECT_NE(out.find("\xE2\x94\x8C"), std::string::npos);      // the box corner as UTF-8
    EXPECT_NE(out.find("\x1b[0;93;40;5m"), std::string::npos);   // blinking yellow
    // The two sequences are four and six bytes long, hence the last 10.
    EXPECT_EQ(out.substr(out.size() - 10), "\x1b[0m\x1b[?25h");  // attributes reset, cursor on
}

TEST(Keyboard, ScriptedKeys)
{
    platform::install_keyboard(platform::make_scripted_keyboard("q\nS"));
    EXPECT_EQ(getkey(), 'q');
    EXPECT_EQ(getkey(), platform::KEY_ENTER);
    EXPECT_EQ(getkey(), 'S');
    // Once the script is used up, each further call returns -1 instead of waiting.
    EXPECT_EQ(getkey(), -1);
    EXPECT_EQ(getkey(), -1);
}

// Standard input replaced by `fd` for the life of the object.
class StdinFrom {
public:
    // Keeps a duplicate of the real standard input and makes descriptor 0 refer to `fd`. The
    // caller still owns `fd` and may close it straight away.
    explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~StdinFrom()
    {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    int saved_;
};

// The first `count` keys of the stdin keyboard reading `input` from a pipe.
std::vector<int> keys_from_pipe(const std::string& input, int count)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    // All input is written before anyone reads, so it has to fit in the pipe's buffer.
    if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return {};
    // With the only write end closed, a read past the input reports the end; otherwise it would
    // wait for ever.
    close(fds[1]);
    StdinFrom from_pipe(fds[0]);
    close(fds[0]);
    platform::install_keyboard(platform::make_stdin_keyboard());
    std::vector<int> keys;
    for (int i = 0; i < count; ++i) keys.push_back(getkey());
    // Done while descriptor 0 is still the pipe; from_pipe gives the real input back on return.
    platform::install_keyboard(platform::make_scripted_keyboard(""));
    return keys;
}

constexpr int OTHER = platform::KEY_OTHER;
constexpr int ENTER = platform::KEY_ENTER;

TEST(Keyboard, StdinPipeByteByByteUntilEnd)
{
    EXPECT_EQ(keys_from_pipe("a\n\xC4", 5), (std::vector<int>{'a', ENTER, 0xC4, -1, -1}));
}

TEST(Keyboard, StreamReadsEscapeSequencesAndCharactersWhole)
{
    // A sequence broken off by a foreign byte is still one key, and that byte is read again as the
    // next: "\x1b[12\n" gives OTHER, then ENTER. With 66 digits after "\x1b[", 64 belong to the
    // sequence and two come out as '1'. A lead byte with nothing valid after it is returned as
    // itself, but "\xE2\x82" cut short is OTHER.
    struct Case {
        const char* what;
        std::string input;
        std::vector<int> keys;
    } cases[] = {
        {"arrows, F1, F5, Ctrl+Left, Linux F1",
         "\x1b[A\x1b[B\x1bOP\x1b[15~\x1b[1;5D\x1b[[Aq",
         {OTHER, OTHER, OTHER, OTHER, OTHER, OTHER, 'q', -1}},
        {"no timing in a stream: ESC then a letter is two keys", "\x1bq\x1b\x1b[C", {27, 'q', 27, OTHER, -1}},
        {"a lone ESC at the end", "s\x1b", {'s', 27, -1}},
        {"a sequence cut by a byte that cannot belong to it",
         "\x1b[12\n\x1bO\x1b[Ds",
         {OTHER, ENTER, OTHER, OTHER, 's', -1}},
        {"a sequence cut by the end of input", "\x1b[1;", {OTHER, -1}},
        {"a sequence body ends after 64 bytes", "\x1b[" + std::string(66, '1') + "s", {OTHER, '1', '1', 's', -1}},
        {"UTF-8 characters are one key each", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80q", {OTHER, OTHER, OTHER, 'q', -1}},
        {"a lead byte without its continuation is a key of its own",
         "\xC3q\xE2\x82s\xC3",
         {0xC3, 'q', OTHER, 's', 0xC3, -1}},
    };
    // The length of the expected list decides how many keys are read; its closing -1 proves that
    // nothing was left over.
    for (const auto& c : cases) EXPECT_EQ(keys_from_pipe(c.input, static_cast<int>(c.keys.size())), c.keys) << c.what;
}

// A pseudo-terminal pair: the master plays the user's terminal.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty()
    {
        // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // On failure slave stays -1, which the tests check before going on.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        const char* name = ptsname(master);
        if (name) slave = open(name, O_RDWR | O_NOCTTY);
    }
    ~Pty()
    {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool type(const std::string& bytes) const
    {
        return write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    termios mode() const
    {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    // Everything the terminal has been sent so far.
    std::string output() const
    {
        std::string out;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        // A zero timeout asks only for what is already there. A plain read would block once the
        // output ran out, because the slave is still open.
        while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

bool same_mode(const termios& a, const termios& b)
{
    // Compares the flags and control characters field by field; line speeds are left out.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST(Keyboard, TerminalReadsEachKeyPressWhole)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const termios before = pty.mode();
    // If the terminal were not in line mode at the start, finding it off later would prove
    // nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        StdinFrom from_terminal(pty.slave);
        platform::install_keyboard(platform::make_stdin_keyboard());
        const termios raw = pty.mode();
        EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
        EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl-C still interrupts

        // What a terminal sends for: Up, F1, F5, Ctrl+Left, é, Alt+x, Alt+Down, Alt+ESC, q, Enter.
        ASSERT_TRUE(pty.type("\x1b[A\x1bOP\x1b[15~\x1b[1;5D\xC3\xA9\x1bx\x1b\x1b[B\x1b\x1bq\n"));
        std::vector<int> keys;
        for (int i = 0; i < 10; ++i) keys.push_back(getkey());
        // Unlike in a pipe, ESC with a byte right behind it is one key here, so Alt+x gives a
        // single OTHER. Alt+ESC uses up both ESC bytes, which leaves 'q' as a key of its own.
        EXPECT_EQ(keys, (std::vector<int>{OTHER, OTHER, OTHER, OTHER, OTHER, OTHER, OTHER, OTHER, 'q', ENTER}));

        // ESC pressed alone: nothing follows, and the key comes without waiting for the next one.
        ASSERT_TRUE(pty.type("\x1b"));
        EXPECT_EQ(getkey(), 27);
        ASSERT_TRUE(pty.type("s"));
        EXPECT_EQ(getkey(), 's');
        // Replacing the keyboard puts the old mode back, and that has to happen while descriptor 0
        // is still this terminal.
        platform::install_keyboard(platform::make_scripted_keyboard(""));
    }
    EXPECT_TRUE(same_mode(pty.mode(), before));
}

void throw_out_of_noexcept_code();
// Called through a volatile pointer, so the compiler cannot tell what is called and must keep the
// path of an exception leaving a noexcept function, which ends in std::terminate().
void (*volatile thrower)() = throw_out_of_noexcept_code;
void throw_out_of_noexcept_code() { throw std::runtime_error("escaped"); }
void escape_an_exception() noexcept { thrower(); }

void write_to_a_closed_pipe()
{
    int fds[2];
    if (pipe(fds) != 0) _exit(90);
    close(fds[0]);
    // Standard output now leads to a pipe without a reader, where a write raises SIGPIPE. The
    // terminal no longer receives console output, so no closing sequence can reach it this way.
    dup2(fds[1], STDOUT_FILENO);
    out_printf("lost\n");
    out_flush();
    std::fputs("lost\n", stdout);
    std::fflush(stdout);
}

void abort_now() { std::abort(); }

// Runs after the keyboard and console are installed, so it removes any SIGABRT handler they set.
// The terminal can then be restored only during std::terminate(), before abort() kills the
// process.
void terminate_with_only_the_terminate_handler()
{
    std::signal(SIGABRT, SIG_DFL);  // nobody else restores
    escape_an_exception();
}

// A program with the raw keyboard and the terminal console on a terminal dies:
// the terminal is left as it was found, and the cursor is shown again.
TEST(Terminal, RestoredWhenTheProgramDies)
{
    struct Case {
        const char* what;
        void (*die)();
        int signal;
        bool console_on_terminal;  // standard output still goes to the terminal
    } cases[] = {
        {"writing to a closed pipe", write_to_a_closed_pipe, SIGPIPE, false},
        {"abort", abort_now, SIGABRT, true},
        {"an exception that escapes", terminate_with_only_the_terminate_handler, SIGABRT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        const termios before = pty.mode();
        // The child reports on `ready` once it has drawn, then waits on `go`, so the parent can
        // look at the raw mode while the child is sure to be alive.
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        // Output still buffered at the fork would otherwise be written by both processes.
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(60);  // a child that does not die ends all the same
            // Handlers are inherited across fork, so the child starts from the default actions.
            std::signal(SIGPIPE, SIG_DFL);
            std::signal(SIGABRT, SIG_DFL);
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(pty.slave, fd);
            platform::install_keyboard(platform::make_stdin_keyboard());
            platform::install_console(platform::make_terminal_console());
            gotoxy(1, 1);
            cputs("drawn");
            char byte = 'r';
            if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(91);
            c.die();
            // Reached only if die() returned. An ordinary exit fails the WIFSIGNALED check below,
            // which prints the status.
            _exit(92);
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_FALSE(pty.mode().c_lflag & ICANON);  // the child's keyboard is raw
        ASSERT_EQ(write(go[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        // The parent kept the slave open, so mode and output can still be read after the child is
        // gone.
        EXPECT_TRUE(same_mode(pty.mode(), before));
        const std::string out = pty.output();
        const auto drawn = out.find("drawn");
        ASSERT_NE(drawn, std::string::npos);
        // Searching from "drawn" on ignores any reset sent earlier, so only one sent while dying
        // counts.
        EXPECT_EQ(out.find("\x1b[0m\x1b[?25h", drawn) != std::string::npos, c.console_on_terminal) << out;
    }
}

}  // namespace
