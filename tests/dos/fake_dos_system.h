// A PC for the DOS backend's logic: a text screen of cells, a cursor, keys
// or a redirected standard input, and a record of what reached it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos_system.h"

namespace dostest {

// Keeps all its state in public members, so a test queues keys, input or memory, runs the code
// under test against the interface, and then inspects the screen, cursor and counters. Callers
// give positions as column then row, both from 1, while the array is indexed row first from 0.
// Ports, interrupts and delays do nothing and clock() always returns 0, so on_idle is where a test
// can change something while the code waits.
class FakeDosSystem final : public platform::dos::DosSystem {
public:
    struct Cell {
        uint8_t ch = ' ';
        uint8_t attr = 0x07;
    };
    std::array<std::array<Cell, 80>, 25> screen{};
    int cursor_col = 1, cursor_row = 1;
    uint8_t attr = 0x07;  // the screen's current text attribute
    uint8_t original_attr = 0x1E;

    bool console = true;
    std::deque<int> keys;  // what getch returns, in order
    std::string input;     // the redirected standard input
    std::size_t input_pos = 0;
    int idles = 0;
    std::function<void()> on_idle;  // runs at every idle()
    bool break_signal = false;
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x100000, 0);  // conventional memory
    std::size_t memory_read = 0;                                      // bytes read from it

    uint8_t inportb(uint16_t) override { return 0xFF; }
    void outportb(uint16_t, uint8_t) override {}
    void disable() override {}
    void enable() override {}
    long clock() override { return 0; }
    void delay(unsigned) override {}
    void dosmemget(uint32_t linear, std::size_t count, uint8_t* out) override
    {
        // at() throws std::out_of_range for an address of 0x100000 or more; memory_read then stays
        // as it was.
        for (std::size_t i = 0; i < count; ++i) out[i] = memory.at(linear + i);
        memory_read += count;
    }
    void enable_break_signal() override { break_signal = true; }

    void screen_clear(uint8_t a) override
    {
        for (auto& row : screen)
            for (Cell& cell : row) cell = Cell{' ', a};
        attr = a;
        cursor_col = cursor_row = 1;
    }
    void screen_put(int col, int row, uint8_t ch, uint8_t a) override
    {
        // Column 1, row 1 is screen[0][0]. A 0 becomes a huge index after the cast, so at() throws
        // instead of writing elsewhere. The cursor stays where it was.
        screen.at(static_cast<std::size_t>(row - 1)).at(static_cast<std::size_t>(col - 1)) = Cell{ch, a};
        attr = a;
    }
    void screen_cursor(int col, int row) override
    {
        cursor_col = col;
        cursor_row = row;
    }
    void screen_get(int col, int row, uint8_t& ch, uint8_t& a) override
    {
        const Cell& cell = screen.at(static_cast<std::size_t>(row - 1)).at(static_cast<std::size_t>(col - 1));
        ch = cell.ch;
        a = cell.attr;
    }
    void screen_where(int& col, int& row) override
    {
        col = cursor_col;
        row = cursor_row;
    }
    uint8_t screen_original_attr() override { return original_attr; }
    void screen_set_attr(uint8_t a) override { attr = a; }

    bool stdin_is_console() override { return console; }
    bool key_ready() override { return !keys.empty(); }
    int read_key() override
    {
        // An empty queue gives -1 at once, so a test never blocks on a missing key.
        if (keys.empty()) return -1;
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    int read_byte() override
    {
        if (input_pos >= input.size()) return -1;
        // The cast keeps byte 0xFF as 255, distinct from the -1 that marks the end of input.
        return static_cast<unsigned char>(input[input_pos++]);
    }
    void idle() override
    {
        ++idles;
        // The count is raised first, so the callback can use it to act on, say, the third idle.
        if (on_idle) on_idle();
    }
};

}  // namespace dostest
