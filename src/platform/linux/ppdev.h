// The parallel ports through the kernel's ppdev driver (/dev/parportN).
//
// The devices belong to group lp, so a member of that group drives the port
// without root and without ioperm; the kernel's parport_pc driver does the
// register accesses, which also covers the PCI and PCIe cards it knows.
//
// Per device, at start-up: open, PPEXCL and PPCLAIM (exclusive: no printer
// driver or other program can touch the port while korvath holds it, and a
// port that someone else holds is refused at once instead of waited for),
// PPGETMODES (whether the data lines can be turned to inputs at all), and
// PPSETMODE to byte mode. The program cannot reach the ECR through ppdev; the
// kernel has already put an ECP port into its PS/2 (byte) mode when it
// claimed it for us, which is what the program would have done. IEEE 1284
// negotiation (PPNEGOT) is not used: it drives nStrobe, nAutoFeed and
// nSelectIn, which carry ATN, CLK and DATA here, and waits for an answer that
// a floppy drive never gives.
//
// Registers: PPRDATA/PPWDATA, PPRSTATUS; a write of the control register is
// PPWCONTROL for the four line bits and PPDATADIR for the direction bit (the
// kernel's control write ignores bit 5), each only when it changes. The held
// claim is released and the device closed when the port object goes.
#pragma once

#include "platform/linux/port_registers.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::linux_hw {

// The system calls, behind an interface so that tests see every ioctl.
class PpdevIo {
public:
    virtual ~PpdevIo() = default;
    // 0 and the descriptor in `fd`, or an errno value.
    virtual int open(const std::string& path, int& fd) = 0;
    // 0 or an errno value; `arg` points at the request's argument (or is null).
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void close(int fd) = 0;
};

std::unique_ptr<PpdevIo> make_system_ppdev_io();

// Control register bits as the program writes them.
inline constexpr uint8_t CONTROL_LINES = 0x0F;      // nStrobe, nAutoFeed, nInit, nSelectIn
inline constexpr uint8_t CONTROL_DIRECTION = 0x20;  // 1: the data lines are inputs

class PpdevPort {
public:
    // Opens and claims the device. nullptr with a one-line message in `error`
    // (missing device, no permission, busy, not a parallel port). A port that
    // cannot turn its data lines to inputs is opened all the same, with a
    // warning on `notices`.
    static std::unique_ptr<PpdevPort> open(PpdevIo& io, const std::string& path, std::FILE* notices,
                                           std::string& error);
    PpdevPort(PpdevIo& io, std::string path, int fd, std::FILE* notices);
    ~PpdevPort();
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    const std::string& path() const { return path_; }
    uint8_t read_data();
    void write_data(uint8_t value);
    uint8_t read_status();
    // The whole control image: line bits and direction bit.
    void write_control(uint8_t image);
    uint8_t control() const { return image_; }

private:
    uint8_t read(unsigned long request, const char* name);
    void call(unsigned long request, const char* name, void* arg);

    PpdevIo& io_;
    std::string path_;
    int fd_;
    std::FILE* notices_;
    bool failed_ = false;   // an ioctl failed during the run (said once)
    bool written_ = false;  // nothing is known of the lines before the first write
    uint8_t image_ = 0;
};

// The program's addresses onto the ports: port i answers at bases[i]; the
// busy-wait port is a status read of the first port, so that it costs what
// the accesses it paces cost (one ioctl each). ECR addresses read 0xFF.
class PpdevRegisters final : public PortRegisters {
public:
    PpdevRegisters(std::vector<std::unique_ptr<PpdevPort>> ports, std::vector<uint16_t> bases);
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

private:
    // Port index and register offset (0-2) of an address; false elsewhere.
    bool find(uint16_t port, std::size_t& index, unsigned& offset) const;

    std::vector<std::unique_ptr<PpdevPort>> ports_;
    std::vector<uint16_t> bases_;
};

// Parses the value of --ppdev: up to three device paths separated by commas.
// False with a message in `error` on an empty or repeated entry.
bool parse_ppdev_option(std::string_view text, std::vector<std::string>& devices, std::string& error);

// The devices /dev/parportN below `root`, in N order, at most MAX_PORTS.
std::vector<std::string> ppdev_devices(const std::string& root);

// The base address under which the program sees each device: the kernel's
// base of /dev/parportN (from /proc/sys/dev/parport/parportN/base-addr) when
// known and plausible, else the first free one of 0x378, 0x278, 0x3BC.
std::vector<uint16_t> ppdev_bases(const std::vector<std::string>& devices, const std::string& root);

}  // namespace platform::linux_hw
