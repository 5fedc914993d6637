// The bus layer against a scripted PC: timing, detection, IEC protocol and the
// parallel transfers, line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/types.h"
#include "fake_devices.h"
#include "fake_machine.h"
#include "iec/bus.h"
#include "iec/cbm.h"
#include "iec/ports.h"
#include "iec/serial_bus.h"
#include "iec/track_stream.h"

namespace {

using namespace iec;
using fake::Lines;

// Fixture that installs a scripted PC as the platform and holds an iec::Bus for the cbm_ calls to
// work on. A test plugs in a scripted device with attach or add_port, makes bus calls, then judges
// them by the log of port accesses, the virtual clock m->now and the console text in out.
class BusFake : public ::testing::Test {
protected:
    // Borrowed pointer: SetUp hands the machine itself to platform::install, so this must not be
    // used after TearDown or across a second SetUp.
    fake::Machine* m = nullptr;
    std::string out;

    // Tests with several cases call this again inside their loop, so it has to rebuild everything
    // a case can change: machine, console text and Bus.
    void SetUp() override
    {
        auto machine = std::make_unique<fake::Machine>();
        // Taken before the move below, which leaves machine null.
        m = machine.get();
        out.clear();
        platform::install(std::move(machine));
        platform::install_console(std::make_unique<fake::CaptureConsole>(&out));
        bus_ = std::make_unique<iec::Bus>();  // no ports, XE1541 masks, 1000000 reads per second
    }

    void TearDown() override { platform::install(nullptr); }

    iec::Bus& bus() { return *bus_; }
    std::unique_ptr<iec::Bus> bus_;

    // Returns the element stored in m->ports, not the local p, so a test can still set stuck lines
    // or ECP fields on it. Do that before adding another port; later checks go through
    // m->ports[i].
    fake::Port& add_port(uint16_t base, fake::Cable cable, std::shared_ptr<fake::Device> dev)
    {
        fake::Port p;
        p.base = base;
        p.cable = cable;
        p.device = std::move(dev);
        m->ports.push_back(p);
        return m->ports.back();
    }

    // One port at 0x378 with an XE1541 cable, selected as detection leaves it.
    void attach(std::shared_ptr<fake::Device> dev)
    {
        add_port(0x378, fake::XE, std::move(dev));
        // lpt_num is a count while lpt and portval are indexed from zero, so one port means
        // lpt_num 1 and entry 0.
        bus().lpt_num = 1;
        bus().lpt[0] = 0x378;
        bus().portval[0] = 0xC0;
        bus().serport = bus().parport = 0x378;
        // Both pointers name the same stored control value, because the serial lines and the
        // direction of the data lines are driven through one port here.
        bus().serportval = bus().parportval = &bus().portval[0];
    }

