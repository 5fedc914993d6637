/*
 * Keeps a text-mode screen in memory and routes the conio-style functions at the end of the file
 * to whichever console and keyboard are installed. Text passes through put_char, which updates
 * cells and cursor and scrolls when needed, and then reaches the backend whole through on_text,
 * with a flag telling standard output from screen text. Backends differ in these hooks: one can
 * copy standard-output text to stdout, the other prints all text as plain lines. The installed
 * backends are global pointers, filled with in-memory defaults on first use if nothing was
 * installed before.
 */
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/console_impl.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Code page 437 as Unicode code points. 0x00 shows as a blank, 0x01-0x1F and
// 0x7F are the PC's glyphs for the control codes.
constexpr char32_t CP437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// UTF-8 of every table entry, built once: at most 3 bytes each (all in the BMP).
struct Utf8Table {
    // The bytes are not meant to be read as C strings: code 0x00 is a valid entry, and len says
    // how many bytes count.
    char bytes[256][4]{};
    unsigned char len[256]{};
    constexpr Utf8Table()
    {
        for (int i = 0; i < 256; ++i) {
            char32_t c = CP437[i];
            char* b = bytes[i];
            if (c < 0x80) {
                b[0] = static_cast<char>(c);
                len[i] = 1;
            } else if (c < 0x800) {
                // Two-byte form: 0x00E4 becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x24 = 0xA4.
                b[0] = static_cast<char>(0xC0 | (c >> 6));
                b[1] = static_cast<char>(0x80 | (c & 0x3F));
                len[i] = 2;
            } else {
                // Three-byte form: 0x2588 splits into 2, 0x16 and 0x08, giving 0xE2 0x96 0x88.
                b[0] = static_cast<char>(0xE0 | (c >> 12));
                b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                b[2] = static_cast<char>(0x80 | (c & 0x3F));
                len[i] = 3;
            }
        }
    }
};
// Being constexpr, the table is ready before any static constructor could print.
constexpr Utf8Table UTF8{};

// The text-mode colours are IRGB (1 blue, 4 red); ANSI numbers them RGB the
// other way round (1 red, 4 blue).
constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Scripted keys for tests.
class ScriptedKeyboard final : public Keyboard {
public:
    explicit ScriptedKeyboard(std::string keys) : keys_(std::move(keys)) {}
    int get_key() override
    {
        // Once the script is used up, each further call returns -1 instead of waiting.
        if (pos_ >= keys_.size()) return -1;
        // Going through unsigned char keeps byte 0xFF at 255; as a signed char it would look like
        // the -1 above.
        unsigned char c = static_cast<unsigned char>(keys_[pos_++]);
        return c == '\n' ? KEY_ENTER : c;
    }

private:
    std::string keys_;
    std::size_t pos_ = 0;
};

// The in-memory screen; standard-output text optionally copied to stdout.
class MemoryConsole final : public detail::BufferConsole {
public:
    explicit MemoryConsole(bool tee) : tee_(tee) {}
    void flush() override
    {
        if (tee_) std::fflush(stdout);
    }

protected:
    void on_text(std::string_view text, bool to_stdout) override
    {
        // Text written to the screen alone stays in the buffer even when copying is on.
        if (tee_ && to_stdout) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
    }

private:
    bool tee_;
};

// Everything as plain lines on stdout; positioning only breaks lines.
class PlainConsole final : public detail::BufferConsole {
public:
    void flush() override { std::fflush(stdout); }

protected:
    void on_clear() override { break_line(); }
    void on_move() override { break_line(); }
    // Passes the bytes on as they came, without converting them from code page 437, and ignores
    // the flag, so screen and standard-output text share one stream.
    void on_text(std::string_view text, bool) override
    {
        // back() below needs at least one character, and empty text leaves the line state
        // unchanged.
        if (text.empty()) return;
        std::fwrite(text.data(), 1, text.size(), stdout);
        line_empty_ = text.back() == '\n';
    }

private:
    void break_line()
    {
        // Several moves or clears in a row give at most one line break, and none before the first
        // output, because the flag starts out true.
        if (!line_empty_) {
            std::fputc('\n', stdout);
            line_empty_ = true;
        }
    }
    bool line_empty_ = true;
};

// Installed backends. Deliberately never destroyed: exit handlers still write
// to the console and the terminal is restored after them.
Console* current_console = nullptr;
Keyboard* current_keyboard = nullptr;

}  // namespace

// ---- ScreenBuffer ----

