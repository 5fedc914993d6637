// Fakes of the system pieces the Linux backend uses.
#pragma once

#include "platform/linux/linux_machine.h"

#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

using namespace platform::linux_hw;

// Fake time stands still while code runs: reading now_ns() does not advance it, so a loop that
// polls the clock ends only if something else, such as a FakePortIo::on_in hook, moves `now`.
class FakeClock : public MonotonicClock {
public:
    int64_t now = 0;
    std::vector<int64_t> sleeps;  // deadlines
    int64_t now_ns() override { return now; }
    // Returns at once and never moves time back: with now = 50, a deadline of 70 sets now to 70,
    // while one of 40 is logged and leaves 50.
    void sleep_until_ns(int64_t deadline) override
    {
        sleeps.push_back(deadline);
        if (deadline > now) now = deadline;
    }
};

// Records accesses without enforcing grants: in() and out() accept any port, granted or not, so a
// test has to compare the logs to see a stray access.
class FakePortIo : public PortIo {
public:
    struct Out {
        uint16_t port;
        uint8_t value;
        bool operator==(const Out&) const = default;
    };
    // errno for a grant starting at that port (0 or absent: granted).
    std::map<uint16_t, int> refuse;
    bool rawio = true;
    // Refused grants are left out, so revokes == grants means that exactly what was obtained was
    // given back, in the same order.
    std::vector<std::pair<uint16_t, unsigned>> grants, revokes;
    std::vector<uint16_t> ins;
    std::vector<Out> outs;
    // out() does not store here: a written value is read back only if the test puts it in.
    std::map<uint16_t, uint8_t> values;  // what in() returns (default 0x00)
    // Runs before the value is looked up, so the hook may set what this very read returns, or let
    // the clock advance by the cost of a read.
    std::function<void(uint16_t)> on_in;

    // A refusal matches the first port of the range alone: refuse[0x379] does not stop a grant of
    // three ports from 0x378.
    int grant(uint16_t first, unsigned count) override
    {
        const auto it = refuse.find(first);
        if (it != refuse.end() && it->second != 0) return it->second;
        grants.emplace_back(first, count);
        return 0;
    }
    void revoke(uint16_t first, unsigned count) override { revokes.emplace_back(first, count); }
    uint8_t in(uint16_t port) override
    {
        ins.push_back(port);
        if (on_in) on_in(port);
        const auto it = values.find(port);
        return it == values.end() ? 0x00 : it->second;
    }
    void out(uint16_t port, uint8_t value) override { outs.push_back({port, value}); }
    bool has_rawio_capability() override { return rawio; }
};

class FakeRealtime : public RealtimeOps {
public:
    int policy = SCHED_OTHER, priority = 0;
    cpu_set_t cpus{};
    int cpu = 2;
    bool locked = false;
    // errno to return per operation name ("set_scheduler", "set_affinity", "lock_memory", ...).
    std::map<std::string, int> fail;
    std::vector<std::string> calls;

    // CPUs 0 to 3 are allowed, which includes the current one (2); pinning to a single CPU then
    // shows as a drop of CPU_COUNT from 4 to 1.
    FakeRealtime()
    {
        CPU_ZERO(&cpus);
        for (int i = 0; i < 4; ++i) CPU_SET(i, &cpus);
    }
    // The fallible operations call this first and return early on a nonzero errno, so an injected
    // failure leaves the stored state and the caller's output arguments unchanged.
    int result(const char* name)
    {
        calls.push_back(name);
        const auto it = fail.find(name);
        return it == fail.end() ? 0 : it->second;
    }
    int get_scheduler(int& p, int& prio) override
    {
        if (int e = result("get_scheduler")) return e;
        p = policy;
        prio = priority;
        return 0;
    }
    int set_scheduler(int p, int prio) override
    {
        if (int e = result("set_scheduler")) return e;
        policy = p;
        priority = prio;
        return 0;
    }
    int get_affinity(cpu_set_t& c) override
    {
        if (int e = result("get_affinity")) return e;
        c = cpus;
        return 0;
    }
    int set_affinity(const cpu_set_t& c) override
    {
        if (int e = result("set_affinity")) return e;
        cpus = c;
        return 0;
    }
    int current_cpu() override { return cpu; }
    int lock_memory() override
    {
        if (int e = result("lock_memory")) return e;
        locked = true;
        return 0;
    }
    int unlock_memory() override
    {
        if (int e = result("unlock_memory")) return e;
        locked = false;
        return 0;
    }
};

