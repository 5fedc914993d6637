// The whole copy through the ppdev backend: a fake ppdev device passes every
// ioctl on to the simulated PC's port registers, with the simulated drive
// behind them, and the backend's clock is the simulation's virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "drivecode/commands.h"
#include "drivecode/session.h"
#include "fakes.h"
#include "frontend/run.h"
#include "frontend/xferscreen.h"
#include "iec/bus.h"
#include "iec/ports.h"
#include "image/d64.h"
#include "platform/console.h"
#include "platform/linux/linux_machine.h"
#include "reading/read.h"
#include "sim/d64_encoder.h"
#include "sim/disk_surface.h"
#include "sim/machine.h"

namespace {

using namespace platform::linux_hw;
using fakes::FakePpdevIo;
using fakes::FakeRoot;
using fakes::FakeSystem;
using Call = FakePpdevIo::Call;

// The simulation's virtual microseconds as the monotonic clock.
class VirtualClock : public MonotonicClock {
public:
    explicit VirtualClock(sim::SimMachine& sim) : sim_(sim) {}
    int64_t now_ns() override { return static_cast<int64_t>(sim_.now()) * 1000; }
    void sleep_until_ns(int64_t deadline) override
    {
        const auto until = static_cast<uint64_t>((deadline + 999) / 1000);
        if (until > sim_.now()) sim_.advance(until - sim_.now());
    }

private:
    sim::SimMachine& sim_;
};

bool is_register_access(unsigned long request)
{
    return request == PPRDATA || request == PPWDATA || request == PPRSTATUS || request == PPWCONTROL ||
           request == PPDATADIR;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CopyCase {
    const char* name;
    unsigned ioctl_us;  // virtual time an ioctl takes besides the register access
    bool ecp;           // an ECP port, which the kernel's claim puts into byte mode
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class PpdevCopy : public testing::TestWithParam<CopyCase> {};

// Found by itself (ioperm refused, /dev/parport0 present), claimed, and used
// for start-up and a whole disk pass; the image equals the disk. Real-time
// mode is on from before the first register access to the end.
TEST_P(PpdevCopy, DiskIsCopiedExactly)
{
    const CopyCase c = GetParam();
    const std::vector<uint8_t> d64 = sim::demo_disk_d64();
    sim::MachineConfig config;
    config.disk = sim::encode_d64(d64);
    config.ecp = c.ecp;
    sim::SimMachine sim(config);
    VirtualClock clock(sim);

    FakeRoot root;
    root.write("dev/parport0", "");
    root.kernel_port(0, 0x378, c.ecp ? 0x778 : 0);
    FakeSystem f(root.path());
    f.io.refuse[DELAY_PORT] = EPERM;
    f.clock_source = &clock;
    f.ppdev.record_limit = 200;
    f.ppdev.read_register = [&](int, unsigned offset) { return sim.inportb(static_cast<uint16_t>(0x378 + offset)); };
    f.ppdev.write_register = [&](int, unsigned offset, uint8_t value) {
        sim.outportb(static_cast<uint16_t>(0x378 + offset), value);
    };
    uint64_t accesses = 0, outside_realtime = 0;
    f.ppdev.on_call = [&](const Call& call) {
        if (call.request == PPCLAIM && c.ecp) sim.outportb(0x378 + 0x402, 0x34);  // the kernel's PS/2 mode
        if (!is_register_access(call.request)) return;
        ++accesses;
        if (f.realtime.policy != SCHED_FIFO || !f.realtime.locked) ++outside_realtime;
        sim.advance(c.ioctl_us);
    };

    std::string error;
    auto machine = make_hardware_machine({.lpt = {}, .ppdev = std::nullopt}, f.system(), error);
    ASSERT_NE(machine, nullptr) << error;
    EXPECT_EQ(f.ppdev.opened, std::vector<std::string>{root.path() + "/dev/parport0"});
    platform::install(std::move(machine));

    platform::install_console(platform::make_memory_console(false));
    frontend::Run run;
    run.store.allocate();
    drivecode::Session session{run.bus};
    frontend::TransferScreen screen{run.settings};
    iec::calibrate(run.bus);
    ASSERT_TRUE(iec::detect_ports(run.bus));
    ASSERT_TRUE(drivecode::init_floppy(session, 8));
    drivecode::motor_on(run.bus);
    reading::Reader reader = run.reader(screen);
    reading::read_floppy(reader);
    const std::string image = testing::TempDir() + "korvath-ppdev-" + c.name + ".d64";
    ASSERT_EQ(image::write_d64(image.c_str(), run.store, run.settings.start_track, run.settings.gap_match_length).status,
              image::D64Status::written);
    EXPECT_TRUE(read_file(image) == d64);
    std::remove(image.c_str());

    // The calibration counted ioctls: the waits it times last as long as
    // they would with direct access.
    EXPECT_NEAR(run.bus.tickspersec, 1'000'000.0 / (1 + c.ioctl_us), 10);
    platform::install(nullptr);

    ASSERT_GE(f.ppdev.calls.size(), 5u);
    const std::vector<Call> claim(f.ppdev.calls.begin(), f.ppdev.calls.begin() + 4);
    EXPECT_EQ(claim, (std::vector<Call>{{0, PPEXCL, -1},
                                        {0, PPCLAIM, -1},
                                        {0, PPGETMODES, PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE},
                                        {0, PPSETMODE, IEEE1284_MODE_BYTE}}));
    EXPECT_EQ(f.ppdev.calls[4].request, PPRSTATUS) << "the calibration's busy-wait port comes first";
    EXPECT_GT(accesses, 1'000'000u);
    EXPECT_EQ(outside_realtime, 0u);
    EXPECT_EQ(f.ppdev.counts[PPRELEASE], 1u);
    EXPECT_EQ(f.ppdev.closed, std::vector<int>{0});
    EXPECT_EQ(f.realtime.policy, SCHED_OTHER);
    EXPECT_FALSE(f.realtime.locked);
}

INSTANTIATE_TEST_SUITE_P(Ports, PpdevCopy,
                         testing::Values(CopyCase{"fast_syscall", 0, false}, CopyCase{"slow_syscall_ecp", 2, true}),
                         [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

}  // namespace
