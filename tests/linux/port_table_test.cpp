/*
 * Checks how the list of parallel ports is found: from the --lpt option if given, else from the
 * kernel's parport entries, else from the BIOS data area. parse_lpt_option() turns the option's
 * text into ports; discover_ports() picks the source, fills in ECR addresses and keeps at most
 * three ports; bios_data_byte() turns such a list back into BIOS bytes. The kernel and BIOS
 * sources are files that each test writes into a FakeRoot.
 */
#include "platform/linux/port_table.h"

#include "fakes.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::linux_hw;
using fakes::FakeRoot;

// Digits are hexadecimal with or without the prefix. The part after a colon is the second region,
// whose base plus 2 is the ECR: 0xd010:0xd000 gives 0xD002. Without it the ECR stays 0.
TEST(LptOption, ParsesAddressesAndRejectsBadOnes)
{
    struct Case {
        const char* text;
        std::vector<ParallelPort> ports;  // empty: an error
        const char* error_part;
    };
    const Case kCases[] = {
        {"0x378", {{0x378, 0}}, ""},
        {"378,0X278", {{0x378, 0}, {0x278, 0}}, ""},
        {"0x378,0xd010:0xd000,0xe000", {{0x378, 0}, {0xD010, 0xD002}, {0xE000, 0}}, ""},
        {"0xFFFC", {{0xFFFC, 0}}, ""},
        {"", {}, "is not a port address"},
        {"0x378,", {}, "'' is not a port address"},
        {"0x", {}, "is not a port address"},
        {"lpt1", {}, "'lpt1' is not a port address"},
        {"0x378x", {}, "is not a port address"},
        {"0x10000", {}, "is not a port address"},
        {"-0x378", {}, "is not a port address"},
        {"0x80", {}, "0x80 cannot be a parallel port base"},
        {"0x379", {}, "0x379 cannot be a parallel port base"},
        {"0x378,0x378", {}, "0x378 is given twice"},
        {"0x378,0x278,0x3bc,0xd010", {}, "at most 3 ports"},
        {"0xd010:", {}, "no valid second region"},
        {"0xd010:0xd010", {}, "cannot be the second I/O region"},
        {"0xd010:0x3", {}, "cannot be the second I/O region"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // A port present beforehand shows that a successful parse replaces the list instead of
        // adding to it.
        std::vector<ParallelPort> ports{{0x1234, 0}};
        std::string error;
        const bool ok = parse_lpt_option(c.text, ports, error);
        EXPECT_EQ(ok, !c.ports.empty());
        if (ok) {
            EXPECT_EQ(ports, c.ports);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
            EXPECT_EQ(error.rfind("--lpt: ", 0), 0u) << error;
        }
    }
}

// The entries are created out of order, and 10 sorts before 2 as text, so the result proves
// ordering by number. kernel_ports() returns all four; discover_ports() keeps the first three.
TEST(PortTable, KernelListInPortOrderWithSecondRegionAsEcr)
{
    FakeRoot root;
    root.kernel_port(10, 0xE800, 0);      // a fourth port: dropped from the table
    root.kernel_port(2, 0xE000, 0);       // PCI card without an ECR
    root.kernel_port(0, 0x378, 0x778);    // mainboard
    root.kernel_port(1, 0xD010, 0xD000);  // PCI card, second region elsewhere
    root.write("proc/sys/dev/parport/default/timeslice", "200\n");
    // The address is a plausible one (888 is 0x378), so it must be the name, with no number after
    // parport, that rules this entry out.
    root.write("proc/sys/dev/parport/parportX/base-addr", "888\t0\n");

    EXPECT_EQ(kernel_ports(root.path()),
              (std::vector<ParallelPort>{{0x378, 0x77A}, {0xD010, 0xD002}, {0xE000, 0}, {0xE800, 0}}));
    const PortTable table = discover_ports({}, root.path());
    EXPECT_EQ(table.source, PortSource::Kernel);
    EXPECT_EQ(table.ports, (std::vector<ParallelPort>{{0x378, 0x77A}, {0xD010, 0xD002}, {0xE000, 0}}));
}

// A bad base drops the whole entry: 0, the misaligned 0x3BD, 0x12345 beyond 16 bits, or text that
// is no number. A bad second region costs only the ECR.
TEST(PortTable, KernelEntriesThatCannotBePortsAreSkipped)
{
    FakeRoot root;
    root.kernel_port(0, 0, 0);
    root.kernel_port(1, 0x3BD, 0);
    root.kernel_port(2, 0x12345, 0);
    root.write("proc/sys/dev/parport/parport3/base-addr", "garbage\n");
    root.kernel_port(4, 0x278, 0x12345);  // implausible second region: no ECR
    EXPECT_EQ(kernel_ports(root.path()), (std::vector<ParallelPort>{{0x278, 0}}));
}

// The option's order is kept and the fourth port dropped. 0xD010 takes its ECR from the kernel
// entry (0xD000 + 2), 0x278 from the mainboard layout (0x278 + 0x402 = 0x67A), and 0xE000, known
// to neither, stays at 0. The BIOS port 0x3BC must not be added.
TEST(PortTable, OptionComesFirstAndTakesEcrFromKernelOrMainboardLayout)
{
    FakeRoot root;
    root.kernel_port(0, 0xD010, 0xD000);
    root.bios({0x3BC}, 1);
    const std::vector<ParallelPort> option{{0xE000, 0}, {0xD010, 0}, {0x278, 0}, {0xC000, 0xC102}};
    const PortTable table = discover_ports(option, root.path());
    EXPECT_EQ(table.source, PortSource::Option);
    EXPECT_EQ(table.ports, (std::vector<ParallelPort>{{0xE000, 0}, {0xD010, 0xD002}, {0x278, 0x67A}}));
}

TEST(PortTable, BiosDataAreaWhenTheKernelListsNothing)
{
    struct Case {
        std::vector<uint16_t> bases;
        unsigned count;
        std::vector<ParallelPort> ports;
    };
    // In the third row the zero entry is skipped without ending the table, so 0x3BC is still
    // found. 0xD010 is not a mainboard address, so no ECR is assumed for it.
    const Case kCases[] = {
        {{0x378, 0x278}, 2, {{0x378, 0x77A}, {0x278, 0x67A}}},
        {{0x378, 0x278}, 1, {{0x378, 0x77A}}},  // the count rules, not the table
        {{0x378, 0x0000, 0x3BC}, 3, {{0x378, 0x77A}, {0x3BC, 0x7BE}}},
        {{0xD010}, 1, {{0xD010, 0}}},
        {{}, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.count);
        FakeRoot root;
        // The parport directory exists but names no port, which must fall through to the BIOS
        // data.
        root.write("proc/sys/dev/parport/default/timeslice", "200\n");
        root.bios(c.bases, c.count);
        const PortTable table = discover_ports({}, root.path());
        EXPECT_EQ(table.ports, c.ports);
        EXPECT_EQ(table.source, c.ports.empty() ? PortSource::None : PortSource::Bios);
    }
}

TEST(PortTable, NoSourceGivesNoPorts)
{
    FakeRoot root;
    const PortTable table = discover_ports({}, root.path());
    EXPECT_TRUE(table.ports.empty());
    EXPECT_EQ(table.source, PortSource::None);
}

TEST(PortTable, BiosBytesSynthesisedFromTable)
{
    const std::vector<ParallelPort> three{{0x378, 0}, {0xD010, 0}, {0x3BC, 0}};
    // Three bases low byte first, three zero bytes, then the count in the top bits: 3 << 6 = 0xC0.
    const uint8_t expected[] = {0x78, 0x03, 0x10, 0xD0, 0xBC, 0x03, 0, 0, 0, 0xC0};  // 0x408-0x411
    for (uint32_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(bios_data_byte(three, 0x408 + i), expected[i]) << i;

    const std::vector<ParallelPort> one{{0x278, 0}};
    EXPECT_EQ(bios_data_byte(one, 0x411), 0x40);
    EXPECT_EQ(bios_data_byte(one, 0x408), 0x78);
    EXPECT_EQ(bios_data_byte(one, 0x409), 0x02);
    EXPECT_EQ(bios_data_byte(one, 0x40A), 0);
    EXPECT_EQ(bios_data_byte({}, 0x411), 0);
    EXPECT_EQ(bios_data_byte(three, 0x407), 0);
    // Equal to 0x411 in its low 20 bits: addresses must not wrap at 1 MB.
    EXPECT_EQ(bios_data_byte(three, 0x100411), 0);
}

}  // namespace
