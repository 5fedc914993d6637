#include "iec/cbm.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned char COMMAND_CHANNEL = 15;
constexpr int UPLOAD_CHUNK = 32;
constexpr char STATUS_FALLBACK[] = "99, DRIVER ERROR,00,00\r";

unsigned device_arg(unsigned char dev, unsigned char secadr) { return dev * 256u + secadr; }

}  // namespace

int cbm_listen(int fd, unsigned char dev, unsigned char secadr)
{
    return cbm_ioctl(fd, CBMCTRL_LISTEN, device_arg(dev, secadr));
}

int cbm_talk(int fd, unsigned char dev, unsigned char secadr)
{
    return cbm_ioctl(fd, CBMCTRL_TALK, device_arg(dev, secadr));
}

int cbm_unlisten(int fd) { return cbm_ioctl(fd, CBMCTRL_UNLISTEN, 0); }
int cbm_untalk(int fd) { return cbm_ioctl(fd, CBMCTRL_UNTALK, 0); }
int cbm_reset(int fd) { return cbm_ioctl(fd, CBMCTRL_RESET, 0); }
int cbm_parallel_burst_read(int fd) { return cbm_ioctl(fd, CBMCTRL_PAR_READ, 0); }
int cbm_parallel_burst_write(int fd, unsigned char b) { return cbm_ioctl(fd, CBMCTRL_PAR_WRITE, b); }

int cbm_device_status(int fd, unsigned char dev, char* buf, int bufsize)
{
    if (buf == nullptr || bufsize < 1) return 99;
    std::strncpy(buf, STATUS_FALLBACK, static_cast<std::size_t>(bufsize));
    // NB: a buffer shorter than the fallback would be left unterminated.
    buf[bufsize - 1] = '\0';

    if (cbm_talk(fd, dev, COMMAND_CHANNEL) == 0) {
        int n = cbm_raw_read(fd, reinterpret_cast<unsigned char*>(buf), bufsize);
        if (n == bufsize) --n;  // room for the terminator
        buf[n] = '\0';
        cbm_untalk(fd);
    }
    return std::atoi(buf);
}

int cbm_exec_command(int fd, unsigned char dev, const void* cmd, int len)
{
    int r = cbm_listen(fd, dev, COMMAND_CHANNEL);
    if (r != 0) return r;
    if (len == 0 && cmd != nullptr) len = static_cast<int>(std::strlen(static_cast<const char*>(cmd)));
    int sent = cbm_raw_write(fd, static_cast<const unsigned char*>(cmd), len);
    cbm_unlisten(fd);
    return sent == len ? 0 : 1;
}

int cbm_upload(int fd, unsigned char dev, int addr, const void* data, int size)
{
    const auto* src = static_cast<const unsigned char*>(data);
    int total = 0;
    for (int i = 0; i < size; i += UPLOAD_CHUNK) {
        cbm_listen(fd, dev, COMMAND_CHANNEL);  // a missing drive shows in the write below
        int len = size - i < UPLOAD_CHUNK ? size - i : UPLOAD_CHUNK;
        // "M-W" lo hi n: always six bytes, zero address or count bytes included.
        const unsigned char header[6] = {'M',
                                         '-',
                                         'W',
                                         static_cast<unsigned char>(addr & 0xFF),
                                         static_cast<unsigned char>((addr >> 8) & 0xFF),
                                         static_cast<unsigned char>(len)};
        addr += len;
        int r = cbm_raw_write(fd, header, 6);
        if (r < 0) return r;
        r = cbm_raw_write(fd, src, len);
        if (r < 0) return r;
        total += len;
        src += len;
        cbm_unlisten(fd);
    }
    return total;
}