std::string ScreenBuffer::row_text(int row1) const
{
    // Trailing spaces and zero cells are cut whatever their colour, so a row holding just a
    // coloured background comes back empty, as does a row number off the screen.
    std::string text;
    if (row1 < 1 || row1 > SCREEN_ROWS) return text;
    int last = SCREEN_COLS;
    const auto& row = cells[row1 - 1];
    while (last > 0 && (row[last - 1].ch == ' ' || row[last - 1].ch == 0)) --last;
    for (int c = 0; c < last; ++c) text += cp437_to_utf8(row[c].ch);
    return text;
}

int ScreenBuffer::last_row_in_use() const
{
    // Searches upwards from the bottom and stops at the cursor: with the cursor on row 5, text on
    // row 9 gives 9, while text on row 3 alone gives 5.
    for (int r = SCREEN_ROWS; r > row; --r)
        if (!row_text(r).empty()) return r;
    return row;
}

// Puts the text of all rows first, then an empty line, then two hex digits per cell: attribute
// 0x1F appears as "1f".
std::string ScreenBuffer::dump() const
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        out += row_text(r);
        out += '\n';
    }
    out += '\n';
    for (const auto& row : cells) {
        for (const Cell& cell : row) {
            out += HEX[cell.attr >> 4];
            out += HEX[cell.attr & 0x0F];
        }
        out += '\n';
    }
    return out;
}

std::string_view cp437_to_utf8(uint8_t ch) { return {UTF8.bytes[ch], UTF8.len[ch]}; }

std::string ansi_sgr(uint8_t attr)
{
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    // The leading 0 resets earlier attributes, so blinking from a previous sequence does not carry
    // over.
    std::string s = "\x1b[0;";
    // Bright colours use the 90 range: attribute 0x1E has foreground 14, giving 90 + 3 = 93, and
    // background 1, giving 40 + 4 = 44.
    s += std::to_string(fg >= 8 ? 90 + ANSI_OF_PC[fg - 8] : 30 + ANSI_OF_PC[fg]);
    s += ';';
    s += std::to_string(40 + ANSI_OF_PC[bg]);
    if (attr & 0x80) s += ";5";
    s += 'm';
    return s;
}

// ---- the shared console core ----

namespace detail {

void BufferConsole::clear()
{
    // Cells are filled with the current attribute, so a background set beforehand colours the
    // whole screen.
    for (auto& row : screen_.cells)
        for (Cell& cell : row) cell = Cell{' ', screen_.attr};
    screen_.col = 1;
    screen_.row = 1;
    on_clear();
}

void BufferConsole::set_color(int value)
{
    // Replaces the foreground and the blink bit 0x80 and keeps the background: 0x17 with value 14
    // becomes 0x1E.
    screen_.attr = static_cast<uint8_t>((screen_.attr & 0x70) | (value & 0x8F));
}

void BufferConsole::set_background(int value)
{
    // Just three bits of the value fit between the foreground and the blink bit, both of which are
    // kept.
    screen_.attr = static_cast<uint8_t>((screen_.attr & 0x8F) | ((value & 7) << 4));
}

void BufferConsole::gotoxy(int col, int row)
{
    // As on the PC, a position off the screen is ignored.
    if (col < 1 || col > SCREEN_COLS || row < 1 || row > SCREEN_ROWS) return;
    screen_.col = col;
    screen_.row = row;
    on_move();
}

void BufferConsole::new_line()
{
    // A line feed also returns to column 1, so no '\r' is needed before it.
    screen_.col = 1;
    if (screen_.row < SCREEN_ROWS) {
        ++screen_.row;
        return;
    }
    // On the bottom row the cursor stays and the contents move up; rows are copied from the top
    // down so that none is overwritten before it has been moved.
    for (int r = 1; r < SCREEN_ROWS; ++r) screen_.cells[r - 1] = screen_.cells[r];
    for (Cell& cell : screen_.cells[SCREEN_ROWS - 1]) cell = Cell{' ', screen_.attr};
    on_scroll();
}

void BufferConsole::put_char(uint8_t ch)
{
    // The codes listed here act on the cursor or do nothing; other control codes fall through and
    // are stored as characters with glyphs of their own.
    switch (ch) {
    case '\n':
        new_line();
        return;
    case '\r':
        screen_.col = 1;
        return;
    case '\a':
        return;
    case '\b':
        // Moves left without erasing the cell, and stops at column 1.
        if (screen_.col > 1) --screen_.col;
        return;
    case '\t': {
        // Tab stops lie at columns 1, 9, 17 and so on: from column 8 the next is 9, from column 9
        // it is 17. The cells in between keep their contents.
        int next = ((screen_.col - 1) / 8 + 1) * 8 + 1;
        if (next > SCREEN_COLS)
            new_line();
        else
            screen_.col = next;
        return;
    }
    default:
        break;
    }
    int col = screen_.col, row = screen_.row;
    screen_.cells[row - 1][col - 1] = Cell{ch, screen_.attr};
    // Wrapping happens as soon as the last column is filled, so a character in the bottom right
    // corner scrolls the screen at once.
    if (col < SCREEN_COLS)
        ++screen_.col;
    else
        new_line();
    on_cell(col, row);
}

void BufferConsole::put(uint8_t ch)
{
    put_char(ch);
    char c = static_cast<char>(ch);
    // The view points at a local variable, so a backend must use the text before on_text returns.
    on_text(std::string_view(&c, 1), false);
}

void BufferConsole::write(std::string_view text)
{
    // The screen is updated for the whole text before the backend sees it in a single on_text
    // call.
    for (char c : text) put_char(static_cast<uint8_t>(c));
    on_text(text, false);
}

void BufferConsole::write_stdout(std::string_view text)
{
    for (char c : text) put_char(static_cast<uint8_t>(c));
    on_text(text, true);
}

}  // namespace detail