    // Looks at port 0 only, so it suits tests where the device under test sits on the first port
    // added.
    Lines pc_lines() const { return m->ports[0].pc(); }
    // Counts the reads of the data register at 0x378 from log index from onwards; writes and other
    // ports are left out. Take from out of m->log.size() beforehand, and take it anew once the log
    // has been cleared.
    std::size_t data_reads_since(std::size_t from) const
    {
        return static_cast<std::size_t>(
            std::count_if(m->log.begin() + static_cast<long>(from), m->log.end(),
                          [](const fake::Access& a) { return !a.write && a.port == 0x378; }));
    }
};

// ---------------------------------------------------------------- timing

TEST_F(BusFake, MsleepReadsTheDelayPortOneAndAHalfTimesPerMicrosecond)
{
    struct Case {
        int rate;
        unsigned n;
        uint64_t reads;
    };
    // Expected reads are n * 3 / 2 scaled by rate / 1000000 and rounded down: 3 us at 1000000
    // gives 4.5, so 4; at 500000 it gives 2.25, so 2; 10 us at 2000000 gives 30.
    const Case cases[] = {{1000000, 0, 0},     {1000000, 1, 1}, {1000000, 3, 4},
                          {1000000, 200, 300}, {500000, 3, 2},  {2000000, 10, 30}};
    for (const auto& c : cases) {
        bus().tickspersec = c.rate;
        // The machine's counter runs on from case to case, so each case is measured as a
        // difference.
        uint64_t before = m->delay_port_reads;
        msleep(bus(), c.n);
        EXPECT_EQ(m->delay_port_reads - before, c.reads) << "rate " << c.rate << " n " << c.n;
    }
}

TEST_F(BusFake, CalibrationCountsDelayPortReadsOverOneClockSecond)
{
    // A new Bus already holds 1000000, the value expected below, so it is cleared first; otherwise
    // the check would pass even if calibrate stored nothing.
    bus().tickspersec = 0;
    calibrate(bus());
    // One virtual microsecond per read, 91 clock units per second.
    EXPECT_EQ(bus().tickspersec, 1000000);
    EXPECT_EQ(m->delay_port_reads, 1000000u);
    EXPECT_TRUE(m->irq_enabled);
}

// ---------------------------------------------------------------- detection

TEST_F(BusFake, EachCableTypeIsFoundWithItsLetter)
{
    for (fake::Cable cable : {fake::XE, fake::XA, fake::XM}) {
        // Ports pile up in m->ports, so without a new machine the port of the previous cable would
        // still be there and could be found first.
        SetUp();
        add_port(0x378, cable, std::make_shared<fake::AtnResponder>());
        ASSERT_EQ(detect_ports(bus()), 1) << cable.letter;
        EXPECT_EQ(out, std::string("Scanning ports...\nUsing port 0378 for X") + cable.letter + "1541 connection.\n");
        // Detection has to leave the masks of the cable that answered in bus().lines, since the
        // same register bits mean other lines on another cable.
        EXPECT_EQ(bus().lines.DATA_OUT, cable.data_out);
        EXPECT_EQ(bus().lines.OUTMASK, cable.outmask);
        EXPECT_EQ(bus().serport, 0x378);
        EXPECT_EQ(bus().parport, 0x378);
        // Compares pointers: serial and parallel use must share one stored control value when they
        // share a port.
        EXPECT_EQ(bus().serportval, bus().parportval);
        // Left with CLK asserted, everything else released, data lines as outputs.
        Lines pc = pc_lines();
        EXPECT_TRUE(pc.clk);
        EXPECT_FALSE(pc.atn || pc.data || pc.reset);
        EXPECT_FALSE(m->ports[0].data_input());
    }
}

TEST_F(BusFake, DriveOnTheSecondPortIsFoundAfterBothWereResetAndProbed)
{
    // No device hangs on this port, so nothing answers the probe and the search has to go on to
    // 0x278.
    add_port(0x378, fake::XE, nullptr);
    add_port(0x278, fake::XE, std::make_shared<fake::AtnResponder>());
    ASSERT_EQ(detect_ports(bus()), 1);
    EXPECT_NE(out.find("Using port 0278 for XE1541 connection.\n"), std::string::npos);
    EXPECT_EQ(bus().serport, 0x278);
    EXPECT_EQ(bus().serportval, &bus().portval[1]);
    for (std::size_t i = 0; i < 2; ++i) {
        auto writes = m->line_writes(i);
        // Each entry is a time and the lines the PC drove then. The first write with RESET and the
        // first with ATN mark the start of the reset pass and of the probe pass on this port.
        auto reset = std::find_if(writes.begin(), writes.end(), [](auto& w) { return w.second.reset; });
        auto probe = std::find_if(writes.begin(), writes.end(), [](auto& w) { return w.second.atn; });
        // These two stop the test before an end iterator is dereferenced below.
        ASSERT_NE(reset, writes.end()) << "port " << i;
        ASSERT_NE(probe, writes.end()) << "port " << i;
        // Times are in microseconds and count from the write that asserts RESET, so the reset
        // pulse itself lies inside the interval.
        EXPECT_GE(probe->first, reset->first + 2000000) << "probe follows the 2 s wait";
    }
}

TEST_F(BusFake, WithDrivesOnTwoPortsTheFirstWins)
{
    add_port(0x3BC, fake::XE, std::make_shared<fake::AtnResponder>());
    add_port(0x378, fake::XE, std::make_shared<fake::AtnResponder>());
    ASSERT_EQ(detect_ports(bus()), 1);
    // The address is printed as four lower-case hex digits: 0x3BC becomes 03bc.
    EXPECT_NE(out.find("Using port 03bc for XE1541"), std::string::npos);
    EXPECT_EQ(bus().serport, 0x3BC);
}

TEST_F(BusFake, PortWithALineLowWhileThePcDrivesNothingIsNeverChosen)
{
    for (bool stuck_reset : {true, false}) {
        SetUp();
        // The responder on this port works, so the port would answer a probe; only the stuck line
        // can rule it out.
        fake::Port& bad = add_port(0x378, fake::XE, std::make_shared<fake::AtnResponder>());
        (stuck_reset ? bad.stuck.reset : bad.stuck.data) = true;
        add_port(0x278, fake::XE, std::make_shared<fake::AtnResponder>());
        ASSERT_EQ(detect_ports(bus()), 1);
        EXPECT_EQ(bus().serport, 0x278) << (stuck_reset ? "RESET" : "DATA");
    }
}

TEST_F(BusFake, EcpPortIsSwitchedToByteModeAndAPlainPortIsLeftAlone)
{
    fake::Port& ecp = add_port(0x378, fake::XE, std::make_shared<fake::AtnResponder>());
    ecp.ecp = true;
    // The mode sits in the top three bits: 0x15 >> 5 is 0, which the message below calls SPP.
    ecp.ecr = 0x15;  // mode 0, SPP
    fake::Port& plain = add_port(0x278, fake::XE, nullptr);
    (void)plain;
    ASSERT_EQ(detect_ports(bus()), 1);
    // rfind with position 0 can match only at the very start, so this is a prefix test. It also
    // shows that no ECP message for the plain port comes between the two lines.
    EXPECT_EQ(out.rfind("Scanning ports...\nECP port at 0378 in SPP Mode\nUsing port", 0), 0u) << out;
    EXPECT_EQ(m->ports[0].ecr >> 5, 1) << "byte mode";

    // Collects the values written to one port in the order they were written.
    auto writes_to = [&](uint16_t port) {
        std::vector<uint8_t> v;
        for (auto& a : m->log)
            if (a.write && a.port == port) v.push_back(a.value);
        return v;
    };
    // Both ports get the 0x34 that tells whether the register exists; only the ECP port gets a
    // second write. That value keeps the low five bits of 0x15 and adds mode 1 and bit 0: 0x15 |
    // 0x20 | 1 = 0x35.
    EXPECT_EQ(writes_to(0x378 + 0x402), (std::vector<uint8_t>{0x34, 0x35}));
    EXPECT_EQ(writes_to(0x278 + 0x402), (std::vector<uint8_t>{0x34}));
    EXPECT_EQ(writes_to(0x278 + 2).front(), 0xC6);
}

TEST_F(BusFake, EcpModeNames)
{
    // The name follows from the top three bits: 0x35 >> 5 is 1, 0x75 >> 5 is 3 and 0xF5 >> 5 is 7.
    const std::pair<uint8_t, const char*> cases[] = {{0x35, "Byte"}, {0x75, "ECP"}, {0xF5, "Configuration"}};
    for (auto [ecr, name] : cases) {
        SetUp();
        fake::Port& p = add_port(0x378, fake::XE, std::make_shared<fake::AtnResponder>());
        p.ecp = true;
        p.ecr = ecr;
        detect_ports(bus());
        EXPECT_NE(out.find(std::string("ECP port at 0378 in ") + name + " Mode\n"), std::string::npos) << out;
        // The low five bits survive, bit 0 is set and the mode becomes 1 whatever it was before.
        // All three cases have 0x15 in the low bits, so all end at 0x35.
        EXPECT_EQ(p.ecr, ((ecr & 0x1F) | 0x20 | 1));
    }
}

TEST_F(BusFake, NoPortAtAllGivesDriveNotFoundAfterThreeWaits)
{
    EXPECT_EQ(detect_ports(bus()), 0);
    EXPECT_EQ(out, "Scanning ports...\nDrive not found!\n");
    // The 2 s wait is made for each of the three cable types even when there is no port to probe:
    // 3 * 2000000 us.
    EXPECT_GE(m->now, 6000000u);
}

TEST_F(BusFake, NoDriveOnAnyCableType)
{
    add_port(0x378, fake::XE, nullptr);
    EXPECT_EQ(detect_ports(bus()), 0);
    EXPECT_EQ(out, "Scanning ports...\nDrive not found!\n");
    // All three cable types tried: each costs a 100 ms reset, the 2 s wait and
    // a 100 ms probe.
    EXPECT_GE(m->now, 3 * 2200000u);
}

TEST_F(BusFake, SetParPortSelectsAPortAndMakesItsDataLinesInputs)
{
    attach(std::make_shared<fake::AtnResponder>());
    // CLK is asserted beforehand so that the last check can show that turning the data lines round
    // keeps the other bits of the control value.
    bus().portval[0] = 0xC0 | static_cast<unsigned char>(bus().lines.CLK_OUT);
    // With lpt_num 1 the only valid index is 0. An index past the end or below zero returns 0 and
    // prints nothing.
    EXPECT_EQ(set_par_port(bus(), 1), 0);
    EXPECT_EQ(set_par_port(bus(), -1), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(set_par_port(bus(), 0), 1);
    EXPECT_EQ(out, "Port 0: 0378 ");
    EXPECT_TRUE(m->ports[0].data_input());
    EXPECT_TRUE(pc_lines().clk) << "the IEC lines ride along unchanged";
}

// ---------------------------------------------------------------- IEC bus

TEST_F(BusFake, ListenSendsAddressAndSecondaryUnderAtnWithoutEoi)
{
    struct Case {
        unsigned char dev, sec;
    };
    // The second case carries one bit too many in each number and must send the same bytes: 40
    // loses 32 and gives 0x20 + 8 = 0x28, 31 loses 16 and gives 0x60 + 15 = 0x6F.
    for (Case c : {Case{8, 15}, Case{8 + 32, 15 + 16}}) {
        SetUp();
        auto dev = std::make_shared<fake::IecDevice>();
        attach(dev);
        EXPECT_EQ(cbm_listen(bus(), c.dev, c.sec), 0);
        ASSERT_EQ(dev->received.size(), 2u);
        EXPECT_EQ(dev->bytes(true), (std::vector<uint8_t>{0x28, 0x6F}));
        EXPECT_FALSE(dev->received[0].eoi || dev->received[1].eoi);
        Lines pc = pc_lines();
        // After LISTEN the PC is the talker: it keeps CLK asserted until it has a data byte ready,
        // and has let go of ATN.
        EXPECT_TRUE(pc.clk);
        EXPECT_FALSE(pc.atn || pc.data);
    }
}

TEST_F(BusFake, DataWriteSignalsEoiOnItsLastByteOnly)
{
    for (std::string text : {"I0", "U0>M0", "X"}) {
        SetUp();
        auto dev = std::make_shared<fake::IecDevice>();
        attach(dev);
        // A length of 0 makes the call take the length from the terminated string.
        ASSERT_EQ(cbm_exec_command(bus(), 8, text.c_str(), 0), 0);
        std::vector<uint8_t> data = dev->bytes(false);
        EXPECT_EQ(std::string(data.begin(), data.end()), text);
        for (const auto& b : dev->received) {
            // UNLISTEN is the last byte received, so the last data byte is the second from the
            // end. The loop goes by reference, so comparing addresses finds that very entry; for
            // "X" it is both the first and the last data byte.
            bool last_data = !b.atn && &b == &dev->received[dev->received.size() - 2];
            EXPECT_EQ(b.eoi, last_data) << text << " byte " << int(b.value);
        }
        EXPECT_EQ(dev->received.back().value, 0x3F) << "UNLISTEN";
    }
}

TEST_F(BusFake, ExplicitLengthSendsZeroBytesToo)
{
    auto dev = std::make_shared<fake::IecDevice>();
    attach(dev);
    // The zero in fourth place would end a C string after 'E', so such commands must be passed
    // with their length.
    const unsigned char cmd[5] = {'M', '-', 'E', 0x00, 0x03};
    ASSERT_EQ(cbm_exec_command(bus(), 8, cmd, 5), 0);
    EXPECT_EQ(dev->bytes(false), (std::vector<uint8_t>{'M', '-', 'E', 0x00, 0x03}));
}

TEST_F(BusFake, EveryIecByteIsSentAndAcknowledgedWithInterruptsOff)
{
    auto dev = std::make_shared<fake::IecDevice>();
    dev->talk_text = "00, OK,00,00\r";
    attach(dev);
    char buf[64];
    cbm_exec_command(bus(), 8, "I0", 0);
    cbm_device_status(bus(), 8, buf, sizeof buf);
    ASSERT_STREQ(buf, "00, OK,00,00\r");

    // Every bit the device took, and every frame acknowledge it saw, came
    // from a write made with interrupts off: 8 bits for each of the 8 bytes
    // sent (LISTEN, secondary, 'I', '0', UNLISTEN, TALK, secondary, UNTALK),
    // one acknowledge per status byte.
    ASSERT_EQ(dev->sample_times.size(), 8u * 8 + 13);
    for (uint64_t t : dev->sample_times) {
        // Device and log use the same clock, so the access with the same time is the one that made
        // the device take its sample.
        auto w = std::find_if(m->log.begin(), m->log.end(), [&](const fake::Access& a) { return a.time == t; });
        ASSERT_NE(w, m->log.end());
        EXPECT_TRUE(w->write);
        EXPECT_FALSE(w->irq_enabled) << "at " << t;
    }
    EXPECT_TRUE(m->irq_enabled);
}

TEST_F(BusFake, ReadEndsOnEoiAndReturnsZeroUntilTheNextTalk)
{
    auto dev = std::make_shared<fake::IecDevice>();
    dev->talk_text = "73,CBM DOS V2.6 1541,00,00\r";
    attach(dev);
    unsigned char buf[100];
    ASSERT_EQ(cbm_talk(bus(), 8, 15), 0);
    EXPECT_EQ(cbm_raw_read(bus(), buf, sizeof buf), static_cast<int>(dev->talk_text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), dev->talk_text.size()), dev->talk_text);
    EXPECT_EQ(bus().eoi, 1);

    // From here on the log must not grow: with EOI set, a read has to return before it touches a
    // port.
    std::size_t accesses = m->log.size();
    EXPECT_EQ(cbm_raw_read(bus(), buf, sizeof buf), 0);
    EXPECT_EQ(m->log.size(), accesses) << "no bus access after EOI";

    cbm_untalk(bus());
    ASSERT_EQ(cbm_talk(bus(), 8, 15), 0);
    // Only two of the 27 bytes are taken, so EOI, which comes with the last one, is not reached
    // again.
    EXPECT_EQ(cbm_raw_read(bus(), buf, 2), 2) << "a new TALK clears EOI";
    EXPECT_EQ(buf[0], '7');
    EXPECT_EQ(buf[1], '3');
}

TEST_F(BusFake, ReadOfSizeOneStoresExactlyOneByte)
{
    auto dev = std::make_shared<fake::IecDevice>();
    dev->talk_text = "73,X\r";
    attach(dev);
    // The filler shows a store past the one byte asked for.
    unsigned char buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(cbm_talk(bus(), 8, 15), 0);
    EXPECT_EQ(cbm_raw_read(bus(), buf, 1), 1);
    EXPECT_EQ(buf[0], '7');
    EXPECT_EQ(buf[1], 0xAA);
    // More bytes are waiting in the talker, so the read ended on its size and not on EOI.
    EXPECT_EQ(bus().eoi, 0);
}

TEST_F(BusFake, StatusReadReturnsTheLeadingNumberAndTheWholeLine)
{
    auto dev = std::make_shared<fake::IecDevice>();
    dev->talk_text = "73,CBM DOS V2.6 1541,00,00\r";
    attach(dev);
    char buf[500];
    EXPECT_EQ(cbm_device_status(bus(), 8, buf, sizeof buf), 73);
    EXPECT_STREQ(buf, "73,CBM DOS V2.6 1541,00,00\r");
    EXPECT_EQ(dev->received.back().value, 0x5F) << "UNTALK";

    // A buffer filled to the brim drops the last byte for the terminator.
    char small[8];
    // Eight bytes are read, up to the 'D' of DOS, and that eighth one gives way to the terminator,
    // which leaves the seven characters of "73,CBM ".
    EXPECT_EQ(cbm_device_status(bus(), 8, small, sizeof small), 73);
    EXPECT_STREQ(small, "73,CBM ");
}

TEST_F(BusFake, StatusReadOfATalkerWithNothingToSayIsEmpty)
{
    auto dev = std::make_shared<fake::IecDevice>();  // no talk text: CLK stays asserted
    attach(dev);
    char buf[500];
    uint64_t t0 = m->now;
    EXPECT_EQ(cbm_device_status(bus(), 8, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // The wait for the talker is bounded.
    EXPECT_GE(m->now - t0, uint64_t{iec::IEC_TIMEOUT_SECONDS} * 1000000);
    EXPECT_LT(m->now - t0, uint64_t{iec::IEC_TIMEOUT_SECONDS + 1} * 1000000);
}

TEST_F(BusFake, WithoutADeviceBusRequestsFailWithNoDevicesFound)
{
    attach(nullptr);
    uint64_t t0 = m->now;
    EXPECT_EQ(cbm_listen(bus(), 8, 15), -21);
    uint64_t took = m->now - t0;
    EXPECT_EQ(out, "cbm: no devices found\n");
    EXPECT_GE(took, 1400u);  // 100 polls with 10 us waits of 1.5 us each
    EXPECT_LE(took, 2000u);
    // A failed request must let go of ATN and CLK, or the bus would stay claimed after the error.
    Lines pc = pc_lines();
    EXPECT_FALSE(pc.clk || pc.atn);

    out.clear();
    char buf[500];
    // With no drive to ask, a made-up status line is stored, and the result is its leading number
    // like any other status.
    EXPECT_EQ(cbm_device_status(bus(), 8, buf, sizeof buf), 99);
    EXPECT_STREQ(buf, "99, DRIVER ERROR,00,00\r");
    EXPECT_EQ(cbm_exec_command(bus(), 8, "I0", 0), -21);

    const unsigned char data[40] = {};
    out.clear();
    // Forty bytes make two chunks, of 32 and 8. The error is returned in place of a byte count,
    // after two messages.
    EXPECT_EQ(cbm_upload(bus(), 8, 0x300, data, 40), -21);
    EXPECT_EQ(out, "cbm: no devices found\ncbm: no devices found\n");

    char tiny[2];
    // Two bytes hold one character and the terminator. The number is read from what was stored, so
    // 99 is cut to 9.
    EXPECT_EQ(cbm_device_status(bus(), 8, tiny, sizeof tiny), 9) << "short buffer stays terminated";
    EXPECT_STREQ(tiny, "9");
}

TEST_F(BusFake, ListenerThatFailsMidTransferGivesIoError)
{
    struct Case {
        bool frame_ack, ready;
        uint64_t min_us, max_us;
    };
    // No frame acknowledge: 20 polls 150 us apart. Never ready: the bounded
    // ready-to-send wait.
    const Case cases[] = {{false, true, 0, 100000},
                          {true, false, uint64_t{iec::IEC_TIMEOUT_SECONDS} * 1000000,
                           uint64_t{iec::IEC_TIMEOUT_SECONDS + 1} * 1000000}};
    for (const auto& c : cases) {
        SetUp();
        auto dev = std::make_shared<fake::IecDevice>();
        dev->frame_ack = c.frame_ack;
        dev->ready_for_data = c.ready;
        attach(dev);
        uint64_t t0 = m->now;
        // A device did answer ATN here, so the error is -15 and not the -21 of an empty bus.
        EXPECT_EQ(cbm_listen(bus(), 8, 15), -15);
        EXPECT_EQ(out, "cbm: I/O error\n");
        EXPECT_GE(m->now - t0, c.min_us);
        EXPECT_LE(m->now - t0, c.max_us);
        // The failure happens within a byte, which is sent with interrupts off, so the error path
        // must turn them on again.
        EXPECT_TRUE(m->irq_enabled);
        EXPECT_FALSE(pc_lines().atn);
    }
}

TEST_F(BusFake, UnknownRequestIsRejectedWithoutBusActivity)
{
    attach(nullptr);
    for (unsigned request : {4u, 5u, 7u, 14u, 17u, 1000u}) EXPECT_EQ(cbm_ioctl(bus(), request, 0), -14);
    // The request number has to be checked before the first port access; even setting idle lines
    // would show up here.
    EXPECT_TRUE(m->log.empty());
}

TEST_F(BusFake, ResetPulsesResetThenWaits)
{
    attach(nullptr);
    EXPECT_EQ(cbm_reset(bus()), 0);
    auto writes = m->line_writes(0);
    // Exactly three line writes: all released, RESET asserted, RESET released.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_FALSE(writes[0].second.reset || writes[0].second.atn || writes[0].second.clk || writes[0].second.data);
    EXPECT_TRUE(writes[1].second.reset);
    EXPECT_FALSE(writes[2].second.reset);
    // The pulse lasts at least 100 ms, and the call returns no sooner than 2 s after its end.
    EXPECT_GE(writes[2].first - writes[1].first, 100000u);
    EXPECT_GE(m->now - writes[2].first, 2000000u);
}

TEST_F(BusFake, UploadSendsMemoryWritesOfAtMost32Bytes)
{
    auto dev = std::make_shared<fake::IecDevice>();
    attach(dev);
    unsigned char data[70];
    // Steps of 3 stay below 256 for 70 bytes (the last is 207), so no two bytes are equal and a
    // byte lost or moved shows.
    for (int i = 0; i < 70; ++i) data[i] = static_cast<unsigned char>(i * 3);
    EXPECT_EQ(cbm_upload(bus(), 8, 0x06F0, data, 70), 70);

    std::vector<uint8_t> expect;
    // 70 bytes split into 32 + 32 + 6. The start 0x06F0 makes the second address, 0x0710, cross a
    // page, so a carry into the high byte is tested too.
    const int chunks[3][2] = {{0x06F0, 32}, {0x0710, 32}, {0x0730, 6}};
    int off = 0;
    for (auto& c : chunks) {
        // Header of a memory write: the command letters, the address with its low byte first, then
        // the count.
        expect.insert(expect.end(), {'M', '-', 'W', static_cast<uint8_t>(c[0] & 0xFF), static_cast<uint8_t>(c[0] >> 8),
                                     static_cast<uint8_t>(c[1])});
        expect.insert(expect.end(), data + off, data + off + c[1]);
        off += c[1];
    }
    EXPECT_EQ(dev->bytes(false), expect);
    std::vector<uint8_t> atn = dev->bytes(true);
    // Each chunk is a command of its own with LISTEN, secondary and UNLISTEN, because the drive
    // carries out a command once it is complete.
    EXPECT_EQ(atn, (std::vector<uint8_t>{0x28, 0x6F, 0x3F, 0x28, 0x6F, 0x3F, 0x28, 0x6F, 0x3F}));

    dev->received.clear();
    EXPECT_EQ(cbm_upload(bus(), 8, 0x0300, data, 0), 0);
    EXPECT_TRUE(dev->received.empty());
}

// ---------------------------------------------------------------- parallel byte exchange

TEST_F(BusFake, ParallelBytesPassBothWaysWithTheHandshake)
{
    auto peer = std::make_shared<fake::ParallelPeer>();
    // Numbers are bytes the peer sends and each -1 is a turn in which it takes one, so the calls
    // below must follow the order read, read, read, write, write, read.
    peer->script = {0x00, 0x5A, 0xFF, -1, -1, 0x81};
    attach(peer);
    set_par_port(bus(), 0);
    m->irq_enabled = true;
    std::size_t start = m->log.size();

    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0x00);
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0x5A);
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0xFF);
    // A read never switches the data lines to output.
    for (auto i = start; i < m->log.size(); ++i) {
        const auto& a = m->log[i];
        if (a.write && a.port == 0x37A) {
            // Bit 0x20 of the control register makes the data lines inputs. If it dropped during a
            // read, PC and drive would both drive them.
            EXPECT_TRUE(a.value & 0x20);
        }
    }
    EXPECT_EQ(cbm_parallel_burst_write(bus(), 0xA5), 0);
    EXPECT_TRUE(m->ports[0].data_input()) << "inputs again after a write";
    EXPECT_EQ(cbm_parallel_burst_write(bus(), 0x3C), 0);
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0x81);
    EXPECT_EQ(peer->received, (std::vector<uint8_t>{0xA5, 0x3C}));

    // The exchange leaves the interrupt state alone, and ATN and CLK released.
    for (auto i = start; i < m->log.size(); ++i) EXPECT_TRUE(m->log[i].irq_enabled);
    Lines pc = pc_lines();
    EXPECT_FALSE(pc.atn || pc.clk || pc.data);
    EXPECT_FALSE(cbm_parallel_timed_out(bus()));
}

