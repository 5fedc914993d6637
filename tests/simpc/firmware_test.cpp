// The firmware stand-in, driven over the simulated bus by a bit-banging test
// controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iec_host.h"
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
    explicit Rig(sim::DriveModel model = sim::DriveModel::d1541, int device = DEV)
        : m([&] {
              sim::MachineConfig c;
              c.model = model;
              c.device = device;
              c.disk = sim::make_demo_disk();
              return c;
          }()),
          host(m, XE_MASKS)
    {
        m.firmware()->set_log([this](const std::string& s) { log.push_back(s); });
        host.release_all();
        m.advance(sim::Firmware::BOOT_US);
    }
    sim::SimMachine m;
    IecHost host;
    std::vector<std::string> log;
};

TEST(Firmware, MemoryWriteStoresBytesAndStatusIsOk)
{
    Rig r;
    std::vector<uint8_t> code(32);
    for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(0xC0 + i);
    // As the upload sends it: within one LISTEN, the 6-byte header and the data
    // as two writes, each with EOI on its last byte.
    const std::vector<uint8_t> cmd = memory_write(0x0420, code);
    ASSERT_TRUE(r.host.listen(DEV, 15));
    ASSERT_TRUE(r.host.send({cmd.begin(), cmd.begin() + 6}, false));
    ASSERT_TRUE(r.host.send({cmd.begin() + 6, cmd.end()}, false));
    EXPECT_EQ(r.m.drive()->ram()[0x0420], 0x00) << "nothing before UNLISTEN";
    ASSERT_TRUE(r.host.unlisten());
    EXPECT_EQ(r.host.eoi_signalled(), 2);
    for (std::size_t i = 0; i < code.size(); ++i) EXPECT_EQ(r.m.drive()->ram()[0x0420 + i], code[i]) << i;
    EXPECT_EQ(r.m.drive()->ram()[0x0440], 0x00);

    const IecHost::Received st = r.host.status(DEV);
    EXPECT_EQ(st.bytes, OK);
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
    for (const Case& c : cases) {
        Rig r;
        r.m.drive()->set_head_halftrack(10);
        ASSERT_TRUE(r.host.command(DEV, c.command));
        EXPECT_EQ(r.host.status(DEV).bytes, c.status) << c.command;
        EXPECT_EQ(r.m.firmware()->commands().back(), c.command.substr(0, sim::Firmware::COMMAND_BUFFER));
        EXPECT_EQ(r.m.drive()->head_halftrack(), c.command[0] == 'I' ? 36 : 10) << c.command;
        EXPECT_EQ(r.m.firmware()->mode_command_seen(), c.command == "U0>M0");
    }
}

TEST(Firmware, OnlyItsDeviceNumberAnswers)
{
    Rig r(sim::DriveModel::d1541, 9);
    EXPECT_EQ(r.m.firmware()->device(), 9);
    // The command bytes under ATN are acknowledged by every device, but then
    // nobody listens to the data.
    EXPECT_TRUE(r.host.listen(8, 15));
    EXPECT_FALSE(r.host.send({'I', '0'}, false));
    EXPECT_TRUE(r.host.unlisten());
    EXPECT_TRUE(r.m.firmware()->commands().empty());
    EXPECT_TRUE(r.host.talk(8, 15));
    EXPECT_TRUE(r.host.read().bytes.empty()) << "no talker on device 8";
    r.host.untalk();
    ASSERT_TRUE(r.host.command(9, "I0"));
    EXPECT_EQ(r.m.firmware()->commands().size(), 1u);
}

TEST(Firmware, UploadedProgramStartsFromTheFirmwareState)
{
    Rig r;
    sim::Drive& d = *r.m.drive();
    d.poke(0x1C00, static_cast<uint8_t>(d.peek(0x1C00) | 0x04));  // motor on before M-E
    // $0300: JMP $0300
    ASSERT_TRUE(r.host.command(DEV, memory_write(0x0300, {0x4C, 0x00, 0x03})));
    ASSERT_TRUE(r.host.command(DEV, memory_execute(0x0300)));
    r.m.advance(1000);
    EXPECT_TRUE(d.cpu_running());
    EXPECT_EQ(d.peek(0x1802), 0x1A);
    EXPECT_EQ(d.peek(0x1800) & 0x1A, 0x00) << "lines released";
    EXPECT_EQ(d.peek(0x1C03), 0x00);
    EXPECT_EQ(d.peek(0x1C0C), 0xEE);
    EXPECT_FALSE(d.pulls_data());
    EXPECT_FALSE(d.pulls_clk());
    // While the program runs nobody listens: the hardware pulls DATA on ATN,
    // but no byte is acknowledged.
    EXPECT_FALSE(r.host.listen(DEV, 15));
}

TEST(Firmware, ResetStopsTheProgramAndTheStandInAnswersAgain)
{
    Rig r;
    ASSERT_TRUE(r.host.command(DEV, memory_write(0x0300, {0x4C, 0x00, 0x03})));
    ASSERT_TRUE(r.host.command(DEV, memory_execute(0x0300)));
    ASSERT_TRUE(r.m.drive()->cpu_running());

    r.host.assert_line(IecHost::RESET);
    r.host.wait(100'000);
    EXPECT_FALSE(r.m.drive()->cpu_running());
    EXPECT_FALSE(r.m.firmware()->answering());
    r.host.release_line(IecHost::RESET);
    r.host.wait(sim::Firmware::BOOT_US / 2);
    EXPECT_FALSE(r.host.listen(DEV, 15)) << "still starting up";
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
    r.m.advance(100);
    EXPECT_FALSE(r.m.drive()->cpu_running());
    EXPECT_EQ(r.m.drive()->ram()[0x22], 18);
    EXPECT_EQ(r.host.status(DEV).bytes, sim::Firmware::identification_message(false));

    // Any other ROM address is reported and parks the CPU too.
    ASSERT_TRUE(r.host.command(DEV, memory_write(0x0300, {0x4C, 0x00, 0xD0})));
    ASSERT_TRUE(r.host.command(DEV, memory_execute(0x0300)));
    r.m.advance(100);
    EXPECT_FALSE(r.m.drive()->cpu_running());
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("$D000"), std::string::npos);
    EXPECT_TRUE(r.host.command(DEV, "I0"));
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
