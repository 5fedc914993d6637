// What the DOS backend takes from the PC and from DJGPP's C library: port I/O,
// the interrupt flag, the BIOS clock and wait, conventional memory, the conio
// text screen and the keyboard.
//
// The backend's logic (dos_machine, dos_console) talks only to this interface,
// so the same logic runs on a fake in the host's tests. The real implementation
// is the one file that includes DJGPP's headers: their conio and port
// functions carry the same names as the program's own operations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dos {

class DosSystem {
public:
    virtual ~DosSystem() = default;

    // Ports and the processor's interrupt flag.
    virtual uint8_t inportb(uint16_t port) = 0;
    virtual void outportb(uint16_t port, uint8_t value) = 0;
    virtual void disable() = 0;
    virtual void enable() = 0;

    // The C library's clock(): five units per tick of the 18.2 Hz BIOS timer.
    virtual long clock() = 0;
    virtual void delay(unsigned ms) = 0;

    // Bytes of conventional memory (the first megabyte), by linear address.
    virtual void dosmemget(uint32_t linear, std::size_t count, uint8_t* out) = 0;

    // Ctrl-C and Ctrl-Break raise SIGINT, also while a key is awaited.
    virtual void enable_break_signal() = 0;

    // The conio text screen; positions count from 1 as in conio.
    virtual void screen_clear(uint8_t attr) = 0;
    // One character cell written as the code page 437 glyph, whatever its value;
    // the screen never scrolls by itself.
    virtual void screen_put(int col, int row, uint8_t ch, uint8_t attr) = 0;
    virtual void screen_cursor(int col, int row) = 0;
    // What the screen shows when the program starts: a cell, and the cursor.
    virtual void screen_get(int col, int row, uint8_t& ch, uint8_t& attr) = 0;
    virtual void screen_where(int& col, int& row) = 0;
    // The attribute the screen had before the program started.
    virtual uint8_t screen_original_attr() = 0;
    virtual void screen_set_attr(uint8_t attr) = 0;

    // Keys: the keyboard when standard input is the console, else bytes from
    // the redirected standard input.
    virtual bool stdin_is_console() = 0;
    virtual bool key_ready() = 0;
    virtual int read_key() = 0;   // getch(): 0 starts an extended key, its scan code follows
    virtual int read_byte() = 0;  // -1 at end of input or on an error
    // Gives the time slice away while nothing happens (DPMI yield).
    virtual void idle() = 0;
};

// The real PC (DJGPP builds only).
DosSystem& real_dos_system();

}  // namespace platform::dos
