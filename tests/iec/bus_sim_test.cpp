// The bus layer on the simulated PC and drive: detection on every cable, the
// IEC protocol against the firmware stand-in, and the parallel transfers
// against a small 6502 routine running in the simulated drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/types.h"
#include "fake_machine.h"
#include "iec/bus.h"
#include "iec/cbm.h"
#include "iec/ports.h"
#include "iec/serial_bus.h"
#include "iec/track_stream.h"
#include "par_test_routine.h"
#include "sim/disk_surface.h"
#include "sim/firmware.h"
#include "sim/machine.h"

namespace {

using namespace iec;

// What a listener would take from the wire while the PC talks: bits on CLK
// released, EOI when the listener pulses DATA between ready and the first bit.
class WireDecoder {
public:
    // One decoded byte, with the state of ATN at its last bit and whether the listener
    // acknowledged EOI before its first.
    struct Byte {
        uint8_t value;
        bool atn;
        bool eoi;
    };
    std::vector<Byte> bytes;

    // Takes one snapshot of the lines each side pulls and moves the state machine on. It finds
    // edges by comparing with the snapshot before, so it has to see the lines after every port
    // access; a missed one could swallow a bit.
    void sample(const sim::IecLines& pc, const sim::IecLines& drive)
    {
        if (pc.atn && !prev_.atn) state_ = State::idle;  // ATN restarts every listener
        switch (state_) {
        case State::idle:
            // CLK going from asserted to released is the talker saying it is ready to send.
            if (prev_.clk && !pc.clk) {
                state_ = State::ready;
                eoi_ = false;
                listener_released_ = false;
            }
            break;
        case State::ready:
            // The listener still holds DATA when the talker gets ready, so DATA counts as an EOI
            // answer only after it has been released once. Without this flag every byte would look
            // like EOI.
            if (!drive.data) listener_released_ = true;
            if (listener_released_ && drive.data && !pc.clk) eoi_ = true;
            // CLK asserted again ends the wait, with or without EOI, and the first bit follows.
            if (pc.clk) {
                state_ = State::bits;
                bit_ = 0;
                value_ = 0;
            }
            break;
        case State::bits:
            if (prev_.clk && !pc.clk) {
                // Lines are active low: DATA released is a 1. Bits arrive lowest first, so 0x28
                // comes from DATA released at bits 3 and 5 only.
                if (!pc.data) value_ = static_cast<uint8_t>(value_ | (1 << bit_));
                if (++bit_ == 8) {
                    bytes.push_back({value_, pc.atn, eoi_});
                    // The listener's acknowledge of the byte is not looked at; the next byte
                    // begins when CLK has been asserted and released again.
                    state_ = State::idle;
                }
            }
            break;
        }
        // Must stay last, as the tests above need the previous lines.
        prev_ = pc;
    }

    // Drops the flags, for tests that compare only the bytes and their order.
    std::vector<uint8_t> values() const
    {
        std::vector<uint8_t> v;
        for (const auto& b : bytes) v.push_back(b.value);
        return v;
    }

private:
    // idle waits for the talker to get ready, ready waits for the first CLK assertion and watches
    // for EOI, bits collects eight CLK releases.
    enum class State { idle, ready, bits };
    State state_ = State::idle;
    sim::IecLines prev_{};
    bool eoi_ = false, listener_released_ = false;
    int bit_ = 0;
    uint8_t value_ = 0;
};

// Fixture around the simulated PC and drive. Each test boots the configuration it needs, and an
// observer called on port accesses feeds the wire decoder and, while recording is set, the access
// list.
class BusSim : public ::testing::Test {
protected:
    // Borrowed: the platform holds the machine, and platform::install(nullptr) or another boot
    // makes this pointer stale.
    sim::SimMachine* m = nullptr;
    std::string out;
    std::vector<sim::PortAccess> accesses;  // while recording
    bool recording = false;
    WireDecoder wire;