TEST_F(BusFake, ParallelExchangeWithADeadDriveTimesOutDetectably)
{
    auto peer = std::make_shared<fake::ParallelPeer>();  // empty script: holds DATA for ever
    attach(peer);
    set_par_port(bus(), 0);
    const uint64_t bound = uint64_t{iec::PARALLEL_TIMEOUT_SECONDS} * 1000000;

    uint64_t t0 = m->now;
    // 0 is also a valid data byte, so the result alone does not show a timeout; a caller has to
    // ask cbm_parallel_timed_out.
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0);
    EXPECT_TRUE(cbm_parallel_timed_out(bus()));
    EXPECT_GE(m->now - t0, bound);
    EXPECT_LT(m->now - t0, bound + 100000);
    EXPECT_FALSE(pc_lines().atn);

    // Cleared so that the flag seen after the write comes from the write's own timeout.
    cbm_parallel_clear_timeout(bus());
    EXPECT_FALSE(cbm_parallel_timed_out(bus()));
    t0 = m->now;
    EXPECT_EQ(cbm_parallel_burst_write(bus(), 0x12), -15);
    EXPECT_TRUE(cbm_parallel_timed_out(bus()));
    EXPECT_LT(m->now - t0, bound + 100000);
    // A write turns the lines to output, so it must turn them back even when the drive never takes
    // the byte.
    EXPECT_TRUE(m->ports[0].data_input());
    EXPECT_FALSE(pc_lines().atn);
}

