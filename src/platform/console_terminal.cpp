// The console on a real terminal: every change of the in-memory screen is sent
// as ANSI sequences (absolute cursor moves, SGR colours, UTF-8 glyphs).
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/console_impl.h"
#include "platform/tty.h"

namespace platform {
namespace {

class TerminalConsole final : public detail::BufferConsole {
public:
    TerminalConsole()
    {
        active = this;
        detail::tty_console_active(&finish_active);
    }

    ~TerminalConsole() override
    {
        finish();
        detail::tty_console_inactive();
        if (active == this) active = nullptr;
    }

    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void put(uint8_t ch) override
    {
        BufferConsole::put(ch);
        flush();
    }
    void write(std::string_view text) override
    {
        BufferConsole::write(text);
        flush();
    }
    void write_stdout(std::string_view text) override
    {
        BufferConsole::write_stdout(text);
        flush();
    }
    void clear() override
    {
        BufferConsole::clear();
        flush();
    }

    // Sends what is pending and puts the terminal's cursor where ours is.
    void flush() override
    {
        move_to(screen_.col, screen_.row);
        if (!out_.empty()) {
            std::fwrite(out_.data(), 1, out_.size(), stdout);
            out_.clear();
        }
        std::fflush(stdout);
    }

protected:
    void on_clear() override
    {
        set_sgr(screen_.attr);
        out_ += "\x1b[2J";
        known_ = false;
        positioned_ = false;
    }
    void on_move() override { positioned_ = true; }
    void on_cell(int col, int row) override { emit_cell(col, row); }
    void on_scroll() override { redraw(); }

private:
    static void finish_active()
    {
        if (active) active->finish();
    }

    // At exit: after a positioned screen, the shell continues below its last
    // used row rather than in the middle of it.
    void finish()
    {
        if (finished_) return;
        finished_ = true;
        if (positioned_) out_ += "\x1b[" + std::to_string(screen_.last_row_in_use()) + ";1H\r\n";
        out_ += "\x1b[0m\x1b[?25h";
        std::fwrite(out_.data(), 1, out_.size(), stdout);
        out_.clear();
        std::fflush(stdout);
    }

    void move_to(int col, int row)
    {
        if (known_ && col == col_ && row == row_) return;
        out_ += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
        col_ = col;
        row_ = row;
        known_ = true;
    }

    void set_sgr(uint8_t attr)
    {
        if (attr == sgr_) return;
        out_ += ansi_sgr(attr);
        sgr_ = attr;
    }

    void emit_cell(int col, int row)
    {
        const Cell cell = screen_.at(col, row);
        move_to(col, row);
        set_sgr(cell.attr);
        out_ += cp437_to_utf8(cell.ch);
        // After the last column the terminal's cursor depends on its width.
        col_ = col + 1;
        known_ = col < SCREEN_COLS;
    }

    void redraw()
    {
        for (int r = 1; r <= SCREEN_ROWS; ++r)
            for (int c = 1; c <= SCREEN_COLS; ++c) emit_cell(c, r);
    }

    static inline TerminalConsole* active = nullptr;

    std::string out_;
    int col_ = 1, row_ = 1;  // the terminal's cursor, when known_
    bool known_ = false;
    int sgr_ = -1;             // attribute last sent; -1 = none yet
    bool positioned_ = false;  // a cursor move happened since the last clear
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<Console> make_terminal_console() { return std::make_unique<TerminalConsole>(); }

}  // namespace platform