    // Called by the tests and not from SetUp, since each needs its own configuration. It may be
    // called again within a test to start afresh.
    void boot(sim::MachineConfig config = {})
    {
        auto machine = std::make_unique<sim::SimMachine>(std::move(config));
        m = machine.get();
        out.clear();
        platform::install(std::move(machine));
        platform::install_console(std::make_unique<fake::CaptureConsole>(&out));
        bus_ = std::make_unique<iec::Bus>();  // 1000000 delay reads per second: what calibrate measures here
        m->set_observer([this](const sim::PortAccess& a) {
            // Accesses to 0x340 go neither to the list nor to the decoder.
            if (a.port == 0x340) return;
            if (recording) accesses.push_back(a);
            // The decoder runs whether or not recording is set, so that its edges stay in step
            // with the bus.
            wire.sample(m->bus().pc(), m->bus().drive_pulls());
        });
    }

    // Detection as the program runs it, the drive on port 0x378.
    void boot_and_detect(sim::MachineConfig config = {})
    {
        boot(std::move(config));
        // ASSERT in a helper leaves only the helper; the calling test goes on, marked as failed.
        ASSERT_EQ(detect_ports(bus()), 1) << out;
        out.clear();
        // Drops whatever the decoder made of the line changes during detection, so that tests
        // count only their own bytes.
        wire.bytes.clear();
    }

    void TearDown() override { platform::install(nullptr); }

    iec::Bus& bus() { return *bus_; }
    std::unique_ptr<iec::Bus> bus_;

    // Uploads the test routine and starts it.
    void start_routine()
    {
        ASSERT_EQ(cbm_upload(bus(), 8, par_test::LOAD, par_test::ROUTINE, sizeof par_test::ROUTINE),
                  static_cast<int>(sizeof par_test::ROUTINE));
        // The execute command takes its address with the low byte first; the explicit length lets
        // it contain zero bytes.
        const unsigned char exec[5] = {'M', '-', 'E', par_test::LOAD & 0xFF, par_test::LOAD >> 8};
        ASSERT_EQ(cbm_exec_command(bus(), 8, exec, 5), 0);
        // Turns the PC's data lines to input before the first exchange. The port message this
        // prints is cleared below.
        ASSERT_EQ(set_par_port(bus(), 0), 1);
        out.clear();
    }

