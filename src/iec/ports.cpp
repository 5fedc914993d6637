#include "iec/ports.h"

#include <cstddef>
#include <cstdint>

#include "platform/console.h"
#include "platform/platform.h"

namespace iec {
namespace {

constexpr int ECR_OFFSET = 0x402;

}  // namespace

void set_xe(Bus& bus) { bus.lines = XE1541_LINES; }
void set_xa(Bus& bus) { bus.lines = XA1541_LINES; }
void set_xm(Bus& bus) { bus.lines = XM1541_LINES; }

bool scan_xe1541(Bus& bus, int port)
{
    const CableMasks& l = bus.lines;
    bus.serport = port;
    bus.release_lines(l.DATA_OUT | l.ATN_OUT | l.CLK_OUT | l.RESET_OUT);
    delay(100);
    // Nothing is driven by the PC now: a line that reads low is not ours.
    if (!bus.released(l.RESET_IN)) return false;
    if (!bus.released(l.DATA_IN)) return false;

    bus.assert_lines(l.ATN_OUT);
    bus.assert_lines(l.CLK_OUT);
    // A device answers ATN by pulling DATA.
    bus.wait_line(l.DATA_IN, false, 10, {.us = 10});
    const bool found = !bus.released(l.DATA_IN);
    bus.release_lines(l.ATN_OUT | l.CLK_OUT);
    return found;
}

bool detect_ports(Bus& bus)
{
    static const char* const ecr_modes[8] = {"SPP",      "Byte", "Fast Centronics", "ECP", "EPP",
                                             "Reserved", "Test", "Configuration"};
    static void (*const cable_types[3])(Bus&) = {set_xe, set_xa, set_xm};

    out_printf("Scanning ports...\n");

    // BIOS data area: equipment byte bits 7-6 count the parallel ports, their
    // base addresses follow as little-endian words at 0x0408.
    bus.lpt_num = _dosmemgetb(0x0411) >> 6;
    unsigned char table[2 * MAX_PORTS] = {};
    _dosmemget(0x0408, static_cast<std::size_t>(bus.lpt_num) * 2, table);
    for (int i = 0; i < bus.lpt_num; ++i) bus.lpt[i] = table[2 * i] | (table[2 * i + 1] << 8);

    // An ECP port takes ECR mode 1 (PS/2 byte mode) with 0x34 and then reads
    // back 0x35 (FIFO empty bit): put such ports into byte mode so that the
    // data lines can be switched to input.
    for (int i = 0; i < bus.lpt_num; ++i) {
        auto ecr = static_cast<uint16_t>(bus.lpt[i] + ECR_OFFSET);
        uint8_t saved = inportb(ecr);
        outportb(ecr, 0x34);
        outportb(static_cast<uint16_t>(bus.lpt[i] + 2), 0xC6);
        if (inportb(ecr) == 0x35) {
            out_printf("ECP port at %04x in %s Mode\n", bus.lpt[i], ecr_modes[saved >> 5]);
            outportb(ecr, static_cast<uint8_t>((saved & 0x1F) | 0x20));
        }
    }

    int found = -1;
    int cable = 0;
    for (cable = 0; cable < 3; ++cable) {
        cable_types[cable](bus);
        for (int i = 0; i < bus.lpt_num; ++i) {
            bus.serport = bus.lpt[i];
            bus.portval[i] = 0xC0;
            bus.serportval = &bus.portval[i];
            bus.pulse_reset();
        }
        delay(2000);
        // Every port is probed even after a hit: the first one in BIOS order wins.
        for (int i = 0; i < bus.lpt_num; ++i) {
            bus.portval[i] = 0xC0;
            bus.serportval = &bus.portval[i];
            const bool answered = scan_xe1541(bus, bus.lpt[i]);
            if (found == -1 && answered) found = i;
        }
        if (found != -1) break;
    }
    if (found == -1) {
        out_printf("Drive not found!\n");
        return false;
    }

    out_printf("Using port %04x for X%c1541 connection.\n", bus.lpt[found], cableSpec[cable]);
    bus.serport = bus.parport = bus.lpt[found];
    bus.serportval = bus.parportval = &bus.portval[found];
    bus.release_lines(bus.lines.DATA_OUT | bus.lines.CLK_OUT);
    bus.assert_lines(bus.lines.CLK_OUT);
    return true;
}

bool set_par_port(Bus& bus, int n)
{
    if (n < 0 || n >= bus.lpt_num) return false;
    bus.parport = bus.lpt[n];
    bus.parportval = &bus.portval[n];
    *bus.parportval = static_cast<unsigned char>(*bus.parportval | DIR_INPUT);
    bus.write_parallel_direction();
    out_printf("Port %d: %04x ", n, bus.lpt[n]);
    return true;
}

}  // namespace iec
