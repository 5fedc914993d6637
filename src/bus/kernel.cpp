#include "bus/kernel.h"

#include <cstdint>

#include "platform/console.h"
#include "platform/platform.h"

namespace bus {

int lpt_num = 0;
int lpt[MAX_PORTS] = {};
unsigned char portval[MAX_PORTS] = {};

// Point at a real image before detection, so that no line operation ever
// dereferences nothing.
int serport = 0;
unsigned char* serportval = &portval[0];
int parport = 0;
unsigned char* parportval = &portval[0];

int ATN_OUT = 0x01, CLK_OUT = 0x02, DATA_OUT = 0x08, RESET_OUT = 0x04;
int ATN_IN = 0x10, CLK_IN = 0x20, DATA_IN = 0x80, RESET_IN = 0x40;
int OUTMASK = 0x04, INMASK = 0x80;

const char cableSpec[4] = "EAM";

int tickspersec = 1000000;

int eoi = 0;
int irq_count = 0;

}  // namespace bus

using namespace bus;

namespace {

constexpr uint16_t DELAY_PORT = 0x340;     // an unused port: each read is one ISA cycle
constexpr unsigned char DIR_INPUT = 0x20;  // control bit: data lines are inputs
constexpr int ECR_OFFSET = 0x402;

bool parallel_timeout = false;

// Line operations on the IEC port.
void write_image() { outportb(static_cast<uint16_t>(serport + 2), static_cast<uint8_t>(*serportval ^ OUTMASK)); }

void assert_lines(int mask)
{
    *serportval = static_cast<unsigned char>(*serportval | mask);
    write_image();
}

void release_lines(int mask)
{
    *serportval = static_cast<unsigned char>(*serportval & ~mask);
    write_image();
}

// True while the line is released (high); every test reads the register afresh.
bool released(int in_mask) { return ((inportb(static_cast<uint16_t>(serport + 1)) ^ INMASK) & in_mask) != 0; }

void write_parallel_direction()
{
    outportb(static_cast<uint16_t>(parport + 2), static_cast<uint8_t>(*parportval ^ OUTMASK));
}

// Number of line tests that lasts about `seconds`: a status read costs what a
// delay-port read costs, and the calibration counted those.
long tests_for(int seconds)
{
    long rate = tickspersec > 1000 ? tickspersec : 1000;
    return static_cast<long>(seconds) * rate;
}

// Tests DATA until it reads `want_released`, with no pause between tests;
// false when it did not within `limit` tests.
bool wait_data(bool want_released, long limit)
{
    for (long i = 0; i < limit; ++i) {
        if (released(DATA_IN) == want_released) return true;
    }
    return released(DATA_IN) == want_released;
}

}  // namespace

// ---------------------------------------------------------------- timing

void calibrate()
{
    long end = pc_clock() + pc_clocks_per_sec();  // one second of the clock
    tickspersec = 0;
    while (pc_clock() < end) {
        for (int i = 0; i < 10; ++i) inportb(DELAY_PORT);
        tickspersec += 10;
    }
}

void msleep(unsigned n)
{
    auto reads = static_cast<unsigned long>(static_cast<double>(n) * 1.5 *
                                            static_cast<double>(static_cast<unsigned>(tickspersec)) / 1000000.0);
    for (unsigned long i = 0; i < reads; ++i) inportb(DELAY_PORT);
}

// ---------------------------------------------------------------- cables and ports

void set_xe()
{
    ATN_OUT = 0x01, CLK_OUT = 0x02, DATA_OUT = 0x08, RESET_OUT = 0x04;
    ATN_IN = 0x10, CLK_IN = 0x20, DATA_IN = 0x80, RESET_IN = 0x40;
    OUTMASK = 0x04, INMASK = 0x80;
}

void set_xa()
{
    ATN_OUT = 0x01, CLK_OUT = 0x02, DATA_OUT = 0x04, RESET_OUT = 0x08;
    ATN_IN = 0x10, CLK_IN = 0x20, DATA_IN = 0x40, RESET_IN = 0x80;
    OUTMASK = 0x0B, INMASK = 0x80;
}

void set_xm()
{
    set_xa();
    OUTMASK = 0x04;
}