    std::size_t count(uint16_t port, bool write) const
    {
        return static_cast<std::size_t>(std::count_if(accesses.begin(), accesses.end(), [&](const sim::PortAccess& a) {
            return a.port == port && a.write == write;
        }));
    }
};

// ---------------------------------------------------------------- timing and detection

TEST_F(BusSim, CalibrationMeasuresAMillionReadsPerVirtualSecond)
{
    boot();
    calibrate(bus());
    EXPECT_EQ(bus().tickspersec, 1000000);
}

TEST_F(BusSim, EachCableTypeIsFoundWithItsLetter)
{
    const std::pair<sim::CableType, char> cables[] = {{sim::CableType::xe1541, 'E'},
                                                      {sim::CableType::xa1541, 'A'},
                                                      {sim::CableType::xm1541, 'M'}};
    for (auto [cable, letter] : cables) {
        sim::MachineConfig c;
        c.cable = cable;
        boot(c);
        ASSERT_EQ(detect_ports(bus()), 1) << letter << ": " << out;
        EXPECT_EQ(out, std::string("Scanning ports...\nUsing port 0378 for X") + letter + "1541 connection.\n");
        // The detected cable carries the bus: the stand-in listens.
        EXPECT_EQ(cbm_exec_command(bus(), 8, "I0", 0), 0) << letter;
        // Initialising the drive moves the head to halftrack 36, which is track 18, so the command
        // was carried out and not just acknowledged.
        EXPECT_EQ(m->drive()->head_halftrack(), 36);
        platform::install(nullptr);
    }
}

TEST_F(BusSim, DriveOnTheSecondPortIsFoundAfterBothWereResetAndProbed)
{
    sim::MachineConfig c;
    c.port_count = 2;
    // Counts from zero: index 1 is the port at 0x278.
    c.drive_port = 1;
    boot(c);
    recording = true;
    ASSERT_EQ(detect_ports(bus()), 1);
    EXPECT_EQ(out, "Scanning ports...\nUsing port 0278 for XE1541 connection.\n");
    EXPECT_EQ(bus().serport, 0x278);
    // Both control registers are written in the reset pass (before the 2 s
    // wait) and in the probe pass (after it).
    for (uint16_t base : {uint16_t{0x378}, uint16_t{0x278}}) {
        bool reset_pass = false, probe_pass = false;
        for (const auto& a : accesses) {
            // The control register sits two above the base address, so the other registers of the
            // port are skipped.
            if (!a.write || a.port != base + 2) continue;
            (a.time < 2000000 ? reset_pass : probe_pass) = true;
        }
        EXPECT_TRUE(reset_pass && probe_pass) << std::hex << base;
    }
}

TEST_F(BusSim, WithDevicesOnTwoPortsTheFirstWins)
{
    sim::MachineConfig c;
    c.port_count = 2;
    c.drive_port = 1;
    c.port_bus[0].atn_responder = true;  // another drive on port 0
    boot(c);
    ASSERT_EQ(detect_ports(bus()), 1);
    EXPECT_EQ(out, "Scanning ports...\nUsing port 0378 for XE1541 connection.\n");
}

TEST_F(BusSim, PortWithResetOrDataHeldLowIsNeverChosen)
{
    for (bool data : {true, false}) {
        sim::MachineConfig c;
        c.port_count = 2;
        c.drive_port = 1;
        c.port_bus[0].atn_responder = true;  // it would answer, but its line is low
        (data ? c.port_bus[0].data_stuck_low : c.port_bus[0].reset_stuck_low) = true;
        boot(c);
        ASSERT_EQ(detect_ports(bus()), 1) << data;
        EXPECT_EQ(out, "Scanning ports...\nUsing port 0278 for XE1541 connection.\n") << data;
        platform::install(nullptr);
    }
    // Only the drive's port, with its DATA held low: nothing is found.
    sim::MachineConfig c;
    c.port_bus[0].data_stuck_low = true;
    boot(c);
    EXPECT_EQ(detect_ports(bus()), 0);
    EXPECT_NE(out.find("Drive not found!"), std::string::npos);
}

TEST_F(BusSim, EcpPortGetsItsMessageAndByteModeAndAPlainPortNothing)
{
    sim::MachineConfig c;
    c.ecp = true;
    c.ecr_mode = 0;
    boot(c);
    ASSERT_EQ(detect_ports(bus()), 1);
    EXPECT_EQ(out, "Scanning ports...\nECP port at 0378 in SPP Mode\nUsing port 0378 for XE1541 connection.\n");
    EXPECT_EQ(m->port(0).ecr_mode(), 1);
    // Byte mode lets the data lines turn round: the routine's bytes arrive.
    start_routine();
    // The echo command takes one byte and sends back its complement: 0x3C ^ 0xFF = 0xC3. Both
    // directions of the data lines are needed for that.
    cbm_parallel_burst_write(bus(), par_test::CMD_ECHO);
    cbm_parallel_burst_write(bus(), 0x3C);
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0xC3);

    // The default configuration has no ECP port, so the message must be absent.
    boot();
    ASSERT_EQ(detect_ports(bus()), 1);
    EXPECT_EQ(out, "Scanning ports...\nUsing port 0378 for XE1541 connection.\n");
}

TEST_F(BusSim, NoDriveGivesDriveNotFoundAfterTheThreeWaits)
{
    // Either there is no drive at all, or there is one behind wiring that none of the known cable
    // masks fits. Both must look the same to the user.
    for (bool wired : {false, true}) {
        sim::MachineConfig c;
        if (wired)
            c.cable = sim::CableType::none;  // a drive, but no known wiring
        else
            c.drive_present = false;
        boot(c);
        EXPECT_EQ(detect_ports(bus()), 0);
        EXPECT_EQ(out, "Scanning ports...\nDrive not found!\n");
        EXPECT_GE(m->now(), 6000000u);
    }
}

// ---------------------------------------------------------------- IEC bus

