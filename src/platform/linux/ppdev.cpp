/*
 * Drives parallel ports through ppdev ioctls and lets the program address them as if they were I/O
 * ports. The static open function claims a device and hands the descriptor and the claim to the
 * port object it returns, whose destructor gives both back. PpdevRegisters turns an address into a
 * port and a register offset and forwards the access to that port. The functions at the end
 * prepare its input: a device list, from an option or from a scan, and one base address per device
 * in the same order. Ports hold their PpdevIo by reference, so it must outlive them.
 */
#include "platform/linux/ppdev.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::linux_hw {
namespace {

// Turns the -1 and errno convention into a returned errno value. A call that a signal interrupted
// is repeated, so callers see EINTR neither from open nor from ioctl.
class SystemPpdevIo final : public PpdevIo {
public:
    int open(const std::string& path, int& fd) override
    {
        do fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        return fd >= 0 ? 0 : errno;
    }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        int r;
        do r = ::ioctl(fd, request, arg);
        while (r < 0 && errno == EINTR);
        return r == 0 ? 0 : errno;
    }
    void close(int fd) override { ::close(fd); }
};

std::string open_error(const std::string& path, int err)
{
    switch (err) {
    case ENOENT:
        return path + " does not exist: load the kernel's ppdev driver (sudo modprobe ppdev), or name another port";
    case EACCES:
    case EPERM:
        return "no permission to open " + path +
               ": add your user to group lp (sudo adduser $USER lp, then log in again), or run korvath as root";
    case ENXIO:
    case ENODEV:
        return path + " has no parallel port behind it (" + std::strerror(err) + ")";
    default:
        return "cannot open " + path + " (" + std::strerror(err) + ")";
    }
}

// Serves all the setup ioctls in PpdevPort::open, not just the claim. ENOTTY or EINVAL means that
// the opened file does not know the request, as when the path names some other kind of device; the
// remaining codes are reported as a busy port.
std::string claim_error(const std::string& path, const char* request, int err)
{
    if (err == ENOTTY || err == EINVAL)
        return path + " is not a parallel port device (" + request + ": " + std::strerror(err) + ")";
    // The kernel refuses an exclusive claim while any other driver is
    // registered on the port: the printer driver lp, or another program
    // holding it through ppdev.
    return path + " is busy: another driver or program holds the port (the printer driver lp: sudo modprobe -r lp; " +
           "a print job; another korvath) (" + request + ": " + std::strerror(err) + ")";
}

}  // namespace

std::unique_ptr<PpdevIo> make_system_ppdev_io() { return std::make_unique<SystemPpdevIo>(); }

std::unique_ptr<PpdevPort> PpdevPort::open(PpdevIo& io, const std::string& path, std::FILE* notices, std::string& error)
{
    int fd = -1;
    if (const int err = io.open(path, fd)) {
        error = open_error(path, err);
        return nullptr;
    }
    // For use only until the port object exists: nothing is claimed yet, so closing the descriptor
    // is the whole cleanup. Afterwards the object owns fd, and closing it here as well would close
    // it twice.
    auto fail = [&](std::string message) {
        io.close(fd);
        error = std::move(message);
        return nullptr;
    };
    // PPEXCL only marks the descriptor; the registration as exclusive user happens in PPCLAIM, so
    // the mark has to come first.
    if (const int err = io.ioctl(fd, PPEXCL, nullptr)) return fail(claim_error(path, "PPEXCL", err));
    if (const int err = io.ioctl(fd, PPCLAIM, nullptr)) return fail(claim_error(path, "PPCLAIM", err));
    // From here on the port object releases the claim.
    auto port = std::make_unique<PpdevPort>(io, path, fd, notices);

    unsigned int modes = 0;
    // The early returns from here on need no cleanup of their own, since destroying the port
    // object releases the claim and closes fd.
    if (const int err = io.ioctl(fd, PPGETMODES, &modes)) {
        error = claim_error(path, "PPGETMODES", err);
        return nullptr;
    }
    int mode = IEEE1284_MODE_BYTE;
    if (const int err = io.ioctl(fd, PPSETMODE, &mode)) {
        error = claim_error(path, "PPSETMODE", err);
        return nullptr;
    }
    if ((modes & PARPORT_MODE_TRISTATE) == 0 && notices != nullptr) {
        std::fprintf(notices,
                     "korvath: %s cannot turn its data lines to inputs (the kernel knows it as a standard port only): "
                     "set it to PS/2, bidirectional or ECP in the BIOS setup.\n",
                     path.c_str());
        std::fflush(notices);
    }
    return port;
}

