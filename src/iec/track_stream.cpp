#include "iec/track_stream.h"

#include <cstdint>
#include <cstdio>

#include "common/types.h"
#include "iec/cbm.h"
#include "iec/serial_bus.h"
#include "platform/platform.h"

namespace iec {
namespace {

// Unsuccessful DATA tests before a stream byte is given up: about 0.3 s of
// status reads, longer than the drive's wait for a sync mark on a formatted
// track (one revolution is 0.2 s).
constexpr long MAX_DATA_TESTS = 300000;
constexpr int SAMPLES = 8;  // data-register reads allowed to find 3 equal in a row

// The first byte follows the drive's wait for a sync mark: at most 80 x 256
// polls of 11 cycles, 0.23 s at 1 MHz. That wait is bounded by time (the
// calibrated rate of port reads) rather than by a count, which a fast port
// would run through before the drive starts; one second leaves room for
// status reads up to four times as fast as the busy-wait reads counted.
constexpr int FIRST_BYTE_SECONDS = 1;

// A byte is taken every 26-32 µs; a tenth of a second without a change of DATA
// means the drive stopped.
constexpr int BYTE_WAITS_PER_SECOND = 10;
// The closing 0 stays on the lines this long (about 300 µs, several byte
// times) so that the drive has read it before the lines turn to inputs.
constexpr unsigned END_HOLD = 200;

void lines_out(Bus& bus, bool out)
{
    if (out)
        *bus.parportval = static_cast<unsigned char>(*bus.parportval & ~DIR_INPUT);
    else
        *bus.parportval = static_cast<unsigned char>(*bus.parportval | DIR_INPUT);
    bus.write_parallel_direction();
}

}  // namespace

bool wait_first_stream_byte(const Bus& bus)
{
    return bus.wait_line(bus.lines.DATA_IN, true, tests_for(bus, FIRST_BYTE_SECONDS));
}

int cbm_handshaked_read(Bus& bus, int toggle)
{
    const bool want_released = toggle == 0;
    // Every test up to one more than the bound, then the byte is given up.
    if (!bus.wait_line(bus.lines.DATA_IN, want_released, MAX_DATA_TESTS + 2)) return -1;

    // Triple debounce: the byte is taken once three consecutive samples agree.
    const auto data = static_cast<uint16_t>(bus.parport);
    uint8_t s[SAMPLES];
    s[0] = inportb(data);
    s[1] = inportb(data);
    int value = -1;
    for (int i = 2; i < SAMPLES; ++i) {
        s[i] = inportb(data);
        if (s[i] == s[i - 1] && s[i - 1] == s[i - 2]) {
            value = s[i];
            break;
        }
    }
    if (value < 0) {
        std::fprintf(stderr, "Triple-Debounce TIMEOUT: 0x%02x, 0x%02x, 0x%02x (%d, 0x%02x)\n", s[5], s[6], s[7],
                     SAMPLES, static_cast<unsigned>(bus.oldvalue));
        value = s[5];
    }
    bus.oldvalue = value;
    return value;
}

bool cbm_parallel_burst_read_track(Bus& bus, unsigned char* buf, int length)
{
    if (buf == nullptr || length < 0 || length > korvath::RAW_TRACK_SIZE || cbm_drive_lost(bus)) return false;
    disable();
    if (!wait_first_stream_byte(bus)) {
        enable();
        return false;
    }
    for (int k = 0; k < length; ++k) {
        int v = cbm_handshaked_read(bus, k & 1);
        if (v < 0) {
            enable();
            return false;
        }
        buf[k] = static_cast<unsigned char>(v);
    }
    cbm_parallel_burst_read(bus);  // the drive's completion byte
    enable();
    return true;
}

bool cbm_parallel_burst_write_track(Bus& bus, std::span<const unsigned char> data)
{
    if (cbm_drive_lost(bus)) return false;
    const auto port = static_cast<uint16_t>(bus.parport);
    const long byte_tests = tests_for(bus, 1) / BYTE_WAITS_PER_SECOND + 2;
    std::size_t length = 0;
    while (length < data.size() && data[length] != 0) ++length;
    disable();
    // The first byte is on the lines before write mode begins: the drive takes
    // it a few cycles after it releases DATA.
    outportb(port, length > 0 ? data[0] : 0);
    lines_out(bus, true);
    bool ok = wait_first_stream_byte(bus);
    bool released = true;  // DATA as last seen
    for (std::size_t i = 0; ok && i < length; ++i) {
        released = !released;
        ok = bus.wait_line(bus.lines.DATA_IN, released, byte_tests);
        if (ok) outportb(port, i + 1 < length ? data[i + 1] : 0);
    }
    if (!ok) outportb(port, 0);  // the drive, if it still runs, ends its stream
    msleep(bus, END_HOLD);
    lines_out(bus, false);
    enable();
    cbm_parallel_burst_read(bus);  // the completion byte, also after a broken stream
    return ok && !cbm_parallel_timed_out(bus);
}

}  // namespace iec