TEST_F(BusSim, ListenAndDataWriteOnTheWire)
{
    boot_and_detect();
    ASSERT_EQ(cbm_listen(bus(), 8, 15), 0);
    ASSERT_EQ(cbm_raw_write(bus(), reinterpret_cast<const unsigned char*>("I0"), 2), 2);
    ASSERT_EQ(cbm_unlisten(bus()), 0);
    ASSERT_EQ(wire.bytes.size(), 5u);
    EXPECT_EQ(wire.values(), (std::vector<uint8_t>{0x28, 0x6F, 'I', '0', 0x3F}));
    const bool atn[] = {true, true, false, false, true};
    // Only '0', the last data byte, carries EOI. The address bytes and UNLISTEN go out under ATN
    // without it.
    const bool eoi[] = {false, false, false, true, false};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(wire.bytes[i].atn, atn[i]) << i;
        EXPECT_EQ(wire.bytes[i].eoi, eoi[i]) << i;
    }
    // Keeps back() below from being called on an empty list.
    ASSERT_FALSE(m->firmware()->commands().empty());
    EXPECT_EQ(m->firmware()->commands().back(), "I0");
}

TEST_F(BusSim, IdentificationStatusReadReturns73AndTheWholeLine)
{
    for (auto model : {sim::DriveModel::d1541, sim::DriveModel::d1571}) {
        sim::MachineConfig c;
        c.model = model;
        boot_and_detect(c);
        // A memory write of eleven bytes: six of header, with address 0x0300 low byte first and
        // the count 5, then the five bytes to store. It contains a zero, so its length has to be
        // passed.
        const unsigned char identify[11] = {'M', '-', 'W', 0x00, 0x03, 5, 0xA9, 0x73, 0x4C, 0xC1, 0xE6};
        const unsigned char execute[5] = {'M', '-', 'E', 0x00, 0x03};
        ASSERT_EQ(cbm_exec_command(bus(), 8, identify, sizeof identify), 0);
        ASSERT_EQ(cbm_exec_command(bus(), 8, execute, sizeof execute), 0);
        char status[500];
        EXPECT_EQ(cbm_device_status(bus(), 8, status, sizeof status), 73);
        bool is_1571 = model == sim::DriveModel::d1571;
        EXPECT_EQ(std::string(status), sim::Firmware::identification_message(is_1571));
        // Index 18 is the third digit of the model number, as "73,CBM DOS V2.6 " takes up 0 to 15:
        // '4' in 1541, '7' in 1571.
        EXPECT_EQ(status[18] == '7', is_1571);
        // The interrupt state is back on after every byte.
        EXPECT_TRUE(m->interrupts_enabled());
        platform::install(nullptr);
    }
}

TEST_F(BusSim, ReadEndsOnEoiAndReadsNothingUntilTheNextTalk)
{
    sim::MachineConfig c;
    c.disk = sim::make_demo_disk();  // "I0" reads it
    boot_and_detect(c);
    ASSERT_EQ(cbm_exec_command(bus(), 8, "I0", 0), 0);  // status becomes "00, OK,00,00\r"
    unsigned char buf[64];
    ASSERT_EQ(cbm_talk(bus(), 8, 15), 0);
    int n = cbm_raw_read(bus(), buf, sizeof buf);
    // An error would make n negative and, cast to an unsigned size, huge; std::max turns it into
    // an empty string that fails the comparison plainly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(std::max(n, 0))), "00, OK,00,00\r");
    EXPECT_EQ(bus().eoi, 1);
    // The virtual clock stands in for an access log here: it must not move during the read below.
    uint64_t t = m->now();
    EXPECT_EQ(cbm_raw_read(bus(), buf, sizeof buf), 0);
    EXPECT_EQ(m->now(), t) << "no bus access after EOI";
    ASSERT_EQ(cbm_untalk(bus()), 0);
    ASSERT_EQ(cbm_talk(bus(), 8, 15), 0);
    EXPECT_EQ(cbm_raw_read(bus(), buf, 2), 2) << "a new TALK clears EOI";
    EXPECT_EQ(cbm_untalk(bus()), 0);
}