PpdevPort::PpdevPort(PpdevIo& io, std::string path, int fd, std::FILE* notices)
    : io_(io), path_(std::move(path)), fd_(fd), notices_(notices)
{
}

PpdevPort::~PpdevPort()
{
    // The release needs the descriptor, so it comes before the close.
    io_.ioctl(fd_, PPRELEASE, nullptr);
    io_.close(fd_);
}

// After a failure later requests are still sent; failed_ only keeps the notice from being printed
// again for each access of a long transfer.
void PpdevPort::call(unsigned long request, const char* name, void* arg)
{
    const int err = io_.ioctl(fd_, request, arg);
    if (err == 0 || failed_) return;
    failed_ = true;
    if (notices_ != nullptr) {
        std::fprintf(notices_, "korvath: %s: %s failed (%s): the port is lost\n", path_.c_str(), name,
                     std::strerror(err));
        std::fflush(notices_);
    }
}

uint8_t PpdevPort::read(unsigned long request, const char* name)
{
    // A failed read leaves the lines floating high.
    unsigned char value = 0xFF;
    call(request, name, &value);
    return value;
}

uint8_t PpdevPort::read_data() { return read(PPRDATA, "PPRDATA"); }

uint8_t PpdevPort::read_status() { return read(PPRSTATUS, "PPRSTATUS"); }

void PpdevPort::write_data(uint8_t value)
{
    unsigned char v = value;
    call(PPWDATA, "PPWDATA", &v);
}

// Splits the image into at most two ioctls and leaves out those that would change nothing. The
// first write sends both, because image_ does not yet describe the port. For example, after 0x04 a
// write of 0x24 sends only PPDATADIR with 1; a following 0x0B sends PPWCONTROL with 0x0B and then
// PPDATADIR with 0.
void PpdevPort::write_control(uint8_t image)
{
    const bool input = (image & CONTROL_DIRECTION) != 0;
    const bool direction_changes = !written_ || input != ((image_ & CONTROL_DIRECTION) != 0);
    const bool lines_change = !written_ || ((image ^ image_) & CONTROL_LINES) != 0;
    int reverse = input ? 1 : 0;
    unsigned char lines = image & CONTROL_LINES;
    // The PC stops driving the data lines before the lines change, and drives
    // them only after: the drive may be answering the line change with its own
    // data.
    if (direction_changes && input) call(PPDATADIR, "PPDATADIR", &reverse);
    if (lines_change) call(PPWCONTROL, "PPWCONTROL", &lines);
    if (direction_changes && !input) call(PPDATADIR, "PPDATADIR", &reverse);
    // Keeps the whole byte, including bits that neither ioctl carries, because control() hands it
    // back as the register's value.
    image_ = image;
    written_ = true;
}

PpdevRegisters::PpdevRegisters(std::vector<std::unique_ptr<PpdevPort>> ports, std::vector<uint16_t> bases)
    : ports_(std::move(ports)), bases_(std::move(bases))
{
}