// The kernel's side of /dev/parportN: every ioctl recorded, the port's
// registers behind hooks. As parport_pc does, a claim restores the device's
// initial control value (0x0C) and the control register keeps a soft copy:
// PPWCONTROL sets its four line bits, PPDATADIR its direction bit, and each
// writes the whole value.
class FakePpdevIo : public PpdevIo {
public:
    struct Call {
        int device;  // index in open order
        unsigned long request;
        int value;  // the byte or int passed or returned; -1 without argument
        bool operator==(const Call&) const = default;
    };
    std::map<std::string, int> open_error;     // errno per path
    std::map<unsigned long, int> ioctl_error;  // errno per request
    unsigned int modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
    std::vector<std::string> opened;
    std::vector<int> closed;
    std::vector<Call> calls;  // the first `record_limit` calls
    // Limits storage, not counting: `counts` goes on past it, so a very long run need not keep
    // each call in memory.
    std::size_t record_limit = SIZE_MAX;
    std::map<unsigned long, uint64_t> counts;  // calls per request
    // Register offset 0 (data), 1 (status), 2 (control) of a device.
    std::function<uint8_t(int device, unsigned offset)> read_register = [](int, unsigned) { return uint8_t{0}; };
    std::function<void(int device, unsigned offset, uint8_t value)> write_register = [](int, unsigned, uint8_t) {};
    std::function<void(const Call&)> on_call;  // before the call takes effect

    // Descriptors are the open order plus 3: the first open makes size() 1 and returns 3, and
    // ioctl() and close() subtract 3 to get index 0. Indexes are not reused after a close.
    int open(const std::string& path, int& fd) override
    {
        const auto it = open_error.find(path);
        if (it != open_error.end()) return it->second;
        opened.push_back(path);
        fd = static_cast<int>(opened.size()) + 2;
        control_.push_back(0);
        return 0;
    }
    // The order is: hook, injected error, register effect, record. The hook can thus prepare
    // registers or advance time before the access, and the log gets the value that a read
    // returned.
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        const int device = fd - 3;
        Call call{device, request, argument(request, arg)};
        if (on_call) on_call(call);
        const auto it = ioctl_error.find(request);
        if (it != ioctl_error.end() && it->second != 0) {
            // A failed call is logged and counted with the argument it was given, but reaches
            // neither the registers nor the control copy.
            record(call);
            return it->second;
        }
        auto byte = static_cast<unsigned char*>(arg);
        uint8_t& control = control_.at(static_cast<std::size_t>(device));
        switch (request) {
        case PPCLAIM:
            control = 0x0C;
            write_register(device, 2, control);
            break;
        case PPGETMODES:
            *static_cast<unsigned int*>(arg) = modes;
            call.value = static_cast<int>(modes);
            break;
        case PPRDATA:
        case PPRSTATUS:
            *byte = read_register(device, request == PPRDATA ? 0 : 1);
            call.value = *byte;
            break;
        case PPWDATA:
            write_register(device, 0, *byte);
            break;
        case PPWCONTROL:
            // With 0x2C in the copy and 0x04 written, the result is 0x20 | 0x04 = 0x24: the
            // direction bit survives and the byte's upper half is ignored.
            control = static_cast<uint8_t>((control & ~0x0F) | (*byte & 0x0F));
            write_register(device, 2, control);
            break;
        case PPDATADIR:
            control = static_cast<uint8_t>(*static_cast<int*>(arg) ? control | 0x20 : control & ~0x20);
            write_register(device, 2, control);
            break;
        // Requests such as PPEXCL, PPSETMODE and PPRELEASE have no register effect here; they
        // succeed and are recorded.
        default:
            break;
        }
        record(call);
        return 0;
    }
    void close(int fd) override { closed.push_back(fd - 3); }

    // The recorded calls of one device.
    std::vector<Call> calls_of(int device) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.device == device) out.push_back(c);
        return out;
    }

private:
    // The pointer's type depends on the request: data and control writes pass one byte, direction
    // and mode an int. Reading an int where a byte was passed would run past the caller's
    // variable.
    static int argument(unsigned long request, void* arg)
    {
        switch (request) {
        case PPWDATA:
        case PPWCONTROL:
            return *static_cast<unsigned char*>(arg);
        case PPDATADIR:
        case PPSETMODE:
            return *static_cast<int*>(arg);
        default:
            return -1;
        }
    }
    void record(const Call& call)
    {
        ++counts[call.request];
        if (calls.size() < record_limit) calls.push_back(call);
    }
    std::vector<uint8_t> control_;  // the kernel's soft copy per device
};

// A directory tree standing for the file-system root; removed afterwards.
class FakeRoot {
public:
    // mkdtemp() overwrites the X characters in place, hence a writable array instead of a literal.
    // If it fails, path_ stays empty.
    FakeRoot()
    {
        char tmpl[] = "/tmp/korvath-root-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        path_ = dir ? dir : "";
    }
    ~FakeRoot()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    FakeRoot(const FakeRoot&) = delete;
    FakeRoot& operator=(const FakeRoot&) = delete;

