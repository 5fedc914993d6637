// Text console and keyboard: the program's screen and its keys.
//
// The screen is 80x25 cells of a code page 437 character and an attribute byte
// (bits 0-3 foreground, 4-6 background, 7 blink), as on a PC text screen.
// Positions count from 1. Two kinds of text reach it, as on the original
// platform where both end up on the same screen at the cursor:
//  - console writes (`cputs`, `cprintf`, `putch`): the program's positioned output;
//  - standard-output text (`out_printf`): option echoes, start-up and bus messages.
// A backend that does not draw on a terminal also copies standard-output text to
// the process's real standard output, so scripted runs can be followed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int SCREEN_COLS = 80;
inline constexpr int SCREEN_ROWS = 25;

// What the keyboards return for ENTER (as a PC's getch does; '\n' on input maps to it).
inline constexpr int KEY_ENTER = 13;
// What the standard-input keyboard returns for one key that arrives as several
// bytes: an escape sequence (arrows, function keys, Home, End, ...), an Alt
// combination at a terminal, a UTF-8 character. Not a byte value, so it is
// never taken for a letter.
inline constexpr int KEY_OTHER = 0x100;

struct Cell {
    uint8_t ch = ' ';  // code page 437
    uint8_t attr = 0x07;
};

// The in-memory picture of the screen that every console keeps.
struct ScreenBuffer {
    std::array<std::array<Cell, SCREEN_COLS>, SCREEN_ROWS> cells{};
    int col = 1;  // cursor, 1-based
    int row = 1;
    uint8_t attr = 0x07;  // attribute of the next character written

    Cell at(int col1, int row1) const { return cells[row1 - 1][col1 - 1]; }
    // Text of one row (1-based) as Unicode (UTF-8), trailing blanks removed.
    std::string row_text(int row1) const;
    // The lowest row that holds text, or the cursor's row when that is lower:
    // where a program's screen ends for what follows it at exit.
    int last_row_in_use() const;
    // 25 rows of text, an empty line, 25 rows of 80 two-digit hex attributes.
    std::string dump() const;
};

class Console {
public:
    virtual ~Console() = default;
    virtual void clear() = 0;                    // blank screen, cursor to 1,1
    virtual void set_color(int value) = 0;       // attr = (attr & 0x70) | (value & 0x8F)
    virtual void set_background(int value) = 0;  // attr = (attr & 0x8F) | ((value & 7) << 4)
    virtual void gotoxy(int col, int row) = 0;
    virtual void put(uint8_t ch) = 0;                      // one character; '\n' moves to column 1 of the next row
    virtual void write(std::string_view text) = 0;         // console text at the cursor
    virtual void write_stdout(std::string_view text) = 0;  // standard-output text at the cursor
    virtual void flush() = 0;
    virtual const ScreenBuffer& screen() const = 0;
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // One key without echo; -1 at end of input.
    virtual int get_key() = 0;
};

void install_console(std::unique_ptr<Console> console);
void install_keyboard(std::unique_ptr<Keyboard> keyboard);
Console& console();
Keyboard& keyboard();

// Consoles.
// The in-memory screen; with tee_stdout, standard-output text is also copied to
// the process's standard output.
std::unique_ptr<Console> make_memory_console(bool tee_stdout);
// A real terminal: ANSI sequences, code page 437 frame characters as Unicode; it
// keeps an in-memory screen too (for the screen dump).
std::unique_ptr<Console> make_terminal_console();
// Plain lines for tools: console and standard-output text both go to standard
// output; a cursor move starts a new line when the current one is not empty.
std::unique_ptr<Console> make_plain_console();

// Keys: raw mode on a terminal (restored at every exit), else byte by byte from
// standard input ('\n' is ENTER; end of input gives -1). A multi-byte key is
// read whole and gives KEY_OTHER; a lone ESC gives 27.
std::unique_ptr<Keyboard> make_stdin_keyboard();
// Keys from a string, for tests ('\n' gives KEY_ENTER); -1 once used up.
std::unique_ptr<Keyboard> make_scripted_keyboard(std::string keys);

// Until a console or keyboard is installed, console() is an in-memory screen
// (not copied to stdout) and keyboard() has no keys (-1).

// UTF-8 of a code page 437 character (0x00 is a blank).
std::string_view cp437_to_utf8(uint8_t ch);
// ANSI SGR sequence for a text-mode attribute: foreground (8-15 as the bright
// colours 90-97), background, and blink as SGR 5.
std::string ansi_sgr(uint8_t attr);

}  // namespace platform

// conio-style operations as the program uses them.
void clrscr();
void textcolor(int value);
void textbackground(int value);
void gotoxy(int col, int row);
void putch(int ch);
void cputs(const char* text);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text for standard output, at the cursor.
int out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out_flush();
int getkey();