TEST_F(BusSim, EveryIecByteRunsWithInterruptsOff)
{
    boot_and_detect();
    recording = true;
    char status[500];
    ASSERT_EQ(cbm_exec_command(bus(), 8, "I0", 0), 0);
    ASSERT_GT(cbm_device_status(bus(), 8, status, sizeof status), -1);
    recording = false;
    // Every CLK release of the PC (ready to send, bit valid, turnaround) is
    // made with interrupts off.
    std::size_t checked = 0;
    // Detection leaves CLK asserted, so the record starts from that state.
    bool prev_clk = true;
    for (const auto& a : accesses) {
        if (!a.write || a.port != 0x37A) continue;
        // The XOR with OUTMASK undoes the inversion of the register bits, so a set CLK_OUT bit
        // means asserted whatever the cable.
        bool clk = ((a.value ^ bus().lines.OUTMASK) & bus().lines.CLK_OUT) != 0;
        if (prev_clk && !clk) {
            ++checked;
            EXPECT_FALSE(a.interrupts_enabled) << "CLK release at " << a.time;
        }
        prev_clk = clk;
    }
    // Command and status read send eight bytes, each with a CLK release per bit. The releases for
    // ready to send come on top, so the count must exceed 64; it also shows that the loop above
    // checked something.
    EXPECT_GT(checked, 8u * 8);
    EXPECT_EQ(m->counters().delays_interrupts_off, 0u) << "no millisecond sleep with interrupts off";
    EXPECT_TRUE(m->interrupts_enabled());
}

TEST_F(BusSim, WithoutADriveRequestsFailInAboutOneAndAHalfMilliseconds)
{
    sim::MachineConfig c;
    c.drive_present = false;
    boot(c);
    // Detection would fail without a drive, so the port is selected by hand the way detection
    // would leave it.
    bus().lpt_num = 1;
    bus().lpt[0] = bus().serport = bus().parport = 0x378;
    bus().serportval = bus().parportval = &bus().portval[0];
    bus().portval[0] = 0xC0;
    uint64_t t0 = m->now();
    EXPECT_EQ(cbm_talk(bus(), 8, 15), -21);
    EXPECT_EQ(out, "cbm: no devices found\n");
    uint64_t took = m->now() - t0;
    // About 1500 us are expected, from 100 polls with a 15 us wait each; the limits leave room for
    // the port accesses around them.
    EXPECT_GE(took, 1400u);
    EXPECT_LE(took, 2000u);
}

TEST_F(BusSim, UploadOf988BytesSends31MemoryWritesAndFillsDriveRam)
{
    boot_and_detect();
    std::vector<unsigned char> data(988);
    // i * 37 alone repeats every 256 bytes. The chunk number i >> 5 makes such places differ by 8,
    // so a chunk written to the wrong page is noticed.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + (i >> 5));
    EXPECT_EQ(cbm_upload(bus(), 8, 0x0300, data.data(), 988), 988);

    std::size_t mw = 0;
    // rfind at position 0 is a prefix test, and its result adds 0 or 1.
    for (const auto& cmd : m->firmware()->commands()) mw += cmd.rfind("M-W", 0) == 0;
    EXPECT_EQ(mw, 31u);
    // Headers on the wire: 30 chunks of 32 from $0300, one of 28 at $06C0.
    std::vector<std::vector<uint8_t>> headers;
    auto v = wire.values();
    // Stops where fewer than six bytes are left, the length of a header. The scan also runs over
    // the data, so a chance match there would show up in the count of 31.
    for (std::size_t i = 0; i + 5 < v.size(); ++i)
        if (v[i] == 'M' && v[i + 1] == '-' && v[i + 2] == 'W') headers.push_back({v[i + 3], v[i + 4], v[i + 5]});
    ASSERT_EQ(headers.size(), 31u);
    for (std::size_t k = 0; k < 31; ++k) {
        // The last chunk, k = 30, starts at 0x0300 + 960 = 0x06C0 and holds the remaining 988 -
        // 960 = 28 bytes.
        int addr = 0x0300 + 32 * static_cast<int>(k);
        EXPECT_EQ(headers[k], (std::vector<uint8_t>{static_cast<uint8_t>(addr & 0xFF), static_cast<uint8_t>(addr >> 8),
                                                    static_cast<uint8_t>(k == 30 ? 28 : 32)}))
            << k;
    }
    m->advance(1000);  // the drive executes the last memory write after UNLISTEN
    EXPECT_TRUE(std::equal(data.begin(), data.end(), m->drive()->ram() + 0x0300));
}

