/*
 * Works out which parallel ports exist and where each one's ECR lies, and shows the result as the
 * BIOS would. discover_ports uses the first source that yields a port: the option's entries, the
 * kernel's list under /proc, then the BIOS data area. Even for option entries it consults the
 * kernel's list to fill in a missing ECR. Throughout, a base or ECR of 0 means none, and the
 * readers drop or reject bases that fail plausible_base. bios_data_byte later turns the table back
 * into BIOS bytes.
 */
#include "platform/linux/port_table.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

namespace platform::linux_hw {
namespace {

std::string hex(unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

bool parse_hex(std::string_view s, unsigned& value)
{
    // A bare "0x" keeps its prefix; the conversion then stops at the "x" and the end check below
    // rejects it.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    // Requiring the conversion to reach the end of the text rejects trailing characters, as in
    // "378h".
    return ec == std::errc() && end == s.data() + s.size() && value <= 0xFFFF;
}

bool mainboard_base(unsigned base) { return base == 0x378 || base == 0x278 || base == 0x3BC; }

// For 0x378 this gives 0x77a; for a card's base such as 0xd010 it gives 0.
uint16_t default_ecr(unsigned base) { return mainboard_base(base) ? static_cast<uint16_t>(base + ECR_OFFSET) : 0; }

bool same_base(const std::vector<ParallelPort>& ports, unsigned base)
{
    return std::any_of(ports.begin(), ports.end(), [base](const ParallelPort& p) { return p.base == base; });
}

const char* kUsage = " (hexadecimal base addresses, e.g. --lpt=0x378 or --lpt=0x378,0xd010:0xd000)";

}  // namespace

bool plausible_base(unsigned base) { return base >= 0x100 && base <= 0xFFFC && base % 4 == 0; }

bool parse_lpt_option(std::string_view text, std::vector<ParallelPort>& ports, std::string& error)
{
    // After a failure the list may still hold the entries parsed before the bad one, so callers
    // should use it only on true.
    ports.clear();
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = text.find(',', pos);
        // Without a further comma the length is npos, which takes the rest of the text. Empty text
        // or a trailing comma yields an empty item, which parse_hex refuses.
        const std::string_view item = text.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
        const std::size_t colon = item.find(':');
        const std::string_view base_text = item.substr(0, colon);
        unsigned base = 0;
        if (!parse_hex(base_text, base)) {
            error = "--lpt: '" + std::string(item) + "' is not a port address" + kUsage;
            return false;
        }
        if (!plausible_base(base)) {
            error = "--lpt: " + hex(base) + " cannot be a parallel port base (0x100 to 0xfffc, a multiple of 4)";
            return false;
        }
        ParallelPort port{static_cast<uint16_t>(base), 0};
        if (colon != std::string_view::npos) {
            unsigned region = 0;
            if (!parse_hex(item.substr(colon + 1), region)) {
                error = "--lpt: '" + std::string(item) + "' has no valid second region after ':'" + kUsage;
                return false;
            }
            if (!plausible_base(region) || region == base) {
                error = "--lpt: " + hex(region) + " cannot be the second I/O region of the port at " + hex(base);
                return false;
            }
            // The ECR is the third byte of the region: 0xd000 gives 0xd002.
            port.ecr = static_cast<uint16_t>(region + 2);
        }
        if (same_base(ports, base)) {
            error = "--lpt: " + hex(base) + " is given twice";
            return false;
        }
        if (ports.size() == MAX_PORTS) {
            error = "--lpt: at most 3 ports";
            return false;
        }
        ports.push_back(port);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return true;
}

ParallelPort kernel_port(const std::string& root, unsigned long number)
{
    std::ifstream in(std::filesystem::path(root) / "proc/sys/dev/parport" / ("parport" + std::to_string(number)) /
                     "base-addr");
    unsigned long base = 0, base_hi = 0;
    // The range is checked on the unsigned long before any narrowing, so a huge number cannot wrap
    // into a plausible base.
    if (!(in >> base) || base > 0xFFFF || !plausible_base(static_cast<unsigned>(base))) return {};
    // A missing second number counts as 0, which is not plausible and so leaves the port without
    // an ECR.
    if (!(in >> base_hi)) base_hi = 0;
    ParallelPort port{static_cast<uint16_t>(base), 0};
    // For the line "888 1912" the base is 0x378 and the second region 0x778, so the ECR becomes
    // 0x77a, the same address default_ecr gives.
    if (base_hi != base && base_hi <= 0xFFFF && plausible_base(static_cast<unsigned>(base_hi)))
        port.ecr = static_cast<uint16_t>(base_hi + 2);
    return port;
}

std::optional<unsigned long> parport_number(std::string_view name)
{
    // rfind with position 0 tests for a prefix only. The bare name of 7 characters has no number
    // and is refused, as is anything after the digits.
    if (name.rfind("parport", 0) != 0 || name.size() == 7) return std::nullopt;
    unsigned long n = 0;
    const auto [end, ec] = std::from_chars(name.data() + 7, name.data() + name.size(), n);
    if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return n;
}

std::vector<std::pair<unsigned long, std::string>> parport_entries(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<unsigned long, std::string>> found;
    std::error_code ec;
    // The error_code forms keep a missing directory from throwing: the result is then empty, and
    // an error midway keeps the entries found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (const auto n = parport_number(it->path().filename().string())) found.emplace_back(*n, it->path().string());
    // Pairs compare by number first, so parport2 comes before parport10, which sorting by name
    // would reverse. The directory itself promises no order.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<ParallelPort> kernel_ports(const std::string& root)
{
    std::vector<ParallelPort> ports;
    for (const auto& [n, path] : parport_entries((std::filesystem::path(root) / "proc/sys/dev/parport").string())) {
        const ParallelPort port = kernel_port(root, n);
        // When two entries share a base, the lower-numbered one is kept.
        if (port.base != 0 && !same_base(ports, port.base)) ports.push_back(port);
    }
    return ports;
}

std::vector<ParallelPort> bios_ports(const std::string& root)
{
    std::ifstream mem(std::filesystem::path(root) / "dev/mem", std::ios::binary);
    uint8_t area[10] = {};  // 0x0408-0x0411
    if (!mem || !mem.seekg(0x408) || !mem.read(reinterpret_cast<char*>(area), sizeof area)) return {};
    // area[9] is the byte at 0x411; a value of 0x80 there means two ports.
    const unsigned count = area[9] >> 6;
    std::vector<ParallelPort> ports;
    for (unsigned i = 0; i < count && i < MAX_PORTS; ++i) {
        const unsigned base = area[2 * i] | (area[2 * i + 1] << 8);
        // A skipped slot leaves no gap: the ports after it move up in the list.
        if (!plausible_base(base) || same_base(ports, base)) continue;
        ports.push_back({static_cast<uint16_t>(base), default_ecr(base)});
    }
    return ports;
}

PortTable discover_ports(const std::vector<ParallelPort>& option, const std::string& root)
{
    PortTable table;
    if (!option.empty()) {
        const std::vector<ParallelPort> kernel = kernel_ports(root);
        for (ParallelPort port : option) {
            // An ECR given explicitly wins. A port that the kernel lists without one stays without
            // one, even at 0x378; default_ecr applies only to ports the kernel does not list.
            if (port.ecr == 0) {
                const auto known = std::find_if(kernel.begin(), kernel.end(),
                                                [&](const ParallelPort& k) { return k.base == port.base; });
                port.ecr = known != kernel.end() ? known->ecr : default_ecr(port.base);
            }
            table.ports.push_back(port);
        }
        table.source = PortSource::Option;
    } else if (auto kernel = kernel_ports(root); !kernel.empty()) {
        table.ports = std::move(kernel);
        table.source = PortSource::Kernel;
    } else if (auto bios = bios_ports(root); !bios.empty()) {
        table.ports = std::move(bios);
        table.source = PortSource::Bios;
    }
    // The kernel's list has no limit of its own, so the surplus is dropped here.
    if (table.ports.size() > MAX_PORTS) table.ports.resize(MAX_PORTS);
    return table;
}

uint8_t bios_data_byte(const std::vector<ParallelPort>& ports, uint32_t linear)
{
    // The cap keeps the count within its two bits: 3 gives 0xC0, while 4 would shift out of the
    // byte and read as 0.
    const std::size_t count = std::min(ports.size(), MAX_PORTS);
    if (linear == 0x411) return static_cast<uint8_t>(count << 6);
    if (linear >= 0x408 && linear < 0x408 + 2 * MAX_PORTS) {
        const std::size_t i = (linear - 0x408) / 2;
        if (i >= count) return 0;
        // Even addresses give the low byte and odd ones the high byte. With 0x378 as the first
        // port, 0x408 reads 0x78 and 0x409 reads 0x03.
        return static_cast<uint8_t>((linear & 1) ? ports[i].base >> 8 : ports[i].base);
    }
    return 0;
}

const char* port_source_name(PortSource source)
{
    switch (source) {
    case PortSource::Option:
        return "--lpt";
    case PortSource::Kernel:
        return "the kernel's parallel-port list";
    case PortSource::Bios:
        return "the BIOS data area";
    case PortSource::Ppdev:
        return "the kernel's ppdev devices";
    case PortSource::None:
        break;
    }
    return "none";
}

}  // namespace platform::linux_hw