bool PpdevRegisters::find(uint16_t port, std::size_t& index, unsigned& offset) const
{
    // Stops at the shorter of the two vectors, so a base without a port is not matched. The first
    // match wins.
    for (std::size_t i = 0; i < bases_.size() && i < ports_.size(); ++i) {
        // The cast wraps at 16 bits, so an address below the base becomes a large offset and fails
        // the test: with base 0x378, 0x37A gives 2 and 0x377 gives 0xFFFF.
        const unsigned o = static_cast<uint16_t>(port - bases_[i]);
        if (o <= 2) {
            index = i;
            offset = o;
            return true;
        }
    }
    return false;
}

uint8_t PpdevRegisters::in(uint16_t port)
{
    std::size_t i = 0;
    unsigned offset = 0;
    if (find(port, i, offset)) {
        PpdevPort& p = *ports_[i];
        // Offset 2 is answered from the last written image without an ioctl; before the first
        // write that is 0.
        return offset == 0 ? p.read_data() : offset == 1 ? p.read_status() : p.control();
    }
    if (port == DELAY_PORT && !ports_.empty()) {
        // The value is dropped, only the time of the ioctl counts.
        ports_.front()->read_status();
        return 0xFF;  // what the unused port reads
    }
    return 0xFF;
}

void PpdevRegisters::out(uint16_t port, uint8_t value)
{
    std::size_t i = 0;
    unsigned offset = 0;
    // Writes to unknown addresses are dropped here, and those to the status register at offset 1
    // match neither test below.
    if (!find(port, i, offset)) return;
    if (offset == 0) ports_[i]->write_data(value);
    if (offset == 2) ports_[i]->write_control(value);
}

bool parse_ppdev_option(std::string_view text, std::vector<std::string>& devices, std::string& error)
{
    devices.clear();
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = text.find(',', pos);
        // For "/dev/parport0,/dev/parport1" the first comma is at 13, so the first item is 13
        // characters long and the next starts at 14. A trailing comma leaves an empty last item,
        // which is refused like an empty value.
        const std::string item(text.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        if (item.empty()) {
            error = "--ppdev: an empty device name (e.g. --ppdev=/dev/parport0 or --ppdev=/dev/parport0,/dev/parport1)";
            return false;
        }
        if (std::find(devices.begin(), devices.end(), item) != devices.end()) {
            error = "--ppdev: " + item + " is given twice";
            return false;
        }
        if (devices.size() == MAX_PORTS) {
            error = "--ppdev: at most 3 devices";
            return false;
        }
        devices.push_back(item);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return true;
}

std::vector<std::string> ppdev_devices(const std::string& root)
{
    std::vector<std::string> devices;
    for (const auto& [n, path] : parport_entries((std::filesystem::path(root) / "dev").string()))
        if (devices.size() < MAX_PORTS) devices.push_back(path);
    return devices;
}

// Works in two passes: the first takes the kernel's bases and marks a device without a usable one
// with 0, the second fills the marks. Were it one pass, a fallback could occupy the address that a
// later device really has. For example, an unknown first device and a second one at 0x378 get
// 0x278 and 0x378.
std::vector<uint16_t> ppdev_bases(const std::vector<std::string>& devices, const std::string& root)
{
    std::vector<uint16_t> bases;
    auto taken = [&](uint16_t base) { return std::find(bases.begin(), bases.end(), base) != bases.end(); };
    for (const std::string& device : devices) {
        const auto n = parport_number(std::filesystem::path(device).filename().string());
        const uint16_t base = n ? kernel_port(root, *n).base : 0;
        bases.push_back(base != 0 && base != DELAY_PORT && !taken(base) ? base : 0);
    }
    for (uint16_t& base : bases) {
        if (base != 0) continue;
        // taken also sees the bases filled in earlier in this loop, so two unknown devices get
        // 0x378 and 0x278.
        for (const uint16_t candidate : {0x378, 0x278, 0x3BC, 0x2BC}) {
            if (!taken(candidate)) {
                base = candidate;
                break;
            }
        }
    }
    return bases;
}

}  // namespace platform::linux_hw