// A drive that leaves LOST_AFTER_TIMEOUTS exchanges in a row unanswered is
// lost; one answer between them starts the count again. Once lost, nothing
// waits on it any more: exchanges and streams fail at once, the lines untouched.
TEST_F(BusFake, DriveSilentForTimeoutsInARowIsLost)
{
    auto peer = std::make_shared<fake::ParallelPeer>();
    attach(peer);
    set_par_port(bus(), 0);
    // The log of each silent exchange's polls is dropped: nine of them would
    // not fit the memory of the DOS build.
    for (int i = 0; i + 1 < iec::LOST_AFTER_TIMEOUTS; ++i) {
        cbm_parallel_burst_read(bus());
        m->log.clear();
    }
    EXPECT_FALSE(cbm_drive_lost(bus()));
    peer->script = {0x42};
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0x42);
    // Silent writes this time: together with the read after the loop they show that both kinds of
    // exchange count in one row.
    for (int i = 0; i + 1 < iec::LOST_AFTER_TIMEOUTS; ++i) {
        cbm_parallel_burst_write(bus(), 0x12);
        m->log.clear();
    }
    EXPECT_FALSE(cbm_drive_lost(bus()));
    cbm_parallel_burst_read(bus());
    m->log.clear();
    EXPECT_TRUE(cbm_drive_lost(bus()));

    // The peer would answer again from here on, so the failures below come from the lost state and
    // not from silence.
    peer->script = {0x42};
    const uint64_t t0 = m->now;
    const std::size_t accesses = m->log.size();
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0);
    EXPECT_EQ(cbm_parallel_burst_write(bus(), 0x12), -15);
    std::vector<unsigned char> buf(100);
    EXPECT_FALSE(cbm_parallel_burst_read_track(bus(), buf.data(), 100));
    EXPECT_FALSE(cbm_parallel_burst_write_track(bus(), buf));
    // An unchanged clock and log show that no wait and no port access took place.
    EXPECT_EQ(m->now, t0);
    EXPECT_EQ(m->log.size(), accesses);
    EXPECT_TRUE(cbm_parallel_timed_out(bus()));
}

