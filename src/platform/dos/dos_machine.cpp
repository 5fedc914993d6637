#include "platform/dos/dos_machine.h"

#include <algorithm>

namespace platform::dos {
namespace {
// Conventional memory ends at 1 MiB; reads beyond it give 0.
constexpr uint32_t kConventionalEnd = 0x100000;
// BIOS data area: up to three parallel port bases (16-bit words), and the
// equipment byte whose bits 7-6 count them.
constexpr uint32_t kLptTable = 0x0408;
constexpr uint32_t kEquipmentHigh = 0x0411;
constexpr int kLptSlots = 3;
}  // namespace

DosMachine::DosMachine(DosSystem& system) : system_(system) { system_.enable_break_signal(); }

void DosMachine::dosmemget(uint32_t linear, std::size_t count, uint8_t* out)
{
    std::fill(out, out + count, uint8_t{0});
    if (linear >= kConventionalEnd) return;
    const std::size_t inside = std::min<std::size_t>(count, kConventionalEnd - linear);
    system_.dosmemget(linear, inside, out);
    if (kEquipmentHigh >= linear && kEquipmentHigh - linear < count) out[kEquipmentHigh - linear] = equipment_byte();
}

uint8_t DosMachine::equipment_byte()
{
    uint8_t equipment = 0;
    uint8_t table[2 * kLptSlots] = {};
    system_.dosmemget(kEquipmentHigh, 1, &equipment);
    system_.dosmemget(kLptTable, sizeof table, table);
    int listed = 0;
    while (listed < kLptSlots && (table[2 * listed] | table[2 * listed + 1]) != 0) ++listed;
    const int counted = equipment >> 6;
    if (counted <= listed) return equipment;
    return static_cast<uint8_t>((equipment & 0x3F) | listed << 6);
}

}  // namespace platform::dos