// ---------------------------------------------------------------- parallel transfers

TEST_F(BusSim, ParallelBytesBothWaysWithTheHandshake)
{
    boot_and_detect();
    start_routine();
    // Compared at the end: the count shows interrupts being turned off even if that happened
    // between two recorded accesses.
    const auto disables = m->counters().disables;
    recording = true;
    for (int b : {0x00, 0x01, 0x80, 0xA5, 0xFF}) {
        ASSERT_EQ(cbm_parallel_burst_write(bus(), par_test::CMD_ECHO), 0);
        ASSERT_EQ(cbm_parallel_burst_write(bus(), static_cast<unsigned char>(b)), 0);
        EXPECT_FALSE(m->port(0).drives_data()) << "inputs again after a write";
        // The routine answers each byte with its complement, so 0xA5 comes back as 0x5A. Data left
        // over on the lines from the PC's own write would not pass.
        EXPECT_EQ(cbm_parallel_burst_read(bus()), b ^ 0xFF);
    }
    recording = false;
    EXPECT_FALSE(cbm_parallel_timed_out(bus()));
    EXPECT_TRUE(std::all_of(accesses.begin(), accesses.end(), [](auto& a) { return a.interrupts_enabled; }))
        << "the byte exchange leaves interrupts alone";
    EXPECT_EQ(m->counters().disables, disables);
}

TEST_F(BusSim, TrackStreamOf8192BytesInOrderWithInterruptsOff)
{
    boot_and_detect();
    start_routine();
    cbm_parallel_burst_write(bus(), par_test::CMD_STREAM);
    // The lead byte still comes by the handshake. It must be taken before the stream starts, or
    // the two sides would be out of step.
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0) << "lead byte";
    std::vector<unsigned char> buf(korvath::RAW_TRACK_SIZE, 0xEE);
    recording = true;
    ASSERT_EQ(cbm_parallel_burst_read_track(bus(), buf.data()), 1);
    recording = false;
    // ASSERT ends the test at the first wrong byte; EXPECT could print thousands of failures for
    // one slip.
    for (int k = 0; k < korvath::RAW_TRACK_SIZE; ++k) ASSERT_EQ(buf[k], par_test::stream_byte(k)) << "byte " << k;
    EXPECT_TRUE(std::none_of(accesses.begin(), accesses.end(), [](auto& a) { return a.interrupts_enabled; }));
    EXPECT_TRUE(m->interrupts_enabled());
    // Stable lines: three data-register reads per byte, one for the completion byte.
    EXPECT_EQ(count(0x378, false), 3u * korvath::RAW_TRACK_SIZE + 1);
    // The routine is back waiting for a command after its completion byte.
    cbm_parallel_burst_write(bus(), par_test::CMD_ECHO);
    cbm_parallel_burst_write(bus(), 0x42);
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0xBD);
    EXPECT_FALSE(cbm_parallel_timed_out(bus()));
}

TEST_F(BusSim, StreamThatStopsAfter100BytesReturnsZeroWithThoseBytesStored)
{
    boot_and_detect();
    start_routine();
    cbm_parallel_burst_write(bus(), par_test::CMD_SHORT_STREAM);
    // Takes the lead byte, which comes before the short stream as well.
    cbm_parallel_burst_read(bus());
    std::vector<unsigned char> buf(korvath::RAW_TRACK_SIZE, 0xEE);
    EXPECT_EQ(cbm_parallel_burst_read_track(bus(), buf.data()), 0);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(buf[k], par_test::stream_byte(k)) << k;
    EXPECT_TRUE(std::all_of(buf.begin() + 100, buf.end(), [](unsigned char b) { return b == 0xEE; }));
    EXPECT_TRUE(m->interrupts_enabled());
}

