/*
 * Checks the ppdev backend from a single port up to the whole machine, mostly against fakes that
 * record ioctls as device, request and value. The first tests open a PpdevPort, hand ports to
 * PpdevRegisters and compare the recorded calls exactly, so the order and the absence of calls
 * count as much as the values. The middle ones cover option parsing, device discovery and base
 * addresses. The machine tests then combine these with the choice between ioperm and ppdev, and
 * the last two go through the real system and the built program.
 */
#include "platform/linux/ppdev.h"

#include "fakes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

using namespace platform::linux_hw;
using fakes::FakePpdevIo;
using fakes::FakeRoot;
using fakes::FakeSystem;
using fakes::Notices;
using Call = FakePpdevIo::Call;

// The calls a successful open makes, in order. PPEXCL has to come before PPCLAIM because the
// kernel applies exclusive access at the moment of the claim. A request without an argument is
// recorded with -1.
const std::vector<Call> kClaim = {
    {0, PPEXCL, -1},
    {0, PPCLAIM, -1},
    {0, PPGETMODES, PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE},
    {0, PPSETMODE, IEEE1284_MODE_BYTE},
};

TEST(PpdevPort, ClaimsExclusivelyInByteModeAndReleasesAtTheEnd)
{
    FakePpdevIo io;
    std::string error;
    auto port = PpdevPort::open(io, "/dev/parport0", nullptr, error);
    ASSERT_NE(port, nullptr) << error;
    EXPECT_EQ(io.opened, std::vector<std::string>{"/dev/parport0"});
    EXPECT_EQ(io.calls, kClaim);
    // Destroying the port is what gives it back: the destructor issues PPRELEASE and closes the
    // descriptor. The fake must therefore outlive the port.
    port.reset();
    EXPECT_EQ(io.calls.back(), (Call{0, PPRELEASE, -1}));
    EXPECT_EQ(io.closed, std::vector<int>{0});
}

