/*
 * Forwards the program's port, interrupt, clock, sleep and memory calls to the one installed
 * Machine. Port accesses and sleeps are also the points where a requested interrupt is handled:
 * the request only sets a flag, and poll_interrupt later runs the handler in the normal program
 * flow. Between disable and enable the request stays pending. Using the machine before install
 * aborts the process.
 */
#include "platform/platform.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {
std::unique_ptr<Machine> current;
Machine* active = nullptr;  // current.get(), looked up once per install

// An interrupt request waits at most this many accesses of a repeated read.
constexpr unsigned long REPEAT_CHUNK = 1000;

[[noreturn]] void no_backend()
{
    std::fputs("korvath: no platform backend installed\n", stderr);
    std::abort();
}

volatile std::sig_atomic_t interrupt_pending = 0;
void (*interrupt_handler)() = nullptr;
bool interrupts_off = false;  // a pending interrupt waits until enable()
}  // namespace

void set_interrupt_handler(void (*handler)()) { interrupt_handler = handler; }
void request_interrupt() { interrupt_pending = 1; }

void poll_interrupt()
{
    if (interrupt_pending == 0 || interrupts_off) return;
    // Cleared before the call, so that a handler that accesses ports itself is not entered again
    // for the same request, and a new request made meanwhile is kept.
    interrupt_pending = 0;
    if (interrupt_handler != nullptr) interrupt_handler();
}

void install(std::unique_ptr<Machine> machine)
{
    current = std::move(machine);
    active = current.get();
}

bool installed() { return active != nullptr; }

Machine& machine()
{
    if (active == nullptr) no_backend();
    return *active;
}

}  // namespace platform

uint8_t inportb(uint16_t port)
{
    platform::poll_interrupt();
    return platform::machine().inportb(port);
}

void inportb_repeat(uint16_t port, unsigned long count)
{
    while (count > 0) {
        platform::poll_interrupt();
        // A count of 2500 goes out as 1000, 1000 and 500, with a poll before each.
        const unsigned long n = count < platform::REPEAT_CHUNK ? count : platform::REPEAT_CHUNK;
        platform::machine().inportb_repeat(port, n);
        count -= n;
    }
}

unsigned long inportb_until(uint16_t port, uint8_t mask, uint8_t match, unsigned long count)
{
    unsigned long missed = 0;
    while (missed < count) {
        platform::poll_interrupt();
        const unsigned long n = count - missed < platform::REPEAT_CHUNK ? count - missed : platform::REPEAT_CHUNK;
        const unsigned long m = platform::machine().inportb_until(port, mask, match, n);
        missed += m;
        // Fewer misses than reads allowed means that the match came in this chunk. With a count of
        // 2500 and a match after 1200 misses, the chunks return 1000 and 200, and the result is
        // 1200.
        if (m < n) break;
    }
    return missed;
}

void outportb(uint16_t port, uint8_t value)
{
    platform::poll_interrupt();
    platform::machine().outportb(port, value);
}
void disable()
{
    platform::interrupts_off = true;
    platform::machine().disable();
}

void enable()
{
    // The machine is enabled before the poll, so a handler that was put off runs with interrupts
    // on again.
    platform::machine().enable();
    platform::interrupts_off = false;
    platform::poll_interrupt();
}
long pc_clock() { return platform::machine().clock(); }
long pc_clocks_per_sec() { return platform::machine().clocks_per_sec(); }
void delay(unsigned ms)
{
    platform::poll_interrupt();
    platform::machine().delay(ms);
    // Picks up a request that was made during the sleep.
    platform::poll_interrupt();
}

uint8_t _dosmemgetb(uint32_t linear)
{
    uint8_t b = 0;
    platform::machine().dosmemget(linear, 1, &b);
    return b;
}

void _dosmemget(uint32_t linear, std::size_t count, void* out)
{
    platform::machine().dosmemget(linear, count, static_cast<uint8_t*>(out));
}
