// The seam between the program and the machine it runs on.
//
// Everything the program needs from outside (I/O ports, interrupts, the clock and
// sleeps, the BIOS data area with the port table) goes through one Machine. A
// backend is installed once at start-up: the Linux hardware backend or the
// simulation. The program calls the free functions below; nothing above the seam
// knows which machine it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class Machine {
public:
    virtual ~Machine() = default;

    virtual uint8_t inportb(uint16_t port) = 0;
    virtual void outportb(uint16_t port, uint8_t value) = 0;
    // Reads the port `count` times, the values unused: a wait of that many
    // accesses. A backend may do it faster, as long as it is the same as the
    // single reads.
    virtual void inportb_repeat(uint16_t port, unsigned long count)
    {
        for (unsigned long i = 0; i < count; ++i) inportb(port);
    }
    // Reads the port until a value has (value & mask) == match, at most `count`
    // times. Returns the reads that missed before the one that matched, or
    // `count` when none did. A backend may do it faster, as long as it is the
    // same as the single reads.
    virtual unsigned long inportb_until(uint16_t port, uint8_t mask, uint8_t match, unsigned long count)
    {
        for (unsigned long i = 0; i < count; ++i)
            if ((inportb(port) & mask) == match) return i;
        return count;
    }

    // Processor interrupts off/on (the simulation records the state).
    virtual void disable() = 0;
    virtual void enable() = 0;

    // Tick counter and its rate (91 per second on the original platform and in
    // the simulation).
    virtual long clock() = 0;
    virtual long clocks_per_sec() const = 0;

    // Millisecond sleep.
    virtual void delay(unsigned ms) = 0;

    // Reads conventional memory: the BIOS data area at 0x0400-0x04FF is what the
    // program asks for (equipment byte 0x0411, parallel port table 0x0408). A
    // backend without a BIOS synthesises these bytes from its port table; every
    // other byte reads 0.
    virtual void dosmemget(uint32_t linear, std::size_t count, uint8_t* out) = 0;
};

// Installs the backend; the previous one is destroyed. Must be called before any
// of the free functions below.
void install(std::unique_ptr<Machine> machine);
Machine& machine();
bool installed();

// Deferred handling of the interrupt signal. A signal handler only calls
// request_interrupt(); the handler set here then runs from the next platform
// operation (port access, sleep, key wait), where it may print and exit safely.
void set_interrupt_handler(void (*handler)());
void request_interrupt();  // async-signal-safe
void poll_interrupt();     // runs the handler once if an interrupt is pending

}  // namespace platform

// The platform operations as the program uses them.
uint8_t inportb(uint16_t port);
void inportb_repeat(uint16_t port, unsigned long count);
unsigned long inportb_until(uint16_t port, uint8_t mask, uint8_t match, unsigned long count);
void outportb(uint16_t port, uint8_t value);
void disable();
void enable();
long pc_clock();
long pc_clocks_per_sec();
void delay(unsigned ms);
uint8_t _dosmemgetb(uint32_t linear);
void _dosmemget(uint32_t linear, std::size_t count, void* out);
