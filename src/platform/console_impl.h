// Shared core of the consoles: the in-memory screen and its cursor rules, with
// hooks through which a backend mirrors what changes.
#pragma once

#include "platform/console.h"

namespace platform::detail {

class BufferConsole : public Console {
public:
    void clear() override;
    void set_color(int value) override;
    void set_background(int value) override;
    void gotoxy(int col, int row) override;
    void put(uint8_t ch) override;
    void write(std::string_view text) override;
    void write_stdout(std::string_view text) override;
    void flush() override {}
    const ScreenBuffer& screen() const override { return screen_; }

protected:
    // Called after the screen changed; the cursor has already moved on.
    virtual void on_clear() {}
    virtual void on_move() {}  // gotoxy to a valid position
    virtual void on_cell(int /*col*/, int /*row*/) {}
    virtual void on_scroll() {}
    // The text of one write or write_stdout, after it reached the screen.
    virtual void on_text(std::string_view /*text*/, bool /*to_stdout*/) {}

    ScreenBuffer screen_;

private:
    void put_char(uint8_t ch);
    void new_line();
};

}  // namespace platform::detail
