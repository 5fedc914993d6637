// The parallel ports of a Linux PC: where their registers are and where the
// port list came from.
//
// The program finds its ports in the BIOS data area (count in 0x0411 bits 7-6,
// base addresses from 0x0408) and reaches the ECP extended control register
// (ECR) at base+0x402. On a mainboard port that is where the ECR is; a port on a
// PCI/PCIe card has its ECR in a second I/O region (the kernel calls it base_hi),
// or none at all. So each port here carries the real address of its ECR, and the
// backend routes the program's base+0x402 accesses there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::linux_hw {

// The BIOS table has room for three ports.
inline constexpr std::size_t MAX_PORTS = 3;

// Offset of the ECR from the base on a mainboard port.
inline constexpr uint16_t ECR_OFFSET = 0x402;

struct ParallelPort {
    uint16_t base = 0;  // data register; status at base+1, control at base+2
    uint16_t ecr = 0;   // the extended control register's real address; 0: none
    bool operator==(const ParallelPort&) const = default;
};

enum class PortSource { Option, Kernel, Bios, Ppdev, None };

struct PortTable {
    std::vector<ParallelPort> ports;  // at most MAX_PORTS, in the program's order
    PortSource source = PortSource::None;
};

// Parses the value of --lpt: up to three hexadecimal base addresses ("0x" is
// optional) separated by commas, each optionally followed by ":" and the base of
// the card's second I/O region, whose third byte is the ECR
// ("0x378,0xd010:0xd000"). An entry without it gets no ECR unless the kernel
// lists the port with one (see discover_ports). Returns false with a message in
// `error` on a malformed, out-of-range, misaligned or repeated address.
bool parse_lpt_option(std::string_view text, std::vector<ParallelPort>& ports, std::string& error);

// A base address can carry a parallel port: its three registers lie inside the
// I/O space, above the chipset's own ports (0x000-0x0FF), on a 4-byte boundary.
bool plausible_base(unsigned base);

// The kernel's parallel-port list: /proc/sys/dev/parport/parportN/base-addr
// ("base\tbase_hi", decimal), in N order. base_hi, when not 0, is the second
// I/O region, so the ECR is at base_hi+2. `root` is the file-system root ("/"
// normally, a fake tree in tests). Implausible entries are skipped.
std::vector<ParallelPort> kernel_ports(const std::string& root);

// N of a name "parportN"; nullopt for any other name.
std::optional<unsigned long> parport_number(std::string_view name);

// The entries named parportN in a directory (full paths), in N order.
std::vector<std::pair<unsigned long, std::string>> parport_entries(const std::string& dir);

// One entry of that list, parportN; base 0 when absent or implausible.
ParallelPort kernel_port(const std::string& root, unsigned long number);

// The BIOS data area through /dev/mem: count from 0x0411 bits 7-6, bases from
// 0x0408. Empty when /dev/mem cannot be read. Zero or implausible entries are
// skipped (a 0 would make the program drive the DMA controller's registers).
std::vector<ParallelPort> bios_ports(const std::string& root);

// The port table: the option's ports when given, else the kernel's list, else
// the BIOS data area, else none; at most MAX_PORTS. ECRs: an option entry
// without an explicit one takes it from the kernel's list of the same base;
// otherwise a port at a mainboard address (0x378, 0x278, 0x3BC) has its ECR at
// base+0x402 and any other port has none.
PortTable discover_ports(const std::vector<ParallelPort>& option, const std::string& root);

// The bytes the BIOS would hold for this table: 0x0408-0x040D the bases
// (little-endian words), 0x0411 the count in bits 7-6; every other byte 0.
uint8_t bios_data_byte(const std::vector<ParallelPort>& ports, uint32_t linear);

const char* port_source_name(PortSource source);

}  // namespace platform::linux_hw
