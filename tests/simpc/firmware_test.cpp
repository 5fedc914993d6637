// The firmware stand-in, driven over the simulated bus by a bit-banging test
// controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iec_host.h"
#include "sim/disk_faults.h"
#include "sim/disk_surface.h"
#include "sim/firmware.h"
#include "sim/machine.h"

namespace {

using simpc_test::IecHost;
using simpc_test::XE_MASKS;

constexpr int DEV = 8;
const std::string OK = "00, OK,00,00\r";

std::vector<uint8_t> memory_write(uint16_t addr, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> cmd(6 + bytes.size());
    cmd[0] = 'M';
    cmd[1] = '-';
    cmd[2] = 'W';
    cmd[3] = static_cast<uint8_t>(addr & 0xFF);
    cmd[4] = static_cast<uint8_t>(addr >> 8);
    cmd[5] = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), cmd.begin() + 6);
    return cmd;
}

std::vector<uint8_t> memory_execute(uint16_t addr)
{
    return {'M', '-', 'E', static_cast<uint8_t>(addr & 0xFF), static_cast<uint8_t>(addr >> 8)};
}

struct Rig {
    explicit Rig(sim::DriveModel model = sim::DriveModel::d1541, int device = DEV,
                 const sim::Realism& realism = sim::Realism{},
                 std::shared_ptr<sim::DiskSurface> disk = sim::make_demo_disk())
        : m([&] {
              sim::MachineConfig c;
              c.model = model;
              c.device = device;
              c.disk = std::move(disk);
              c.realism = realism;
              return c;
          }()),
          host(m, XE_MASKS)
    {
        m.firmware()->set_log([this](const std::string& s) { log.push_back(s); });
        host.release_all();
        m.advance(sim::Firmware::BOOT_US);
    }
    explicit Rig(const sim::Realism& realism) : Rig(sim::DriveModel::d1541, DEV, realism) {}
    sim::SimMachine m;
    IecHost host;
    std::vector<std::string> log;
};

std::vector<uint8_t> counting(std::size_t n, uint8_t from)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
    return v;
}

TEST(Firmware, MemoryWriteStoresBytesAndStatusIsOk)
{
    Rig r;
    const std::vector<uint8_t> code = counting(32, 0xC0);
    // As the upload sends it: within one LISTEN, the 6-byte header and the data
    // as two writes, each with EOI on its last byte.
    const std::vector<uint8_t> cmd = memory_write(0x0420, code);
    ASSERT_TRUE(r.host.listen(DEV, 15));
    ASSERT_TRUE(r.host.send({cmd.begin(), cmd.begin() + 6}, false));
    ASSERT_TRUE(r.host.send({cmd.begin() + 6, cmd.end()}, false));
    EXPECT_EQ(r.m.drive()->ram()[0x0420], 0x00) << "nothing before UNLISTEN";
    ASSERT_TRUE(r.host.unlisten());
    EXPECT_EQ(r.host.eoi_signalled(), 2);

    // The status read waits for the command to be done.
    const IecHost::Received st = r.host.status(DEV);
    EXPECT_EQ(st.bytes, OK);
    for (std::size_t i = 0; i < code.size(); ++i) EXPECT_EQ(r.m.drive()->ram()[0x0420 + i], code[i]) << i;
    EXPECT_EQ(r.m.drive()->ram()[0x0440], 0x00);
    ASSERT_EQ(st.eoi.size(), OK.size());
    for (std::size_t i = 0; i < st.eoi.size(); ++i)
        EXPECT_EQ(st.eoi[i], i + 1 == OK.size()) << "EOI only before the last byte, byte " << i;
    // A second TALK reads the status again.
    EXPECT_EQ(r.host.status(DEV).bytes, OK);
    EXPECT_TRUE(r.log.empty());
}

TEST(Firmware, IdentificationRoutineGivesTheModelsMessage)
{
    for (sim::DriveModel model : {sim::DriveModel::d1541, sim::DriveModel::d1571}) {
        Rig r(model);
        ASSERT_TRUE(r.host.command(DEV, memory_write(0x0300, {0xA9, 0x73, 0x4C, 0xC1, 0xE6})));
        EXPECT_EQ(r.host.status(DEV).bytes, OK);
        ASSERT_TRUE(r.host.command(DEV, memory_execute(0x0300)));
        const std::string st = r.host.status(DEV).bytes;
        const bool is_1571 = model == sim::DriveModel::d1571;
        EXPECT_EQ(st, is_1571 ? "73,CBM DOS V3.0 1571,00,00\r" : "73,CBM DOS V2.6 1541,00,00\r");
        ASSERT_GT(st.size(), 18u);
        EXPECT_EQ(st[18] == '7', is_1571);
        EXPECT_FALSE(r.m.drive()->cpu_running());
        EXPECT_GE(r.m.drive()->stats().rom_traps, 1u);
        EXPECT_EQ(r.host.status(DEV).bytes, OK) << "read once, the message is gone";
    }
}