// ---- factories and the installed backends ----

std::unique_ptr<Console> make_memory_console(bool tee_stdout) { return std::make_unique<MemoryConsole>(tee_stdout); }

std::unique_ptr<Console> make_plain_console() { return std::make_unique<PlainConsole>(); }

std::unique_ptr<Keyboard> make_scripted_keyboard(std::string keys)
{
    return std::make_unique<ScriptedKeyboard>(std::move(keys));
}

// Takes ownership and destroys the previous console, so references obtained from console() before
// this call must not be used afterwards. Installing null makes the next console() call create the
// default.
void install_console(std::unique_ptr<Console> c)
{
    // Output still held by the old backend is pushed out before it goes.
    if (current_console) current_console->flush();
    delete current_console;
    current_console = c.release();
}

void install_keyboard(std::unique_ptr<Keyboard> k)
{
    delete current_keyboard;
    current_keyboard = k.release();
}

Console& console()
{
    // The fallback records text without copying it to stdout, so early output stays in memory.
    if (!current_console) current_console = make_memory_console(false).release();
    return *current_console;
}

Keyboard& keyboard()
{
    if (!current_keyboard) current_keyboard = make_scripted_keyboard("").release();
    return *current_keyboard;
}

}  // namespace platform

// ---- conio-style operations ----

namespace {

// Formats into a stack buffer, or into a string when the text is longer.
template <typename Sink>
int format_to(Sink sink, const char* format, va_list args)
{
    char buf[512];
    // The first vsnprintf uses up args, so a second pass over the arguments needs its own copy.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    // On a formatting error the sink is not called, and the negative result goes back to the
    // caller.
    if (n < 0) {
        va_end(again);
        return n;
    }
    // n leaves out the terminating zero: 511 characters still fit the 512-byte buffer, 512 take
    // the longer path.
    if (static_cast<std::size_t>(n) < sizeof buf) {
        sink(std::string_view(buf, static_cast<std::size_t>(n)));
    } else {
        // The extra byte is for the zero that vsnprintf writes; the resize afterwards removes it
        // from the text.
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        big.resize(static_cast<std::size_t>(n));
        sink(std::string_view(big));
    }
    va_end(again);
    return n;
}

}  // namespace

void clrscr() { platform::console().clear(); }
void textcolor(int value) { platform::console().set_color(value); }
void textbackground(int value) { platform::console().set_background(value); }
void gotoxy(int col, int row) { platform::console().gotoxy(col, row); }
// Just the low byte of ch is kept, as a code page 437 character.
void putch(int ch) { platform::console().put(static_cast<uint8_t>(ch)); }
void cputs(const char* text) { platform::console().write(text ? text : ""); }

int cprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = format_to([](std::string_view s) { platform::console().write(s); }, format, args);
    va_end(args);
    return n;
}

// Differs from cprintf in marking the text as standard output, which is what lets a copying memory
// console pass it on.
int out_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = format_to([](std::string_view s) { platform::console().write_stdout(s); }, format, args);
    va_end(args);
    return n;
}

void out_flush() { platform::console().flush(); }

int getkey()
{
    platform::poll_interrupt();
    // Flushing before the read makes a pending prompt visible while the keyboard waits.
    platform::console().flush();
    return platform::keyboard().get_key();
}
