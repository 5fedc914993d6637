/*
 * Gives the process direct use of x86 I/O ports and explains a refusal in words. A range must be
 * granted before in or out touches it, because the processor faults on a port the process has no
 * permission for. After a failed grant, the errno, the capability query and the lockdown text go
 * to port_access_error, which picks one explanation. Builds for other processors keep the same
 * interface but refuse each grant.
 */
#include "platform/linux/port_access.h"

#include <cerrno>
#include <cstring>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KORVATH_HAVE_PORT_IO 1
#else
#define KORVATH_HAVE_PORT_IO 0
#endif

namespace platform::linux_hw {
namespace {

class SystemPortIo final : public PortIo {
public:
    int grant(uint16_t first, unsigned count) override
    {
#if KORVATH_HAVE_PORT_IO
        // ioperm reports failure as -1 with the cause in errno, which is turned here into the
        // 0-or-errno convention of PortIo. The permission belongs to the calling thread.
        return ioperm(first, count, 1) == 0 ? 0 : errno;
#else
        (void)first;
        (void)count;
        return ENOSYS;
#endif
    }

    void revoke(uint16_t first, unsigned count) override
    {
#if KORVATH_HAVE_PORT_IO
        (void)ioperm(first, count, 0);
#else
        (void)first;
        (void)count;
#endif
    }

    uint8_t in(uint16_t port) override
    {
#if KORVATH_HAVE_PORT_IO
        return inb(port);
#else
        (void)port;
        return 0xFF;
#endif
    }

    void out(uint16_t port, uint8_t value) override
    {
#if KORVATH_HAVE_PORT_IO
        // outb takes the value first and the port second, the reverse of this method's parameters.
        outb(value, port);
#else
        (void)port;
        (void)value;
#endif
    }

    bool has_rawio_capability() override
    {
        __user_cap_header_struct header{};
        // Version 3 of this interface spreads the capability bits over several 32-bit words, hence
        // the array. A pid of 0 asks about the caller.
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        // A failed query counts as not holding the capability, so an EPERM is then explained by
        // the advice on root and setcap.
        if (syscall(SYS_capget, &header, data) != 0) return false;
        // The quotient picks the word and the remainder the bit: CAP_SYS_RAWIO is 17, so word 0,
        // bit 17.
        return (data[CAP_SYS_RAWIO / 32].effective >> (CAP_SYS_RAWIO % 32)) & 1;
    }
};

// "none [integrity] confidentiality": the bracketed word is the active mode.
bool locked_down(const std::string& lockdown)
{
    // With "none [integrity] confidentiality" the brackets are at 5 and 15, so the 9 characters
    // from 6 give "integrity". Empty text or text without brackets counts as not locked down.
    const auto open = lockdown.find('[');
    const auto close = lockdown.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return false;
    return lockdown.substr(open + 1, close - open - 1) != "none";
}

// ppdev needs neither root nor ioperm, and lockdown does not forbid it.
const char* const kPpdevHint =
    "Or let the kernel drive the port: sudo modprobe ppdev (korvath then finds /dev/parport0 by itself;\n"
    "your user must be in group lp).";

}  // namespace

std::unique_ptr<PortIo> make_system_port_io() { return std::make_unique<SystemPortIo>(); }

std::string port_access_error(int err, bool has_rawio, const std::string& lockdown, const std::string& program)
{
    std::string msg = "no access to the parallel port's I/O registers (ioperm: ";
    msg += std::strerror(err);
    msg += ").\n";
    // The order matters: without the capability this advice is given even on a locked-down kernel,
    // and the sandbox is blamed only once both other causes of EPERM are ruled out. Any other
    // errno, such as the ENOSYS of a non-x86 build, ends in the last branch.
    if (err == EPERM && !has_rawio) {
        msg +=
            "Port access needs root or the CAP_SYS_RAWIO capability. Run korvath as root (sudo), or give it\n"
            "the capabilities once: sudo setcap cap_sys_rawio,cap_sys_nice,cap_ipc_lock+ep ";
        msg += program.empty() ? "korvath" : program;
        msg += "\n";
        msg += kPpdevHint;
    } else if (err == EPERM && locked_down(lockdown)) {
        msg +=
            "The kernel is in lockdown mode (usually because Secure Boot is on) and refuses port access even\n"
            "to root. Turn Secure Boot off in the firmware setup, or boot a kernel without lockdown.\n";
        msg += kPpdevHint;
    } else if (err == EPERM) {
        msg +=
            "korvath holds CAP_SYS_RAWIO, so a sandbox or container (a seccomp filter) forbids port access.\n"
            "Run korvath directly on the host, outside any container or sandbox.";
    } else {
        msg +=
            "This kernel offers no I/O-port access (it needs Linux on an x86 PC, built with\n"
            "CONFIG_X86_IOPL_IOPERM; virtual machines often have neither the ports nor the option).\n"
            "Run korvath on the PC the drive is attached to; without hardware use --sim.";
    }
    return msg;
}

}  // namespace platform::linux_hw
