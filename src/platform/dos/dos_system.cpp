// The real PC under DJGPP. This file includes DJGPP's headers and none of the
// program's own platform headers (their names would collide).
#include "platform/dos/dos_system.h"

#include <conio.h>
#include <dos.h>
#include <dpmi.h>
#include <go32.h>
#include <pc.h>
#include <sys/exceptn.h>
#include <sys/movedata.h>
#include <time.h>
#include <unistd.h>

namespace platform::dos {
namespace {

static_assert(CLOCKS_PER_SEC == 91, "the BIOS clock: five units per 18.2 Hz timer tick");

class RealDosSystem final : public DosSystem {
public:
    RealDosSystem()
    {
        text_info info{};
        gettextinfo(&info);
        original_attr_ = info.attribute;
        // Cells are placed one by one; a write into the last cell must not
        // scroll the screen under the program's picture of it.
        _wscroll = 0;
    }

    uint8_t inportb(uint16_t port) override { return ::inportb(port); }
    void outportb(uint16_t port, uint8_t value) override { ::outportb(port, value); }
    void disable() override { ::disable(); }
    void enable() override { ::enable(); }
    long clock() override { return static_cast<long>(::clock()); }
    void delay(unsigned ms) override { ::delay(ms); }

    void dosmemget(uint32_t linear, std::size_t count, uint8_t* out) override
    {
        if (count != 0) ::dosmemget(linear, count, out);
    }

    void enable_break_signal() override
    {
        // Binary mode on the console switches the Ctrl-C signal off; Ctrl-Break
        // raises it too unless break counting was asked for.
        __djgpp_set_ctrl_c(1);
        _go32_want_ctrl_break(0);
    }

    void screen_clear(uint8_t attr) override
    {
        textattr(attr);
        clrscr();
    }

    void screen_put(int col, int row, uint8_t ch, uint8_t attr) override
    {
        switch (ch) {
        case '\n':
        case '\r':
        case '\b':
        case '\a':
            // putch moves the cursor or beeps for these; the cell shows the glyph.
            ScreenPutChar(ch, attr, col - 1, row - 1);
            return;
        default:
            gotoxy(col, row);
            textattr(attr);
            putch(ch);
        }
    }

    void screen_cursor(int col, int row) override { gotoxy(col, row); }

    void screen_get(int col, int row, uint8_t& ch, uint8_t& attr) override
    {
        int c = ' ', a = original_attr_;
        if (col <= ScreenCols() && row <= ScreenRows()) ScreenGetChar(&c, &a, col - 1, row - 1);
        ch = static_cast<uint8_t>(c);
        attr = static_cast<uint8_t>(a);
    }

    void screen_where(int& col, int& row) override
    {
        col = wherex();
        row = wherey();
    }
    uint8_t screen_original_attr() override { return original_attr_; }
    void screen_set_attr(uint8_t attr) override { textattr(attr); }

    bool stdin_is_console() override { return isatty(0) != 0; }
    bool key_ready() override { return kbhit() != 0; }
    int read_key() override { return getch(); }

    int read_byte() override
    {
        unsigned char c = 0;
        return ::read(0, &c, 1) == 1 ? c : -1;
    }

    void idle() override { __dpmi_yield(); }

private:
    uint8_t original_attr_ = 0x07;
};

}  // namespace

DosSystem& real_dos_system()
{
    static RealDosSystem system;
    return system;
}

}  // namespace platform::dos