    const std::string& path() const { return path_; }
    void write(const std::string& relative, const std::string& content) const
    {
        // `relative` must not start with a slash: joining an absolute path discards path_, and the
        // write would go to the real file system.
        const std::filesystem::path file = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    // The addresses are written in decimal: 0x378 and 0x778 become 888, a tab and 1912. Being
    // wider than 16 bits, the parameters can also carry values no port can have.
    void kernel_port(int n, unsigned base, unsigned base_hi) const
    {
        write("proc/sys/dev/parport/parport" + std::to_string(n) + "/base-addr",
              std::to_string(base) + "\t" + std::to_string(base_hi) + "\n");
    }
    // /dev/mem with the BIOS data area's port table and equipment byte.
    void bios(std::vector<uint16_t> bases, unsigned count) const
    {
        std::string mem(0x500, '\0');
        for (size_t i = 0; i < bases.size(); ++i) {
            // Low byte first: 0xD010 at index 0 puts 0x10 at 0x408 and 0xD0 at 0x409.
            mem[0x408 + 2 * i] = static_cast<char>(bases[i] & 0xFF);
            mem[0x409 + 2 * i] = static_cast<char>(bases[i] >> 8);
        }
        // The count sits in bits 6 and 7, so 2 gives 0x80 and 3 is the largest that fits. It need
        // not agree with the number of bases.
        mem[0x411] = static_cast<char>(count << 6);
        write("dev/mem", mem);
    }

private:
    std::string path_;
};

// Captures what is printed on a FILE (the backend's notices).
class Notices {
public:
    Notices() : file_(open_memstream(&buf_, &size_)) {}
    ~Notices()
    {
        // Closing comes first because the stream may still write to the buffer; the buffer is the
        // caller's to free afterwards.
        if (file_) std::fclose(file_);
        std::free(buf_);
    }
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;
    std::FILE* file() { return file_; }
    std::string text()
    {
        // open_memstream() brings buf_ and size_ up to date on a flush or close, so reading them
        // without this could miss recent output.
        std::fflush(file_);
        return std::string(buf_, size_);
    }

private:
    // Declared before file_, so that these initialisers have run when open_memstream() receives
    // the addresses.
    char* buf_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// Forwarders, so that the fakes outlive a backend that was never built.
class PortIoRef : public PortIo {
public:
    explicit PortIoRef(PortIo& t) : t_(t) {}
    int grant(uint16_t first, unsigned count) override { return t_.grant(first, count); }
    void revoke(uint16_t first, unsigned count) override { t_.revoke(first, count); }
    uint8_t in(uint16_t port) override { return t_.in(port); }
    void out(uint16_t port, uint8_t value) override { t_.out(port, value); }
    bool has_rawio_capability() override { return t_.has_rawio_capability(); }

private:
    PortIo& t_;
};

class PpdevIoRef : public PpdevIo {
public:
    explicit PpdevIoRef(PpdevIo& t) : t_(t) {}
    int open(const std::string& path, int& fd) override { return t_.open(path, fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return t_.ioctl(fd, request, arg); }
    void close(int fd) override { t_.close(fd); }

private:
    PpdevIo& t_;
};

class ClockRef : public MonotonicClock {
public:
    explicit ClockRef(MonotonicClock& t) : t_(t) {}
    int64_t now_ns() override { return t_.now_ns(); }
    void sleep_until_ns(int64_t deadline) override { t_.sleep_until_ns(deadline); }

private:
    MonotonicClock& t_;
};

class RealtimeRef : public RealtimeOps {
public:
    explicit RealtimeRef(RealtimeOps& t) : t_(t) {}
    int get_scheduler(int& p, int& prio) override { return t_.get_scheduler(p, prio); }
    int set_scheduler(int p, int prio) override { return t_.set_scheduler(p, prio); }
    int get_affinity(cpu_set_t& c) override { return t_.get_affinity(c); }
    int set_affinity(const cpu_set_t& c) override { return t_.set_affinity(c); }
    int current_cpu() override { return t_.current_cpu(); }
    int lock_memory() override { return t_.lock_memory(); }
    int unlock_memory() override { return t_.unlock_memory(); }

private:
    RealtimeOps& t_;
};

// Fakes owned by the test; system() hands a backend forwarders to them.
struct FakeSystem {
    explicit FakeSystem(std::string root_path) : root(std::move(root_path)) {}
    FakePortIo io;
    FakePpdevIo ppdev;
    FakeClock clock;
    // Must be set before system() is called, which binds the forwarder to the clock it points to
    // at that moment.
    MonotonicClock* clock_source = &clock;  // another clock for the backend
    FakeRealtime realtime;
    std::string root;
    std::FILE* notices = nullptr;

    // The forwarders refer to this object's fakes, so it must outlive the machine built from them.
    // A test can then still read the logs after the machine is gone.
    LinuxSystem system()
    {
        LinuxSystem s;
        s.io = std::make_unique<PortIoRef>(io);
        s.ppdev = std::make_unique<PpdevIoRef>(ppdev);
        s.clock = std::make_unique<ClockRef>(*clock_source);
        s.realtime = std::make_unique<RealtimeRef>(realtime);
        s.root = root;
        s.notices = notices;
        return s;
    }
};

}  // namespace fakes
