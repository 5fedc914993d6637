// Direct I/O-port access on Linux/x86: ioperm grants, inb/outb.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::linux_hw {

class PortIo {
public:
    virtual ~PortIo() = default;
    // Grants or revokes access to `count` ports from `first`; 0 or an errno value.
    virtual int grant(uint16_t first, unsigned count) = 0;
    virtual void revoke(uint16_t first, unsigned count) = 0;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
    // Whether the process holds CAP_SYS_RAWIO (used to explain a refusal).
    virtual bool has_rawio_capability() = 0;
};

// ioperm, inb and outb (on a non-x86 build every grant fails with ENOSYS).
std::unique_ptr<PortIo> make_system_port_io();

// What a refused grant means and what the user can do about it: one message of a
// few lines, without the program-name prefix and without a final line end.
// `err` is the errno of the refusal; `lockdown` the contents of
// /sys/kernel/security/lockdown ("" when absent); `program` the path to show in
// the setcap command.
std::string port_access_error(int err, bool has_rawio, const std::string& lockdown, const std::string& program);

}  // namespace platform::linux_hw
