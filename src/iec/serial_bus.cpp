#include "iec/serial_bus.h"

#include <cstdint>

#include "platform/console.h"
#include "platform/platform.h"

namespace iec {
namespace {

// Tests DATA until it reads `want_released`, with no pause between tests;
// false when it did not within `limit` tests (and one more).
bool wait_data(const Bus& bus, bool want_released, long limit)
{
    return bus.wait_line(bus.lines.DATA_IN, want_released, limit) || bus.released(bus.lines.DATA_IN) == want_released;
}

}  // namespace

// ---------------------------------------------------------------- IEC serial bus

bool wait_for_listener(Bus& bus)
{
    const CableMasks& l = bus.lines;
    const long limit = tests_for(bus, IEC_TIMEOUT_SECONDS);

    disable();
    bus.release_lines(l.CLK_OUT);  // talker ready to send
    if (!wait_data(bus, true, limit)) {
        bus.assert_lines(l.CLK_OUT);
        enable();
        return false;
    }
    if (--bus.irq_count == 0) {
        bus.assert_lines(l.CLK_OUT);
        return true;  // interrupts stay off; send_byte follows at once
    }

    // EOI: hold CLK released past 200 us; the listener acknowledges with a
    // pulse on DATA.
    msleep(bus, 150);
    bool ok = wait_data(bus, false, limit) && wait_data(bus, true, limit);
    bus.assert_lines(l.CLK_OUT);
    enable();
    return ok;
}

bool send_byte(Bus& bus, int b)
{
    const CableMasks& l = bus.lines;
    disable();
    for (int i = 0; i < 8; ++i) {
        msleep(bus, 70);
        if (((b >> i) & 1) == 0) bus.assert_lines(l.DATA_OUT);  // a released DATA is a 1 bit
        bus.release_lines(l.CLK_OUT);                           // bit valid
        msleep(bus, 20);
        bus.assert_lines(l.CLK_OUT);
        bus.release_lines(l.DATA_OUT);
    }
    // Frame acknowledge: the listener pulls DATA.
    const bool ack = bus.wait_line(l.DATA_IN, false, 20, {.us = 100});
    enable();
    return ack;
}

BusResult cbm_iec_raw_write(Bus& bus, const unsigned char* buf, int count, bool atn, bool talk)
{
    const CableMasks& l = bus.lines;
    bus.irq_count = 0;
    bus.eoi = 0;

    if (atn) bus.assert_lines(l.ATN_OUT);
    bus.assert_lines(l.CLK_OUT);
    bus.release_lines(l.DATA_OUT);

    // Presence: some device pulls DATA.
    bus.wait_line(l.DATA_IN, false, 100, {.us = 10});
    if (bus.released(l.DATA_IN)) {
        out_printf("cbm: no devices found\n");
        bus.release_lines(l.CLK_OUT | l.ATN_OUT);
        return BusError::no_device;
    }
    delay(20);

    int sent = 0;
    bool failed = false;
    for (int i = 0; i < count && !failed; ++i) {
        msleep(bus, 50);
        bus.irq_count = (i == count - 1 && !atn) ? 2 : 1;
        if (wait_for_listener(bus) && send_byte(bus, buf[i])) {
            ++sent;
            msleep(bus, 100);
        } else {
            out_printf("cbm: I/O error\n");
            failed = true;
        }
    }

    if (talk) {
        // Turnaround: the PC becomes listener and hands CLK to the talker.
        disable();
        bus.assert_lines(l.DATA_OUT);
        bus.release_lines(l.ATN_OUT);
        msleep(bus, 30);
        bus.release_lines(l.CLK_OUT);
        enable();
    } else {
        bus.release_lines(l.ATN_OUT);
    }
    msleep(bus, 100);
    if (failed) return BusError::not_acknowledged;
    return sent;
}

BusResult cbm_raw_write(Bus& bus, const unsigned char* buf, int count)
{
    return cbm_iec_raw_write(bus, buf, count, false, false);
}

int cbm_raw_read(Bus& bus, unsigned char* buf, int size)
{
    const CableMasks& l = bus.lines;
    if (bus.eoi) return 0;
    if (buf == nullptr || size < 1) return 0;

    // Patience for a talker preparing its answer: 50 short waits, then 20 ms
    // sleeps, IEC_TIMEOUT_SECONDS in all. A talker that never gets ready ends
    // the read like a timeout inside a byte.
    const int long_waits = IEC_TIMEOUT_SECONDS * 1000 / 20;

    int stored = 0;
    bool ok = true;
    while (ok) {
        // Talker ready to send.
        if (!bus.wait_line(l.CLK_IN, true, 50, {.us = 20}) && !bus.wait_line(l.CLK_IN, true, long_waits, {.ms = 20}) &&
            !bus.released(l.CLK_IN))
            return stored;
        bus.release_lines(l.DATA_OUT);  // listener ready for data

        // A talker that does not pull CLK within the window signals EOI.
        if (!bus.wait_line(l.CLK_IN, false, 40, {.us = 10})) {
            bus.eoi = 1;
            bus.assert_lines(l.DATA_OUT);
            msleep(bus, 70);
            bus.release_lines(l.DATA_OUT);
        }

        disable();
        ok = bus.wait_line(l.CLK_IN, false, 100, {.us = 20});

        unsigned char b = 0;
        for (int bit = 0; bit < 8 && ok; ++bit) {
            ok = bus.wait_line(l.CLK_IN, true, 200, {.us = 10});
            if (!ok) break;
            b = static_cast<unsigned char>(b >> 1);
            if (bus.released(l.DATA_IN)) b = static_cast<unsigned char>(b | 0x80);
            ok = bus.wait_line(l.CLK_IN, false, 100, {.us = 20});
        }

        if (ok) {
            bus.assert_lines(l.DATA_OUT);  // frame acknowledge
            buf[stored++] = b;
        }
        enable();
        msleep(bus, 50);
        if (stored >= size || bus.eoi) break;
    }
    return stored;
}

void do_reset(Bus& bus)
{
    bus.pulse_reset();
    delay(2000);
}

// ---------------------------------------------------------------- parallel byte exchange

bool cbm_parallel_timed_out(const Bus& bus) { return bus.parallel_timeout; }
void cbm_parallel_clear_timeout(Bus& bus) { bus.parallel_timeout = false; }
bool cbm_drive_lost(const Bus& bus) { return bus.timeouts_in_a_row >= LOST_AFTER_TIMEOUTS; }

namespace {

void note_timeout(Bus& bus)
{
    bus.parallel_timeout = true;
    if (bus.timeouts_in_a_row < LOST_AFTER_TIMEOUTS) ++bus.timeouts_in_a_row;
}

// Both directions start alike: ATN asserted, then the drive releases DATA
// (byte on the lines, or its lines turned to inputs). False on timeout, with
// ATN released again and the timeout noted.
bool open_exchange(Bus& bus, long limit)
{
    if (cbm_drive_lost(bus)) {
        note_timeout(bus);
        return false;
    }
    const CableMasks& l = bus.lines;
    bus.release_lines(l.DATA_OUT | l.CLK_OUT);
    bus.assert_lines(l.ATN_OUT);
    msleep(bus, 200);
    if (wait_data(bus, true, limit)) return true;
    bus.release_lines(l.ATN_OUT);
    note_timeout(bus);
    return false;
}

// Drive to host: the drive puts the byte on the data lines, then releases DATA.
int parallel_read(Bus& bus)
{
    const long limit = tests_for(bus, PARALLEL_TIMEOUT_SECONDS);
    if (!open_exchange(bus, limit)) return 0;
    int b = inportb(static_cast<uint16_t>(bus.parport));
    msleep(bus, 5);
    bus.release_lines(bus.lines.ATN_OUT);
    msleep(bus, 10);
    if (!wait_data(bus, false, limit)) {
        note_timeout(bus);
        return 0;
    }
    bus.timeouts_in_a_row = 0;
    return b;
}

// Host to drive: the drive releases DATA when its lines are inputs; the byte
// is valid when ATN is released, and the drive pulls DATA once it has it.
BusResult parallel_write(Bus& bus, unsigned char b)
{
    const long limit = tests_for(bus, PARALLEL_TIMEOUT_SECONDS);
    if (!open_exchange(bus, limit)) return BusError::not_acknowledged;
    *bus.parportval = static_cast<unsigned char>(*bus.parportval & ~DIR_INPUT);
    bus.write_parallel_direction();
    outportb(static_cast<uint16_t>(bus.parport), b);
    msleep(bus, 5);
    bus.release_lines(bus.lines.ATN_OUT);
    msleep(bus, 20);
    bool ok = wait_data(bus, false, limit);
    *bus.parportval = static_cast<unsigned char>(*bus.parportval | DIR_INPUT);
    bus.write_parallel_direction();
    if (!ok) {
        note_timeout(bus);
        return BusError::not_acknowledged;
    }
    bus.timeouts_in_a_row = 0;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- dispatcher

BusResult cbm_ioctl(Bus& bus, unsigned request, unsigned arg)
{
    unsigned char cmd[2] = {static_cast<unsigned char>((arg >> 8) & 0x1F), static_cast<unsigned char>(arg & 0x0F)};

    switch (request) {
    case CBMCTRL_TALK:
    case CBMCTRL_LISTEN: {
        cmd[0] = static_cast<unsigned char>(cmd[0] | (request == CBMCTRL_TALK ? 0x40 : 0x20));
        cmd[1] = static_cast<unsigned char>(cmd[1] | 0x60);
        const BusResult r = cbm_iec_raw_write(bus, cmd, 2, true, request == CBMCTRL_TALK);
        return r.ok() ? 0 : r;
    }
    case CBMCTRL_UNTALK:
    case CBMCTRL_UNLISTEN: {
        cmd[0] = request == CBMCTRL_UNTALK ? 0x5F : 0x3F;
        const BusResult r = cbm_iec_raw_write(bus, cmd, 1, true, false);
        return r.ok() ? 0 : r;
    }
    case CBMCTRL_RESET:
        do_reset(bus);
        return 0;
    case CBMCTRL_PAR_READ:
        return parallel_read(bus);
    case CBMCTRL_PAR_WRITE:
        return parallel_write(bus, static_cast<unsigned char>(arg & 0xFF));
    default:
        return BusError::invalid_request;
    }
}

}  // namespace iec
