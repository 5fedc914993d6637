// The wait for the track stream's first byte at different port speeds: it
// lasts the same time whatever one port access costs, and longer than the
// drive's longest wait for a sync mark.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "iec/bus.h"
#include "iec/ports.h"
#include "iec/track_stream.h"
#include "platform/platform.h"

namespace {

// A PC whose port accesses each take `access_ns` of virtual time, with a
// drive on an XE1541 cable that holds DATA asserted until `start_ns`.
class TimedPc : public platform::Machine {
public:
    explicit TimedPc(uint64_t access_ns) : access_ns_(access_ns) {}

    uint64_t now_ns = 0;
    uint64_t start_ns = std::numeric_limits<uint64_t>::max();
    bool interrupts = true;

    uint8_t inportb(uint16_t port) override
    {
        now_ns += access_ns_;
        if (port == 0x379) return now_ns >= start_ns ? 0x00 : 0x80;  // Busy (inverted) is DATA
        return 0xFF;
    }
    void outportb(uint16_t, uint8_t) override { now_ns += access_ns_; }
    void disable() override { interrupts = false; }
    void enable() override { interrupts = true; }
    long clock() override { return static_cast<long>(now_ns / 1'000'000); }
    long clocks_per_sec() const override { return 1000; }
    void delay(unsigned ms) override { now_ns += uint64_t{ms} * 1'000'000; }
    void dosmemget(uint32_t, std::size_t count, uint8_t* out) override { std::fill(out, out + count, 0); }

private:
    uint64_t access_ns_;
};

// The drive's sync wait: 80 x 256 polls of 11 cycles at 1 MHz.
constexpr double LONGEST_SYNC_WAIT_S = 80 * 256 * 11 / 1e6;

TEST(StreamStart, FirstByteWaitIsBoundedByTimeAtEveryPortSpeed)
{
    for (const uint64_t access_ns : {100, 1000, 3000}) {
        SCOPED_TRACE(testing::Message() << access_ns << " ns per access");
        auto pc = std::make_unique<TimedPc>(access_ns);
        TimedPc& m = *pc;
        platform::install(std::move(pc));
        iec::Bus bus;
        iec::set_xe(bus);
        bus.serport = bus.parport = 0x378;
        iec::calibrate(bus);

        // A drive that starts the stream after its longest sync wait.
        uint64_t t0 = m.now_ns;
        m.start_ns = t0 + static_cast<uint64_t>(LONGEST_SYNC_WAIT_S * 1e9);
        EXPECT_TRUE(iec::wait_first_stream_byte(bus));
        EXPECT_GE(m.now_ns, m.start_ns);
        EXPECT_LT(m.now_ns, m.start_ns + 2 * access_ns);

        // A drive that never starts: the track read gives up after about a
        // second, with interrupts on again.
        m.start_ns = std::numeric_limits<uint64_t>::max();
        t0 = m.now_ns;
        unsigned char track[8192] = {};
        EXPECT_FALSE(iec::cbm_parallel_burst_read_track(bus, track));
        EXPECT_NEAR(static_cast<double>(m.now_ns - t0) / 1e9, 1.0, 0.01);
        EXPECT_TRUE(m.interrupts);
        platform::install(nullptr);
    }
}

}  // namespace