// ---------------------------------------------------------------- track stream

class TrackStream : public BusFake {
protected:
    std::shared_ptr<fake::StreamSource> src = std::make_shared<fake::StreamSource>();
    // Filled with 0xEE so that bytes the transfer did not store can be told from received ones.
    std::vector<unsigned char> buf = std::vector<unsigned char>(korvath::RAW_TRACK_SIZE, 0xEE);

    void SetUp() override
    {
        BusFake::SetUp();
        src->bytes.resize(korvath::RAW_TRACK_SIZE);
        // k * 7 alone repeats every 256 bytes. Adding k / 256 makes each page differ from the one
        // before, so data shifted by a whole page is noticed.
        for (int k = 0; k < korvath::RAW_TRACK_SIZE; ++k) src->bytes[k] = static_cast<uint8_t>(k * 7 + k / 256);
        src->start = UINT64_MAX;  // not before the test says so
        attach(src);
        set_par_port(bus(), 0);
        // The start is set last, 50 us ahead, so that the port accesses made during set-up fall
        // before the stream.
        src->start = m->now + 50;
    }
};

TEST_F(TrackStream, FullStreamIsTakenInOrderWithInterruptsOff)
{
    std::size_t start = m->log.size();
    ASSERT_EQ(cbm_parallel_burst_read_track(bus(), buf.data()), 1);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), src->bytes.begin()));
    // oldvalue keeps the last byte accepted, which the debounce message prints for the byte after
    // it.
    EXPECT_EQ(bus().oldvalue, src->bytes.back());
    for (auto i = start; i < m->log.size(); ++i) ASSERT_FALSE(m->log[i].irq_enabled) << "access " << i;
    EXPECT_TRUE(m->irq_enabled);
    // Stable lines: three data-register reads per byte, one for the completion byte.
    EXPECT_EQ(data_reads_since(start), 3u * korvath::RAW_TRACK_SIZE + 1);
    EXPECT_FALSE(cbm_parallel_timed_out(bus()));
}

