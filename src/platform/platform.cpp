#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {
std::unique_ptr<Machine>& current()
{
    static std::unique_ptr<Machine> m;
    return m;
}
}  // namespace

void install(std::unique_ptr<Machine> machine) { current() = std::move(machine); }

bool installed() { return current() != nullptr; }

Machine& machine()
{
    auto& m = current();
    if (!m) {
        std::fputs("korvath: no platform backend installed\n", stderr);
        std::abort();
    }
    return *m;
}

}  // namespace platform

uint8_t inportb(uint16_t port) { return platform::machine().inportb(port); }
void outportb(uint16_t port, uint8_t value) { platform::machine().outportb(port, value); }
void disable() { platform::machine().disable(); }
void enable() { platform::machine().enable(); }
long pc_clock() { return platform::machine().clock(); }
long pc_clocks_per_sec() { return platform::machine().clocks_per_sec(); }
void delay(unsigned ms) { platform::machine().delay(ms); }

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