TEST(Firmware, CommandsAndTheirStatus)
{
    struct Case {
        std::string command;
        std::string status;
    };
    const Case cases[] = {
        {"U0>M0", OK},
        {"I0", OK},
        {"I", OK},
        {"X", "31,SYNTAX ERROR,00,00\r"},
        {std::string(70, 'A'), "32,SYNTAX ERROR,00,00\r"},
    };
    for (const sim::Realism& realism : {sim::Realism{}, sim::Realism::ideal()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.command << (realism.rom_timing ? " (ROM timing)" : " (ideal)"));
            Rig r(realism);
            r.m.drive()->set_head_halftrack(10);
            ASSERT_TRUE(r.host.command(DEV, c.command));
            EXPECT_EQ(r.host.status(DEV).bytes, c.status);
            EXPECT_EQ(r.m.firmware()->commands().back(), c.command.substr(0, sim::Firmware::COMMAND_BUFFER));
            EXPECT_EQ(r.m.drive()->head_halftrack(), c.command[0] == 'I' ? 36 : 10);
            EXPECT_EQ(r.m.firmware()->mode_command_seen(), c.command == "U0>M0");
        }
    }
}

// "I0" works the drive: motor, head, a header read from the disk. It takes the
// time the mechanism needs and fails where no header of track 18 can be read.
TEST(Firmware, InitialiseReadsTheDirectoryTrack)
{
    struct Case {
        const char* name;
        bool disk;
        bool formatted;
        const char* status;
    } cases[] = {
        {"demo disk", true, true, "00, OK,00,00\r"},
        {"no disk", false, false, "21,READ ERROR,18,00\r"},
        {"track 18 unformatted", true, false, "21,READ ERROR,18,00\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<sim::DiskSurface> disk;
        if (c.disk) {
            disk = sim::make_demo_disk();
            if (!c.formatted) disk->track(36) = sim::unformatted_track();
        }
        Rig r(sim::DriveModel::d1541, DEV, sim::Realism{}, disk);
        r.m.drive()->set_head_halftrack(30);
        ASSERT_TRUE(r.host.command(DEV, "I0"));
        const uint64_t sent = r.m.now();
        r.m.advance(1000);
        EXPECT_TRUE(r.m.drive()->motor_on());
        EXPECT_TRUE(r.m.firmware()->busy());
        EXPECT_EQ(r.host.status(DEV).bytes, c.status);
        // Spin-up alone keeps a header from decoding for some 200 ms.
        EXPECT_GT(r.m.now() - sent, 200'000u);
        EXPECT_LT(r.m.now() - sent, 2'000'000u);
        EXPECT_EQ(r.m.drive()->head_halftrack(), 36);
        // The motor runs on a while after the job, then the DOS stops it.
        r.m.advance(1'500'000);
        EXPECT_FALSE(r.m.drive()->motor_on());
    }
}

TEST(Firmware, OnlyItsDeviceNumberAnswers)
{
    Rig r(sim::DriveModel::d1541, 9);
    EXPECT_EQ(r.m.firmware()->device(), 9);
    IecHost::Timing impatient;
    impatient.listener_wait = 20'000;
    r.host.set_timing(impatient);
    // The command bytes under ATN are acknowledged by every device, but then
    // nobody listens to the data.
    EXPECT_TRUE(r.host.listen(8, 15));
    EXPECT_FALSE(r.host.send({'I', '0'}, false));
    EXPECT_TRUE(r.host.unlisten());
    EXPECT_TRUE(r.m.firmware()->commands().empty());
    EXPECT_TRUE(r.host.talk(8, 15));
    EXPECT_TRUE(r.host.read().bytes.empty()) << "no talker on device 8";
    r.host.untalk();
    ASSERT_TRUE(r.host.command(9, "U0>M0"));
    EXPECT_EQ(r.m.firmware()->commands().size(), 1u);
}

// A PC that keeps the bus rules is understood; one that cuts the bit set-up or
// data-valid time below them loses bits to the ROM's polling loops, byte after
// byte. The ideal stand-in sees every edge.
TEST(Firmware, TalkerTimingBelowTheBusRulesGarblesBytes)
{
    struct Case {
        const char* name;
        uint64_t setup, valid;
        bool rom_timing;
        bool understood;
    } cases[] = {
        {"within the rules", 60, 30, true, true},
        {"shortest the rules allow", 20, 20, true, true},
        {"no bit set-up", 0, 30, true, false},
        {"bit set-up 10 us", 10, 30, true, false},
        {"no data-valid time", 60, 0, true, false},
        {"data valid 6 us", 60, 6, true, false},
        {"no set-up, ideal stand-in", 0, 0, false, true},
    };
    const std::vector<uint8_t> data = counting(32, 0x35);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Realism realism;
        realism.rom_timing = c.rom_timing;
        Rig r(realism);
        IecHost::Timing t;
        t.bit_setup = c.setup;
        t.bit_valid = c.valid;
        t.listener_wait = 20'000;
        r.host.set_timing(t);
        const bool sent = r.host.command(DEV, memory_write(0x0500, data));
        r.host.set_timing(IecHost::Timing{});
        r.host.status(DEV);  // waits for the command
        const bool stored = std::equal(data.begin(), data.end(), r.m.drive()->ram() + 0x0500);
        EXPECT_EQ(sent && stored, c.understood);
    }
}

// The device side keeps the published rules (µs): listener's frame
// acknowledge within 1000, EOI response 200-250; talker's non-EOI response
// within 200. With ROM timing it is not instant, and now and then a frame
// acknowledge waits for the controller interrupt.
TEST(Firmware, DeviceTimingKeepsTheBusRules)
{
    Rig r;
    const std::vector<uint8_t> data = counting(32, 0);
    for (int k = 0; k < 24; ++k)
        ASSERT_TRUE(r.host.command(DEV, memory_write(static_cast<uint16_t>(0x0300 + 32 * k), data)));
    EXPECT_EQ(r.host.status(DEV).bytes, OK);
    const IecHost::Measured& m = r.host.measured();
    ASSERT_GT(m.frame_ack.size(), 900u);
    EXPECT_LE(*std::max_element(m.frame_ack.begin(), m.frame_ack.end()), 1000u);
    EXPECT_GE(*std::min_element(m.frame_ack.begin(), m.frame_ack.end()), 5u);
    EXPECT_TRUE(std::any_of(m.frame_ack.begin(), m.frame_ack.end(), [](uint64_t us) { return us > 100; }))
        << "a frame acknowledge after a controller interrupt";
    ASSERT_FALSE(m.eoi_response.empty());
    for (uint64_t us : m.eoi_response) {
        EXPECT_GE(us, 200u);
        EXPECT_LE(us, 250u);
    }
    ASSERT_FALSE(m.talker_start.empty());
    EXPECT_LE(*std::max_element(m.talker_start.begin(), m.talker_start.end()), 200u);

    // A PC that gives the acknowledge only 40 µs fails on such a frame.
    IecHost::Timing hasty;
    hasty.ack_wait = 40;
    r.host.set_timing(hasty);
    bool all = true;
    for (int k = 0; k < 24 && all; ++k) all = r.host.command(DEV, memory_write(0x0300, data));
    EXPECT_FALSE(all);
}

// What the DOS leaves after a reset, and what an uploaded program starts from.
TEST(Firmware, UploadedProgramStartsFromTheDosState)
{
    Rig r;
    sim::Drive& d = *r.m.drive();
    d.poke(0x1C00, static_cast<uint8_t>(d.peek(0x1C00) | 0x04));  // motor on before M-E
    // $0300: JMP $0300
    ASSERT_TRUE(r.host.command(DEV, memory_write(0x0300, {0x4C, 0x00, 0x03})));
    ASSERT_TRUE(r.host.command(DEV, memory_execute(0x0300)));
    r.m.advance(1000);
    EXPECT_TRUE(d.cpu_running());
    EXPECT_FALSE(d.cpu().p & sim::Cpu6502::I) << "interrupts enabled";
    struct Reg {
        uint16_t addr;
        uint8_t mask, value;
    } regs[] = {
        {0x1802, 0xFF, 0x1A},                        // VIA1 DDRB: DATA, CLK, ATN acknowledge out
        {0x1800, 0x1A, 0x00},                        // lines released
        {0x180C, 0xFF, 0x01},                        // PCR: CA1 flags ATN
        {0x180E, 0xFF, 0x82},                        // IER: ATN
        {0x1C02, 0xFF, 0x6F},                        // VIA2 DDRB
        {0x1C03, 0xFF, 0x00},                        // port A input: read mode
        {0x1C0C, 0xFF, 0xEE},                        // PCR: read mode, byte-ready sets V
        {0x1C0B, 0xFF, 0x41},                        // ACR: timer 1 free-running, port A latched
        {0x1C06, 0xFF, 0x00},                        // timer 1 latch $3A00
        {0x1C07, 0xFF, 0x3A}, {0x1C0E, 0xFF, 0xC0},  // IER: timer 1
    };
    for (const Reg& g : regs) EXPECT_EQ(d.peek(g.addr) & g.mask, g.value) << std::hex << g.addr;
    EXPECT_FALSE(d.pulls_data());
    EXPECT_FALSE(d.pulls_clk());
    // While the program runs nobody listens: the hardware pulls DATA on ATN,
    // but no byte is acknowledged.
    IecHost::Timing impatient;
    impatient.listener_wait = 20'000;
    r.host.set_timing(impatient);
    EXPECT_FALSE(r.host.listen(DEV, 15));
}

// Uploaded code that leaves interrupts on meets the controller interrupt every
// 14.8 ms; the ROM's handler serves it and returns.
TEST(Firmware, InterruptsInUploadedCodeReturnToIt)
{
    Rig r;
    // $0300: INC $30; JMP $0300
    ASSERT_TRUE(r.host.command(DEV, memory_write(0x0300, {0xE6, 0x30, 0x4C, 0x00, 0x03})));
    ASSERT_TRUE(r.host.command(DEV, memory_execute(0x0300)));
    r.m.advance(1000);
    const uint64_t traps = r.m.drive()->stats().rom_traps;
    r.m.advance(100'000);
    EXPECT_TRUE(r.m.drive()->cpu_running());
    EXPECT_GE(r.m.drive()->stats().rom_traps - traps, 6u);
    const uint8_t count = r.m.drive()->ram()[0x30];
    r.m.advance(1000);
    EXPECT_NE(r.m.drive()->ram()[0x30], count) << "still counting";
}

TEST(Firmware, ResetStopsTheProgramAndTheStandInAnswersAgain)
{
    Rig r;
    ASSERT_TRUE(r.host.command(DEV, memory_write(0x0300, {0x4C, 0x00, 0x03})));
    ASSERT_TRUE(r.host.command(DEV, memory_execute(0x0300)));
    r.m.advance(1000);
    ASSERT_TRUE(r.m.drive()->cpu_running());

    r.host.assert_line(IecHost::RESET);
    r.host.wait(100'000);
    EXPECT_FALSE(r.m.drive()->cpu_running());
    EXPECT_FALSE(r.m.firmware()->answering());
    r.host.release_line(IecHost::RESET);
    r.host.wait(sim::Firmware::BOOT_US / 2);
    IecHost::Timing impatient;
    impatient.listener_wait = 20'000;
    r.host.set_timing(impatient);
    EXPECT_FALSE(r.host.listen(DEV, 15)) << "still starting up";
    r.host.set_timing(IecHost::Timing{});
    r.host.wait(sim::Firmware::BOOT_US);
    EXPECT_TRUE(r.m.firmware()->answering());
    EXPECT_EQ(r.host.status(DEV).bytes, sim::Firmware::identification_message(false)) << "power-on status";
    ASSERT_TRUE(r.host.command(DEV, "I0"));
    EXPECT_EQ(r.host.status(DEV).bytes, OK);
}

TEST(Firmware, HandBackResumesTheStandIn)
{
    Rig r;
    // LDA #18; STA $22; JMP $EB22, as the drive program's reset command does.
    ASSERT_TRUE(r.host.command(DEV, memory_write(0x0300, {0xA9, 0x12, 0x85, 0x22, 0x4C, 0x22, 0xEB})));
    ASSERT_TRUE(r.host.command(DEV, memory_execute(0x0300)));
    r.m.advance(1000);
    EXPECT_FALSE(r.m.drive()->cpu_running());
    EXPECT_EQ(r.m.drive()->ram()[0x22], 18);
    EXPECT_EQ(r.host.status(DEV).bytes, sim::Firmware::identification_message(false));
    EXPECT_TRUE(r.host.command(DEV, "U0>M0"));
}

// A ROM routine the stand-in does not model cannot be passed over: the run
// stops with the error.
TEST(Firmware, UnmodelledRomRoutineIsAnError)
{
    Rig r;
    ASSERT_TRUE(r.host.command(DEV, memory_write(0x0300, {0x4C, 0x00, 0xD0})));  // JMP $D000
    ASSERT_TRUE(r.host.command(DEV, memory_execute(0x0300)));
    try {
        r.m.advance(1000);
        FAIL() << "no error";
    } catch (const sim::ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("$D000"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(r.m.drive()->cpu_running());
}

TEST(Firmware, NoDriveNobodyPullsData)
{
    sim::MachineConfig c;
    c.drive_present = false;
    sim::SimMachine m(c);
    IecHost host(m, XE_MASKS);
    host.release_all();
    m.advance(sim::Firmware::BOOT_US);
    host.assert_line(IecHost::ATN);
    EXPECT_FALSE(host.wait_for(IecHost::DATA, true, 2000));
    EXPECT_FALSE(host.listen(DEV, 15));
}

}  // namespace