TEST_F(BusSim, NoisyDataLinesPrintTheDebounceMessageAndTakeTheSixthSample)
{
    sim::MachineConfig c;
    // The noise affects reads of the data register only, so detection, upload and the bytes the PC
    // sends still work.
    c.noise_rate = 1.0;  // every data-register read has a flipped bit
    boot_and_detect(c);
    start_routine();
    cbm_parallel_burst_write(bus(), par_test::CMD_STREAM);
    cbm_parallel_burst_read(bus());
    std::vector<unsigned char> buf(korvath::RAW_TRACK_SIZE);
    recording = true;
    testing::internal::CaptureStderr();
    int r = cbm_parallel_burst_read_track(bus(), buf.data());
    std::string err = testing::internal::GetCapturedStderr();
    recording = false;
    EXPECT_EQ(r, 1) << "the transfer goes on";

    // Group the data-register reads of each byte; work out what each byte and
    // each message must be.
    std::vector<std::vector<uint8_t>> groups;
    // Data-register reads with no read of another port between them belong to one byte, because
    // the test of the DATA line before each byte reads a different register. Writes are passed
    // over and do not end a group.
    bool in_group = false;
    for (const auto& a : accesses) {
        if (a.write) continue;
        if (a.port == 0x378) {
            if (!in_group) groups.emplace_back();
            groups.back().push_back(a.value);
            in_group = true;
        } else {
            in_group = false;
        }
    }
    // One group for each track byte and one for the completion byte.
    ASSERT_EQ(groups.size(), static_cast<std::size_t>(korvath::RAW_TRACK_SIZE) + 1);
    std::ostringstream expect;
    // Follows the byte accepted last, as the messages print it. It starts at -1, printed as
    // 0xffffffff, because nothing has been read before the stream.
    int previous = -1, failures = 0;
    for (int k = 0; k < korvath::RAW_TRACK_SIZE; ++k) {
        const auto& g = groups[static_cast<std::size_t>(k)];
        ASSERT_GE(g.size(), 3u);
        // Three equal samples are the least a byte can take, and eight is where the reader gives
        // up.
        ASSERT_LE(g.size(), 8u);
        std::size_t n = g.size();
        // Reading stops once three samples in a row agree, so a stable byte shows that in its last
        // three.
        bool triple = g[n - 1] == g[n - 2] && g[n - 2] == g[n - 3];
        int value = g[n - 1];
        if (!triple) {
            ASSERT_EQ(n, 8u);
            char line[96];
            std::snprintf(line, sizeof line, "Triple-Debounce TIMEOUT: 0x%02x, 0x%02x, 0x%02x (8, 0x%02x)\n", g[5],
                          g[6], g[7], static_cast<unsigned>(previous));
            expect << line;
            // Without agreement the sixth sample counts, not the last one: g[5], the first number
            // in the message.
            value = g[5];
            ++failures;
        }
        ASSERT_EQ(buf[k], value) << "byte " << k;
        // Holds for stable and unstable bytes alike, since the next message names whichever value
        // was accepted.
        previous = value;
    }
    // Makes sure the noise produced many unstable bytes; without them the comparison of messages
    // below would prove little.
    EXPECT_GT(failures, 1000);
    EXPECT_EQ(err, expect.str());
}

TEST_F(BusSim, ExchangeWithoutADriveProgramEndsWithinTheBound)
{
    boot_and_detect();
    ASSERT_EQ(set_par_port(bus(), 0), 1);
    // The stand-in does not take part in the byte exchange.
    uint64_t t0 = m->now();
    // As on the scripted PC, the 0 alone could be data, so the timeout flag is checked with it.
    EXPECT_EQ(cbm_parallel_burst_read(bus()), 0);
    EXPECT_TRUE(cbm_parallel_timed_out(bus()));
    // The bound is the parallel timeout plus 100 ms of allowance, so an exchange may not wait it
    // out twice.
    EXPECT_LE(m->now() - t0, uint64_t{iec::PARALLEL_TIMEOUT_SECONDS} * 1000000 + 100000);
}

}  // namespace
