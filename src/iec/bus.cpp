#include "iec/bus.h"

#include <cstdint>

#include "platform/platform.h"

namespace iec {
namespace {

constexpr uint16_t DELAY_PORT = 0x340;  // an unused port: each read is one ISA cycle

}  // namespace

void Bus::write_image() const
{
    outportb(static_cast<uint16_t>(serport + 2), static_cast<uint8_t>(*serportval ^ lines.OUTMASK));
}

void Bus::assert_lines(int mask)
{
    *serportval = static_cast<unsigned char>(*serportval | mask);
    write_image();
}

void Bus::release_lines(int mask)
{
    *serportval = static_cast<unsigned char>(*serportval & ~mask);
    write_image();
}

bool Bus::released(int in_mask) const
{
    return ((inportb(static_cast<uint16_t>(serport + 1)) ^ lines.INMASK) & in_mask) != 0;
}

void Bus::write_parallel_direction() const
{
    outportb(static_cast<uint16_t>(parport + 2), static_cast<uint8_t>(*parportval ^ lines.OUTMASK));
}

void Bus::pulse_reset()
{
    release_lines(lines.DATA_OUT | lines.ATN_OUT | lines.CLK_OUT);
    assert_lines(lines.RESET_OUT);
    delay(100);
    release_lines(lines.RESET_OUT);
}

bool Bus::wait_line(int in_mask, bool want_released, long tests, Pause pause) const
{
    // One line without pauses: the platform reads until the line's bit shows it.
    const bool one_line = in_mask > 0 && in_mask <= 0xFF && (in_mask & (in_mask - 1)) == 0;
    if (one_line && pause.us == 0 && pause.ms == 0) {
        if (tests <= 0) return false;
        const auto bit = static_cast<uint8_t>(in_mask);
        const auto match = static_cast<uint8_t>((want_released ? ~lines.INMASK : lines.INMASK) & bit);
        const auto count = static_cast<unsigned long>(tests);
        return inportb_until(static_cast<uint16_t>(serport + 1), bit, match, count) < count;
    }
    for (long i = 0; i < tests; ++i) {
        if (released(in_mask) == want_released) return true;
        if (pause.us != 0)
            msleep(*this, pause.us);
        else if (pause.ms != 0)
            delay(pause.ms);
    }
    return false;
}

void calibrate(Bus& bus)
{
    long end = pc_clock() + pc_clocks_per_sec();  // one second of the clock
    bus.tickspersec = 0;
    while (pc_clock() < end) {
        inportb_repeat(DELAY_PORT, 10);
        bus.tickspersec += 10;
    }
}

void msleep(const Bus& bus, unsigned n)
{
    auto reads = static_cast<unsigned long>(static_cast<double>(n) * 1.5 *
                                            static_cast<double>(static_cast<unsigned>(bus.tickspersec)) / 1000000.0);
    inportb_repeat(DELAY_PORT, reads);
}

long tests_for(const Bus& bus, int seconds)
{
    long rate = bus.tickspersec > 1000 ? bus.tickspersec : 1000;
    return static_cast<long>(seconds) * rate;
}

}  // namespace iec