TEST_F(TrackStream, StreamThatStopsKeepsTheBytesReceived)
{
    src->count = 100;
    uint64_t t0 = m->now;
    EXPECT_EQ(cbm_parallel_burst_read_track(bus(), buf.data()), 0);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, src->bytes.begin()));
    // Everything past the 100 bytes received must be left as it was.
    EXPECT_TRUE(std::all_of(buf.begin() + 100, buf.end(), [](unsigned char b) { return b == 0xEE; }));
    EXPECT_TRUE(m->irq_enabled);
    // 300000 unsuccessful tests of one microsecond each, then give up.
    EXPECT_GE(m->now - t0, 300000u);
    EXPECT_LT(m->now - t0, 400000u);
}

TEST_F(TrackStream, ByteIndexParityFollowsData)
{
    // Byte 0 is taken on DATA released; with DATA asserted it never comes.
    src->start = m->now + 1000000;  // the stream does not start in time
    EXPECT_EQ(cbm_handshaked_read(bus(), 1), 0xFF) << "DATA is asserted before the stream: toggle 1 is met";
    // The timeout value -1 lies outside 0 to 255, so unlike the byte exchange it cannot be taken
    // for data.
    EXPECT_EQ(cbm_handshaked_read(bus(), 0), -1);
}

TEST_F(TrackStream, UnstableLinesPrintTheDebounceMessageAndTakeTheSixthSample)
{
    src->noisy = true;
    src->start = m->now;
    std::size_t start = m->log.size();
    // The debounce message goes to stderr and not to the captured console, so out would not show
    // it.
    testing::internal::CaptureStderr();
    int first = cbm_handshaked_read(bus(), 0);
    int second = cbm_handshaked_read(bus(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    // Eight samples for each of the two bytes: with no three equal in a row, each read uses up its
    // limit.
    EXPECT_EQ(data_reads_since(start), 16u);
    // Samples count up from 0: the first byte's s5..s7 are 5, 6, 7.
    EXPECT_EQ(first, 5);
    // The samples go on counting, so the second byte sees 8 to 15, and its sixth is 13.
    EXPECT_EQ(second, 13);
    EXPECT_EQ(err,
              "Triple-Debounce TIMEOUT: 0x05, 0x06, 0x07 (8, 0xffffffff)\n"
              "Triple-Debounce TIMEOUT: 0x0d, 0x0e, 0x0f (8, 0x05)\n");
    // The last number in each message is the byte accepted before: none yet (-1, printed as
    // 0xffffffff), then 5. Now it is 13.
    EXPECT_EQ(bus().oldvalue, 13);
}

}  // namespace
