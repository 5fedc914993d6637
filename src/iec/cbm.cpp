/*
 * Turns bus requests into cbm_ioctl calls and builds the drive's command-channel traffic on top of
 * them. Status reads, DOS commands and memory uploads first address the device with TALK or
 * LISTEN, then move raw bytes, then end the session with UNTALK or UNLISTEN. The caller's Bus
 * carries the line and EOI state between these steps.
 */
#include "iec/cbm.h"

#include <cstdlib>
#include <cstring>

#include "iec/serial_bus.h"

namespace iec {
namespace {

constexpr unsigned char COMMAND_CHANNEL = 15;
constexpr int UPLOAD_CHUNK = 32;
constexpr char STATUS_FALLBACK[] = "99, DRIVER ERROR,00,00\r";

// Device 8 with secondary 15 gives 8 * 256 + 15 = 0x080F; cbm_ioctl splits it again into the two
// bytes sent under ATN.
unsigned device_arg(unsigned char dev, unsigned char secadr) { return dev * 256u + secadr; }

}  // namespace

BusResult cbm_listen(Bus& bus, unsigned char dev, unsigned char secadr)
{
    return cbm_ioctl(bus, CBMCTRL_LISTEN, device_arg(dev, secadr));
}

BusResult cbm_talk(Bus& bus, unsigned char dev, unsigned char secadr)
{
    return cbm_ioctl(bus, CBMCTRL_TALK, device_arg(dev, secadr));
}

BusResult cbm_unlisten(Bus& bus) { return cbm_ioctl(bus, CBMCTRL_UNLISTEN, 0); }
BusResult cbm_untalk(Bus& bus) { return cbm_ioctl(bus, CBMCTRL_UNTALK, 0); }
BusResult cbm_reset(Bus& bus) { return cbm_ioctl(bus, CBMCTRL_RESET, 0); }
int cbm_parallel_burst_read(Bus& bus) { return cbm_ioctl(bus, CBMCTRL_PAR_READ, 0).value(); }
BusResult cbm_parallel_burst_write(Bus& bus, unsigned char b) { return cbm_ioctl(bus, CBMCTRL_PAR_WRITE, b); }

int cbm_device_status(Bus& bus, unsigned char dev, char* buf, int bufsize)
{
    if (buf == nullptr || bufsize < 1) return 99;
    // Filled in before the TALK so that a failed one leaves this text, which atoi below turns into
    // 99.
    std::strncpy(buf, STATUS_FALLBACK, static_cast<std::size_t>(bufsize));
    // NB: a buffer shorter than the fallback would be left unterminated.
    buf[bufsize - 1] = '\0';

    if (cbm_talk(bus, dev, COMMAND_CHANNEL).ok()) {
        int n = cbm_raw_read(bus, reinterpret_cast<unsigned char*>(buf), bufsize);
        // A full read of 40 bytes into a 40-byte buffer would put the terminator at index 40, so
        // the last character is given up.
        if (n == bufsize) --n;  // room for the terminator
        buf[n] = '\0';
        cbm_untalk(bus);
    }
    return std::atoi(buf);
}

BusResult cbm_exec_command(Bus& bus, unsigned char dev, const void* cmd, int len)
{
    const BusResult r = cbm_listen(bus, dev, COMMAND_CHANNEL);
    if (!r.ok()) return r;
    // A command holding zero bytes needs its length passed: strlen would cut "M-E" 00 03 to 3.
    if (len == 0 && cmd != nullptr) len = static_cast<int>(std::strlen(static_cast<const char*>(cmd)));
    const BusResult sent = cbm_raw_write(bus, static_cast<const unsigned char*>(cmd), len);
    cbm_unlisten(bus);
    return sent == len ? 0 : 1;
}

BusResult cbm_upload(Bus& bus, unsigned char dev, int addr, const void* data, int size)
{
    const auto* src = static_cast<const unsigned char*>(data);
    int total = 0;
    // 70 bytes from $0300 go out as 32 at $0300, 32 at $0320 and 6 at $0340, each chunk under its
    // own LISTEN.
    for (int i = 0; i < size; i += UPLOAD_CHUNK) {
        cbm_listen(bus, dev, COMMAND_CHANNEL);  // a missing drive shows in the write below
        int len = size - i < UPLOAD_CHUNK ? size - i : UPLOAD_CHUNK;
        // "M-W" lo hi n: always six bytes, zero address or count bytes included.
        const unsigned char header[6] = {'M',
                                         '-',
                                         'W',
                                         static_cast<unsigned char>(addr & 0xFF),
                                         static_cast<unsigned char>((addr >> 8) & 0xFF),
                                         static_cast<unsigned char>(len)};
        addr += len;
        BusResult r = cbm_raw_write(bus, header, 6);
        if (!r.ok()) return r;
        r = cbm_raw_write(bus, src, len);
        if (!r.ok()) return r;
        total += len;
        src += len;
        cbm_unlisten(bus);
    }
    return total;
}

}  // namespace iec