// Each program access as the ioctls it becomes; the control register's line
// bits and direction bit go separately, each only when it changes, and the PC
// lets go of the data lines before a line change and takes them after one.
TEST(PpdevRegisters, ProgramAccessesBecomeTheirIoctls)
{
    FakePpdevIo io;
    // Gives each register of each device its own value, so a read that reaches the wrong one
    // shows: device 1, offset 1 (status) reads 0x10 + 1 + 1 = 0x12.
    io.read_register = [](int device, unsigned offset) { return static_cast<uint8_t>(0x10 * device + offset + 1); };
    std::string error;
    std::vector<std::unique_ptr<PpdevPort>> ports;
    ports.push_back(PpdevPort::open(io, "/dev/parport0", nullptr, error));
    ports.push_back(PpdevPort::open(io, "/dev/parport1", nullptr, error));
    // Ports and bases pair up by index: device 0 answers at 0x378 and device 1 at 0xD010.
    PpdevRegisters registers(std::move(ports), {0x378, 0xD010});
    io.calls.clear();

    struct Case {
        const char* what;
        bool write;
        uint16_t port;
        uint8_t value;  // written, or expected to be read
        std::vector<Call> calls;
    };
    // The rows share one PpdevRegisters and depend on their order, since each control write is
    // compared with the image the previous one left. Bit 5 (0x20) is the direction and the low
    // four bits are the lines: 0xE4 gives input and 0x04, 0xE5 then changes only the lines to
    // 0x05, and 0xC5 only clears bit 5. Going from 0xCB to 0x0B alters just bits 6 and 7, so no
    // ioctl follows. The busy-wait port does a real status read, but its 0x02 is dropped and the
    // program gets 0xFF.
    const Case kCases[] = {
        {"data read", false, 0x378, 0x01, {{0, PPRDATA, 0x01}}},
        {"status read", false, 0x379, 0x02, {{0, PPRSTATUS, 0x02}}},
        {"second port's status", false, 0xD011, 0x12, {{1, PPRSTATUS, 0x12}}},
        {"data write", true, 0xD010, 0x5A, {{1, PPWDATA, 0x5A}}},
        {"first control write: input", true, 0x37A, 0xE4, {{0, PPDATADIR, 1}, {0, PPWCONTROL, 0x04}}},
        {"control read: the image, no ioctl", false, 0x37A, 0xE4, {}},
        {"one line changes", true, 0x37A, 0xE5, {{0, PPWCONTROL, 0x05}}},
        {"same image again", true, 0x37A, 0xE5, {}},
        {"direction only: output", true, 0x37A, 0xC5, {{0, PPDATADIR, 0}}},
        {"to input with a line change", true, 0x37A, 0xEA, {{0, PPDATADIR, 1}, {0, PPWCONTROL, 0x0A}}},
        {"to output with a line change", true, 0x37A, 0xCB, {{0, PPWCONTROL, 0x0B}, {0, PPDATADIR, 0}}},
        {"unused bits only", true, 0x37A, 0x0B, {}},
        {"ECR read: unreachable", false, 0x77A, 0xFF, {}},
        {"ECR write: dropped", true, 0x77A, 0x34, {}},
        {"busy-wait port: a status read", false, DELAY_PORT, 0xFF, {{0, PPRSTATUS, 0x02}}},
        {"nothing there", false, 0x37B, 0xFF, {}},
        {"nothing there either", true, 0x3BC, 0x00, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        io.calls.clear();
        if (c.write)
            registers.out(c.port, c.value);
        else
            EXPECT_EQ(registers.in(c.port), c.value);
        EXPECT_EQ(io.calls, c.calls);
    }
}

TEST(PpdevPort, RefusalsAreOneLineNamingTheFix)
{
    struct Case {
        const char* what;
        int open_error;
        unsigned long failing_request;
        int err;
        const char* part;
        bool released;  // the claim was given back
    };
    // A zero in open_error or failing_request means that step succeeds, so each row fails at
    // exactly one place. ENXIO appears twice on purpose: from open it means no port behind the
    // device, from PPCLAIM a port held by someone else. Only the PPGETMODES row fails after a
    // successful claim, so it alone expects a release.
    const Case kCases[] = {
        {"missing", ENOENT, 0, 0, "/dev/parport0 does not exist: load the kernel's ppdev driver", false},
        {"not allowed", EACCES, 0, 0, "add your user to group lp", false},
        {"no port behind it", ENXIO, 0, 0, "has no parallel port behind it", false},
        {"lp holds it", 0, PPCLAIM, ENXIO, "is busy: another driver or program holds the port", false},
        {"busy", 0, PPCLAIM, EBUSY, "sudo modprobe -r lp", false},
        {"not a port", 0, PPEXCL, ENOTTY, "is not a parallel port device (PPEXCL", false},
        {"modes unknown", 0, PPGETMODES, EINVAL, "(PPGETMODES", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        FakePpdevIo io;
        if (c.open_error) io.open_error["/dev/parport0"] = c.open_error;
        if (c.failing_request) io.ioctl_error[c.failing_request] = c.err;
        std::string error;
        EXPECT_EQ(PpdevPort::open(io, "/dev/parport0", nullptr, error), nullptr);
        EXPECT_NE(error.find(c.part), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // A refusal must not leak a descriptor, whichever step failed.
        EXPECT_EQ(io.closed.size(), io.opened.size());
        EXPECT_EQ(io.counts[PPRELEASE], c.released ? 1u : 0u);
        // A refused port's lines must stay untouched: no control, data or direction ioctl may have
        // gone out.
        EXPECT_EQ(io.counts[PPWCONTROL] + io.counts[PPWDATA] + io.counts[PPDATADIR], 0u);
    }
}

TEST(PpdevPort, PortWithoutInputModeIsUsedWithAWarning)
{
    FakePpdevIo io;
    // Leaves out PARPORT_MODE_TRISTATE, the capability needed to read the data lines. Open still
    // succeeds, because output alone remains usable.
    io.modes = PARPORT_MODE_PCSPP;
    Notices notices;
    std::string error;
    auto port = PpdevPort::open(io, "/dev/parport0", notices.file(), error);
    ASSERT_NE(port, nullptr) << error;
    EXPECT_NE(notices.text().find("korvath: /dev/parport0 cannot turn its data lines to inputs"), std::string::npos)
        << notices.text();
    EXPECT_NE(notices.text().find("BIOS setup"), std::string::npos);
}

// A port that goes away mid-run: its lines read high, said once.
TEST(PpdevPort, LostPortReadsHighAndIsReportedOnce)
{
    FakePpdevIo io;
    io.read_register = [](int, unsigned) { return uint8_t{0x42}; };
    Notices notices;
    std::string error;
    auto port = PpdevPort::open(io, "/dev/parport0", notices.file(), error);
    ASSERT_NE(port, nullptr) << error;
    EXPECT_EQ(port->read_status(), 0x42);
    // The errors are set only after open and one good read, so the failure hits a port already in
    // use.
    io.ioctl_error[PPRSTATUS] = ENODEV;
    io.ioctl_error[PPRDATA] = ENODEV;
    EXPECT_EQ(port->read_status(), 0xFF);
    EXPECT_EQ(port->read_data(), 0xFF);
    EXPECT_EQ(port->read_status(), 0xFF);
    // Comparing the whole text proves that the later failures add nothing, even the one from a
    // different request, PPRDATA.
    EXPECT_EQ(notices.text(), "korvath: /dev/parport0: PPRSTATUS failed (No such device): the port is lost\n");
}

TEST(PpdevOption, ParsesDeviceListsAndRejectsBadOnes)
{
    struct Case {
        const char* text;
        std::vector<std::string> devices;  // empty: an error
        const char* error_part;
    };
    const Case kCases[] = {
        {"/dev/parport0", {"/dev/parport0"}, ""},
        {"/dev/parport1,/dev/parport0", {"/dev/parport1", "/dev/parport0"}, ""},
        {"", {}, "an empty device name"},
        {"/dev/parport0,", {}, "an empty device name"},
        {"/dev/parport0,/dev/parport0", {}, "/dev/parport0 is given twice"},
        {"a,b,c,d", {}, "at most 3 devices"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // The old entry shows that a successful parse replaces the list instead of appending to
        // it.
        std::vector<std::string> devices{"old"};
        std::string error;
        EXPECT_EQ(parse_ppdev_option(c.text, devices, error), !c.devices.empty());
        if (!c.devices.empty()) {
            EXPECT_EQ(devices, c.devices);
        } else {
            // rfind with position 0 matches only at the start, so the message has to begin with
            // the option's name.
            EXPECT_EQ(error.rfind("--ppdev: ", 0), 0u) << error;
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        }
    }
}

TEST(PpdevDevices, ParportDevicesInNumberOrderWithTheKernelsBases)
{
    FakeRoot root;
    // Created out of order, and with names that lack a number and must be skipped. Sorting as text
    // would put parport10 before parport2.
    for (const char* name : {"parport10", "parport2", "lp0", "parportX", "parport", "parport1"})
        root.write(std::string("dev/") + name, "");
    const std::string dev = root.path() + "/dev/";
    EXPECT_EQ(ppdev_devices(root.path()),
              (std::vector<std::string>{dev + "parport1", dev + "parport2", dev + "parport10"}));
    // A missing directory gives an empty list, not a failure.
    EXPECT_TRUE(ppdev_devices(root.path() + "/nothing").empty());

    root.kernel_port(1, 0xD010, 0xD000);
    root.kernel_port(2, 0x378, 0x778);
    root.kernel_port(10, 0x378, 0);  // the same base twice: a stand-in base instead
    // The result follows the order of the devices given. parport2 takes 0x378 first, so parport10,
    // which reports the same base, moves to 0x278; two ports at one address could not be told
    // apart.
    EXPECT_EQ(ppdev_bases({dev + "parport1", dev + "parport2", dev + "parport10"}, root.path()),
              (std::vector<uint16_t>{0xD010, 0x378, 0x278}));
    // Neither name has a kernel entry here, so the fallback bases are handed out in order,
    // starting at 0x378.
    EXPECT_EQ(ppdev_bases({"/dev/parport7", "/tmp/port"}, root.path()), (std::vector<uint16_t>{0x378, 0x278}));
}

// Which backend the options and the system give.
TEST(HardwareMachine, ChoosesIopermOrPpdev)
{
    struct Case {
        const char* what;
        bool ioperm_allowed;
        std::vector<ParallelPort> lpt;
        // Three states: nullopt is no --ppdev at all, an empty list is --ppdev without names,
        // which looks for devices itself, and a filled list names them.
        std::optional<std::vector<std::string>> ppdev;
        bool devices_exist;
        const char* result;  // "ioperm", "ppdev" or a part of the error
    };
    const Case kCases[] = {
        {"root: ioperm", true, {}, std::nullopt, true, "ioperm"},
        {"no ioperm, a device: ppdev", false, {}, std::nullopt, true, "ppdev"},
        {"no ioperm, no device: the ioperm message", false, {}, std::nullopt, false, "ioperm: "},
        {"no ioperm with --lpt: the ioperm message", false, {{0x378, 0}}, std::nullopt, true, "ioperm: "},
        {"--ppdev as root", true, {}, std::vector<std::string>{}, true, "ppdev"},
        {"--ppdev without devices", false, {}, std::vector<std::string>{}, false, "no /dev/parport device"},
        {"--ppdev=missing", false, {}, std::vector<std::string>{"/dev/parport7"}, true, "does not exist"},
        {"--ppdev with --lpt", true, {{0x378, 0}}, std::vector<std::string>{}, true, "cannot be combined"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        FakeRoot root;
        root.kernel_port(0, 0x378, 0);
        if (c.devices_exist) root.write("dev/parport0", "");
        FakeSystem f(root.path());
        // Refusing this one port is enough to make the ioperm backend unavailable.
        if (!c.ioperm_allowed) f.io.refuse[DELAY_PORT] = EPERM;
        f.io.rawio = false;
        f.ppdev.open_error["/dev/parport7"] = ENOENT;
        std::string error;
        auto machine = make_hardware_machine({.lpt = c.lpt, .ppdev = c.ppdev}, f.system(), error);
        const std::string result = c.result;
        // The match is exact, so the rows with "ioperm: " (colon and space) go to the error branch
        // as part of a message.
        if (result == "ioperm" || result == "ppdev") {
            ASSERT_NE(machine, nullptr) << error;
            const bool ppdev = result == "ppdev";
            EXPECT_EQ(machine->port_table().source, ppdev ? PortSource::Ppdev : PortSource::Kernel);
            // With ioperm chosen, no ppdev device may even be opened.
            EXPECT_EQ(f.ppdev.opened.size(), ppdev ? 1u : 0u);
            // The port at the kernel's base either way.
            EXPECT_EQ(machine->port_table().ports.at(0).base, 0x378);
            // Both fakes get the same status value, so one read at 0x379 checks whichever backend
            // was chosen.
            f.ppdev.read_register = [](int, unsigned) { return uint8_t{0x5C}; };
            f.io.values[0x379] = 0x5C;
            EXPECT_EQ(machine->inportb(0x379), 0x5C);
        } else {
            EXPECT_EQ(machine, nullptr);
            EXPECT_NE(error.find(c.result), std::string::npos) << error;
            // A refused setup must not have written to a port through either backend.
            EXPECT_TRUE(f.io.outs.empty());
            EXPECT_EQ(f.ppdev.counts[PPWCONTROL] + f.ppdev.counts[PPWDATA], 0u);
        }
    }
}

TEST(HardwareMachine, BusyDeviceReleasesThePortsClaimedBefore)
{
    FakeRoot root;
    FakeSystem f(root.path());
    int claims = 0;
    f.ppdev.on_call = [&](const Call& c) {
        // Lets the first claim pass and makes the second fail, by setting the error from within
        // the hook when the count reaches 2.
        if (c.request == PPCLAIM && ++claims == 2) f.ppdev.ioctl_error[PPCLAIM] = EBUSY;
    };
    std::string error;
    auto machine = make_ppdev_machine({"/dev/parport0", "/dev/parport1"}, f.system(), error);
    EXPECT_EQ(machine, nullptr);
    EXPECT_NE(error.find("/dev/parport1 is busy"), std::string::npos) << error;
    // Only the first port was ever claimed, so there is exactly one release.
    EXPECT_EQ(f.ppdev.counts[PPRELEASE], 1u);
    // The busy device closes first, inside its own failed open; the port claimed earlier follows
    // when the setup is abandoned.
    EXPECT_EQ(f.ppdev.closed, (std::vector<int>{1, 0}));
    // The failed setup leaves the scheduling policy as it was.
    EXPECT_EQ(f.realtime.policy, SCHED_OTHER);
}

TEST(HardwareMachine, PpdevPortsInTheBiosDataArea)
{
    FakeRoot root;
    root.kernel_port(1, 0xD010, 0xD000);
    FakeSystem f(root.path());
    std::string error;
    auto machine = make_ppdev_machine({"/dev/parport1", "/dev/parport0"}, f.system(), error);
    ASSERT_NE(machine, nullptr) << error;
    uint8_t area[10] = {};
    machine->dosmemget(0x408, sizeof area, area);
    // The BIOS table of port bases, four little-endian words from 0x408: 0xD010 is stored as 0x10,
    // 0xD0, then 0x378, then two empty slots. The last two bytes are the equipment word at 0x410,
    // whose top two bits count the parallel ports: 2 << 14 = 0x8000, so its high byte is 0x80.
    const uint8_t expected[10] = {0x10, 0xD0, 0x78, 0x03, 0, 0, 0, 0, 0, 0x80};
    EXPECT_TRUE(std::equal(std::begin(area), std::end(area), std::begin(expected)));
}

// The real system: a device that is not there is refused with its line.
TEST(HardwareMachine, RealSystemRefusesAMissingDevice)
{
    std::string error;
    auto machine =
        make_hardware_machine({.lpt = {}, .ppdev = std::vector<std::string>{"/dev/parport-korvath-none"}}, error);
    EXPECT_EQ(machine, nullptr);
    // The message starts with the device path; the "korvath: " prefix is added by the program, as
    // the next test shows.
    EXPECT_EQ(error.rfind("/dev/parport-korvath-none does not exist", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// The program itself: one line on standard error and exit status 1.
TEST(HardwareMachine, ProgramRefusesAMissingDeviceWithOneLine)
{
    // The order of redirections matters: 2>&1 first sends standard error to the pipe, and only
    // then does standard output go to /dev/null. Swapped, both would be discarded.
    const std::string command =
        std::string(KORVATH_BINARY_DIR) + "/korvath --ppdev=/dev/parport-korvath-none abc 2>&1 >/dev/null </dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string err;
    char buf[512];
    // Reads up to end of file before pclose, so the child can finish writing its message.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) err.append(buf, n);
    const int status = pclose(pipe);
    // WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err.rfind("korvath: /dev/parport-korvath-none does not exist: load the kernel's ppdev driver", 0), 0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