int scan_xe1541(int port)
{
    serport = port;
    release_lines(DATA_OUT | ATN_OUT | CLK_OUT | RESET_OUT);
    delay(100);
    // Nothing is driven by the PC now: a line that reads low is not ours.
    if (!released(RESET_IN)) return 0;
    if (!released(DATA_IN)) return 0;

    assert_lines(ATN_OUT);
    assert_lines(CLK_OUT);
    // A device answers ATN by pulling DATA.
    for (int i = 0; i < 10; ++i) {
        if (!released(DATA_IN)) break;
        msleep(10);
    }
    int r = released(DATA_IN) ? 0 : 1;
    release_lines(ATN_OUT | CLK_OUT);
    return r;
}

int detect_ports()
{
    static const char* const ecr_modes[8] = {"SPP",      "Byte", "Fast Centronics", "ECP", "EPP",
                                             "Reserved", "Test", "Configuration"};
    static void (*const cable_types[3])() = {set_xe, set_xa, set_xm};

    out_printf("Scanning ports...\n");

    // BIOS data area: equipment byte bits 7-6 count the parallel ports, their
    // base addresses follow as little-endian words at 0x0408.
    lpt_num = _dosmemgetb(0x0411) >> 6;
    unsigned char table[2 * MAX_PORTS] = {};
    _dosmemget(0x0408, static_cast<std::size_t>(lpt_num) * 2, table);
    for (int i = 0; i < lpt_num; ++i) lpt[i] = table[2 * i] | (table[2 * i + 1] << 8);

    // An ECP port takes ECR mode 1 (PS/2 byte mode) with 0x34 and then reads
    // back 0x35 (FIFO empty bit): put such ports into byte mode so that the
    // data lines can be switched to input.
    for (int i = 0; i < lpt_num; ++i) {
        auto ecr = static_cast<uint16_t>(lpt[i] + ECR_OFFSET);
        uint8_t saved = inportb(ecr);
        outportb(ecr, 0x34);
        outportb(static_cast<uint16_t>(lpt[i] + 2), 0xC6);
        if (inportb(ecr) == 0x35) {
            out_printf("ECP port at %04x in %s Mode\n", lpt[i], ecr_modes[saved >> 5]);
            outportb(ecr, static_cast<uint8_t>((saved & 0x1F) | 0x20));
        }
    }

    int found = -1;
    int cable = 0;
    for (cable = 0; cable < 3; ++cable) {
        cable_types[cable]();
        for (int i = 0; i < lpt_num; ++i) {
            serport = lpt[i];
            portval[i] = 0xC0;
            serportval = &portval[i];
            release_lines(DATA_OUT | ATN_OUT | CLK_OUT);
            assert_lines(RESET_OUT);
            delay(100);
            release_lines(RESET_OUT);
        }
        delay(2000);
        // Every port is probed even after a hit: the first one in BIOS order wins.
        for (int i = 0; i < lpt_num; ++i) {
            portval[i] = 0xC0;
            serportval = &portval[i];
            int r = scan_xe1541(lpt[i]);
            if (found == -1 && r == 1) found = i;
        }
        if (found != -1) break;
    }
    if (found == -1) {
        out_printf("Drive not found!\n");
        return 0;
    }

    out_printf("Using port %04x for X%c1541 connection.\n", lpt[found], cableSpec[cable]);
    serport = parport = lpt[found];
    serportval = parportval = &portval[found];
    release_lines(DATA_OUT | CLK_OUT);
    assert_lines(CLK_OUT);
    return 1;
}

int set_par_port(int n)
{
    if (n < 0 || n >= lpt_num) return 0;
    parport = lpt[n];
    parportval = &portval[n];
    *parportval = static_cast<unsigned char>(*parportval | DIR_INPUT);
    write_parallel_direction();
    out_printf("Port %d: %04x ", n, lpt[n]);
    return 1;
}

// ---------------------------------------------------------------- IEC serial bus

