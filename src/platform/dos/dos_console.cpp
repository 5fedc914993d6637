#include "platform/dos/dos_console.h"

#include <algorithm>
#include <cstdlib>

#include "platform/console_impl.h"
#include "platform/platform.h"

namespace platform::dos {
namespace {

class DosConsole final : public detail::BufferConsole {
public:
    explicit DosConsole(DosSystem& system) : system_(system)
    {
        adopt_screen();
        active = this;
        static const bool registered = std::atexit(finish_active) == 0;
        (void)registered;
    }

    ~DosConsole() override
    {
        finish();
        if (active == this) active = nullptr;
    }

    DosConsole(const DosConsole&) = delete;
    DosConsole& operator=(const DosConsole&) = delete;

    // Puts the screen's cursor where ours is.
    void flush() override { system_.screen_cursor(screen_.col, screen_.row); }

protected:
    void on_clear() override
    {
        system_.screen_clear(screen_.attr);
        positioned_ = false;
        flush();
    }
    void on_move() override
    {
        positioned_ = true;
        flush();
    }
    void on_cell(int col, int row) override
    {
        const Cell cell = screen_.at(col, row);
        system_.screen_put(col, row, cell.ch, cell.attr);
    }
    void on_scroll() override
    {
        for (int r = 1; r <= SCREEN_ROWS; ++r)
            for (int c = 1; c <= SCREEN_COLS; ++c) on_cell(c, r);
    }
    void on_text(std::string_view, bool) override { flush(); }

private:
    // The program's picture starts as what DOS left on the screen, so text
    // before the first clear appears at DOS's cursor and scrolls as DOS's own.
    void adopt_screen()
    {
        for (int r = 1; r <= SCREEN_ROWS; ++r) {
            for (int c = 1; c <= SCREEN_COLS; ++c) {
                Cell& cell = screen_.cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
                system_.screen_get(c, r, cell.ch, cell.attr);
            }
        }
        int col = 1, row = 1;
        system_.screen_where(col, row);
        screen_.col = std::clamp(col, 1, SCREEN_COLS);
        screen_.row = std::clamp(row, 1, SCREEN_ROWS);
        screen_.attr = system_.screen_original_attr();
    }

    static void finish_active()
    {
        if (active) active->finish();
    }

    // After a positioned screen, DOS's prompt continues below its last used
    // row rather than in the middle of it.
    void finish()
    {
        if (finished_) return;
        finished_ = true;
        system_.screen_set_attr(system_.screen_original_attr());
        if (!positioned_) return;
        const int last = screen_.last_row_in_use();
        if (last < SCREEN_ROWS) {
            system_.screen_cursor(1, last + 1);
        } else {
            // The last row is in use: scroll once so the prompt gets a row.
            screen_.col = 1;
            screen_.row = SCREEN_ROWS;
            write("\n");
        }
    }

    static inline DosConsole* active = nullptr;

    DosSystem& system_;
    bool positioned_ = false;  // a cursor move happened since the last clear
    bool finished_ = false;
};

class DosKeyboard final : public Keyboard {
public:
    explicit DosKeyboard(DosSystem& system) : system_(system), console_(system.stdin_is_console()) {}

    int get_key() override
    {
        if (at_end_) return -1;
        if (!console_) {
            const int c = system_.read_byte();
            if (c < 0) {
                at_end_ = true;
                return -1;
            }
            return c == '\n' ? KEY_ENTER : c;
        }
        for (;;) {
            poll_interrupt();
            if (!system_.key_ready()) {
                system_.idle();
                continue;
            }
            const int c = system_.read_key();
            if (c == 0) {
                system_.read_key();  // the extended key's scan code
                continue;
            }
            if (c == CTRL_C) {
                request_interrupt();
                continue;
            }
            return c;
        }
    }

private:
    static constexpr int CTRL_C = 3;

    DosSystem& system_;
    bool console_;
    bool at_end_ = false;
};

}  // namespace

std::unique_ptr<Console> make_dos_console(DosSystem& system) { return std::make_unique<DosConsole>(system); }

std::unique_ptr<Keyboard> make_dos_keyboard(DosSystem& system) { return std::make_unique<DosKeyboard>(system); }

}  // namespace platform::dos