int wait_for_listener()
{
    const long limit = tests_for(IEC_TIMEOUT_SECONDS);

    disable();
    release_lines(CLK_OUT);  // talker ready to send
    if (!wait_data(true, limit)) {
        assert_lines(CLK_OUT);
        enable();
        return 0;
    }
    if (--irq_count == 0) {
        assert_lines(CLK_OUT);
        return 1;  // interrupts stay off; send_byte follows at once
    }

    // EOI: hold CLK released past 200 us; the listener acknowledges with a
    // pulse on DATA.
    msleep(150);
    bool ok = wait_data(false, limit) && wait_data(true, limit);
    assert_lines(CLK_OUT);
    enable();
    return ok ? 1 : 0;
}

int send_byte(int b)
{
    disable();
    for (int i = 0; i < 8; ++i) {
        msleep(70);
        if (((b >> i) & 1) == 0) assert_lines(DATA_OUT);  // a released DATA is a 1 bit
        release_lines(CLK_OUT);                           // bit valid
        msleep(20);
        assert_lines(CLK_OUT);
        release_lines(DATA_OUT);
    }
    // Frame acknowledge: the listener pulls DATA.
    bool ack = false;
    for (int i = 0; i < 20; ++i) {
        if (!released(DATA_IN)) {
            ack = true;
            break;
        }
        msleep(100);
    }
    enable();
    return ack ? 1 : 0;
}

int cbm_iec_raw_write(const unsigned char* buf, int count, int atn, int talk)
{
    irq_count = 0;
    eoi = 0;

    if (atn) assert_lines(ATN_OUT);
    assert_lines(CLK_OUT);
    release_lines(DATA_OUT);

    // Presence: some device pulls DATA.
    for (int i = 0; i < 100; ++i) {
        if (!released(DATA_IN)) break;
        msleep(10);
    }
    if (released(DATA_IN)) {
        out_printf("cbm: no devices found\n");
        release_lines(CLK_OUT | ATN_OUT);
        return CBM_ENODEV;
    }
    delay(20);

    int sent = 0;
    bool failed = false;
    for (int i = 0; i < count && !failed; ++i) {
        msleep(50);
        irq_count = (i == count - 1 && !atn) ? 2 : 1;
        if (wait_for_listener() && send_byte(buf[i])) {
            ++sent;
            msleep(100);
        } else {
            out_printf("cbm: I/O error\n");
            failed = true;
        }
    }

    if (talk) {
        // Turnaround: the PC becomes listener and hands CLK to the talker.
        disable();
        assert_lines(DATA_OUT);
        release_lines(ATN_OUT);
        msleep(30);
        release_lines(CLK_OUT);
        enable();
    } else {
        release_lines(ATN_OUT);
    }
    msleep(100);
    return failed ? CBM_EIO : sent;
}

int cbm_raw_write(int fd, const unsigned char* buf, int count)
{
    (void)fd;
    return cbm_iec_raw_write(buf, count, 0, 0);
}

int cbm_raw_read(int fd, unsigned char* buf, int size)
{
    (void)fd;
    if (eoi) return 0;
    if (buf == nullptr || size < 1) return 0;

    // Patience for a talker preparing its answer: 50 short waits, then 20 ms
    // sleeps, IEC_TIMEOUT_SECONDS in all. A talker that never gets ready ends
    // the read like a timeout inside a byte.
    const int long_waits = IEC_TIMEOUT_SECONDS * 1000 / 20;

    int stored = 0;
    bool ok = true;
    while (ok) {
        // Talker ready to send.
        int tests = 0;
        while (!released(CLK_IN)) {
            if (tests >= 50 + long_waits) return stored;
            if (tests < 50)
                msleep(20);
            else
                delay(20);
            ++tests;
        }
        release_lines(DATA_OUT);  // listener ready for data

        // A talker that does not pull CLK within the window signals EOI.
        int i = 0;
        for (; i < 40; ++i) {
            if (!released(CLK_IN)) break;
            msleep(10);
        }
        if (i == 40) {
            eoi = 1;
            assert_lines(DATA_OUT);
            msleep(70);
            release_lines(DATA_OUT);
        }

        disable();
        ok = false;
        for (i = 0; i < 100; ++i) {
            if (!released(CLK_IN)) {
                ok = true;
                break;
            }
            msleep(20);
        }

        unsigned char b = 0;
        for (int bit = 0; bit < 8 && ok; ++bit) {
            ok = false;
            for (i = 0; i < 200; ++i) {
                if (released(CLK_IN)) {
                    ok = true;
                    break;
                }
                msleep(10);
            }
            if (!ok) break;
            b = static_cast<unsigned char>(b >> 1);
            if (released(DATA_IN)) b = static_cast<unsigned char>(b | 0x80);
            ok = false;
            for (i = 0; i < 100; ++i) {
                if (!released(CLK_IN)) {
                    ok = true;
                    break;
                }
                msleep(20);
            }
        }

        if (ok) {
            assert_lines(DATA_OUT);  // frame acknowledge
            buf[stored++] = b;
        }
        enable();
        msleep(50);
        if (stored >= size || eoi) break;
    }
    return stored;
}

void do_reset()
{
    release_lines(DATA_OUT | ATN_OUT | CLK_OUT);
    assert_lines(RESET_OUT);
    delay(100);
    release_lines(RESET_OUT);
    delay(2000);
}

// ---------------------------------------------------------------- parallel byte exchange

bool cbm_parallel_timed_out() { return parallel_timeout; }
void cbm_parallel_clear_timeout() { parallel_timeout = false; }

namespace {

// Both directions start alike: ATN asserted, then the drive releases DATA
// (byte on the lines, or its lines turned to inputs). False on timeout, with
// ATN released again and the timeout noted.
bool open_exchange(long limit)
{
    release_lines(DATA_OUT | CLK_OUT);
    assert_lines(ATN_OUT);
    msleep(200);
    if (wait_data(true, limit)) return true;
    release_lines(ATN_OUT);
    parallel_timeout = true;
    return false;
}

// Drive to host: the drive puts the byte on the data lines, then releases DATA.
int parallel_read()
{
    const long limit = tests_for(PARALLEL_TIMEOUT_SECONDS);
    if (!open_exchange(limit)) return 0;
    int b = inportb(static_cast<uint16_t>(parport));
    msleep(5);
    release_lines(ATN_OUT);
    msleep(10);
    if (!wait_data(false, limit)) {
        parallel_timeout = true;
        return 0;
    }
    return b;
}

// Host to drive: the drive releases DATA when its lines are inputs; the byte
// is valid when ATN is released, and the drive pulls DATA once it has it.
int parallel_write(unsigned char b)
{
    const long limit = tests_for(PARALLEL_TIMEOUT_SECONDS);
    if (!open_exchange(limit)) return CBM_EIO;
    *parportval = static_cast<unsigned char>(*parportval & ~DIR_INPUT);
    write_parallel_direction();
    outportb(static_cast<uint16_t>(parport), b);
    msleep(5);
    release_lines(ATN_OUT);
    msleep(20);
    bool ok = wait_data(false, limit);
    *parportval = static_cast<unsigned char>(*parportval | DIR_INPUT);
    write_parallel_direction();
    if (!ok) {
        parallel_timeout = true;
        return CBM_EIO;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- dispatcher

int cbm_ioctl(int fd, unsigned request, unsigned arg)
{
    (void)fd;
    unsigned char cmd[2] = {static_cast<unsigned char>((arg >> 8) & 0x1F), static_cast<unsigned char>(arg & 0x0F)};
    int r = 0;

    switch (request) {
    case CBMCTRL_TALK:
    case CBMCTRL_LISTEN:
        cmd[0] = static_cast<unsigned char>(cmd[0] | (request == CBMCTRL_TALK ? 0x40 : 0x20));
        cmd[1] = static_cast<unsigned char>(cmd[1] | 0x60);
        r = cbm_iec_raw_write(cmd, 2, 1, request == CBMCTRL_TALK ? 1 : 0);
        return r > 0 ? 0 : r;
    case CBMCTRL_UNTALK:
    case CBMCTRL_UNLISTEN:
        cmd[0] = request == CBMCTRL_UNTALK ? 0x5F : 0x3F;
        r = cbm_iec_raw_write(cmd, 1, 1, 0);
        return r > 0 ? 0 : r;
    case CBMCTRL_RESET:
        do_reset();
        return 0;
    case CBMCTRL_PAR_READ:
        return parallel_read();
    case CBMCTRL_PAR_WRITE:
        return parallel_write(static_cast<unsigned char>(arg & 0xFF));
    default:
        return CBM_EINVAL;
    }
}
