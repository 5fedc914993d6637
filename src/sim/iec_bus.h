// The IEC serial bus between the PC (through its cable) and the drive: four
// open-collector lines, each low while anyone pulls it.
#pragma once

#include "sim/drive.h"

namespace sim {

// One side's pulls on the bus, or the resulting levels; true = asserted (low).
struct IecLines {
    bool atn = false;
    bool clk = false;
    bool data = false;
    bool reset = false;

    // The four lines as bits 0-3 (ATN, CLK, DATA, RESET): the wired-AND of two
    // sides is the OR of their bits.
    static constexpr unsigned ATN = 1, CLK = 2, DATA = 4, RESET = 8;
    constexpr unsigned bits() const
    {
        return (atn ? ATN : 0) | (clk ? CLK : 0) | (data ? DATA : 0) | (reset ? RESET : 0);
    }
    static constexpr IecLines from_bits(unsigned b)
    {
        return {.atn = (b & ATN) != 0, .clk = (b & CLK) != 0, .data = (b & DATA) != 0, .reset = (b & RESET) != 0};
    }

    friend bool operator==(const IecLines&, const IecLines&) = default;
};

// Wired-AND of the PC's pulls and the drive's. Only the PC drives ATN and RESET;
// the drive pulls CLK and DATA through VIA1 (and DATA also through the ATN
// acknowledge logic, which Drive::pulls_data includes).
class IecBus {
public:
    explicit IecBus(Drive* drive) : drive_(drive) {}

    void set_pc(IecLines pulls) { pc_ = pulls; }
    // The drive is gone from the bus (dead): it pulls nothing and sees nothing.
    void disconnect() { drive_ = nullptr; }
    IecLines pc() const { return pc_; }
    IecLines drive_pulls() const
    {
        if (!drive_) return {};
        return {.atn = false, .clk = drive_->pulls_clk(), .data = drive_->pulls_data(), .reset = false};
    }
    IecLines levels() const { return IecLines::from_bits(pc_.bits() | drive_pulls().bits()); }

    // Hands the PC's side to the drive's VIA1 inputs. NB: the drive adds its own
    // pulls when it reads its port, so passing only the PC's keeps the levels it
    // sees exact while its own outputs change between two PC accesses.
    void sync_drive() const;

private:
    Drive* drive_;  // nullptr: no drive on the bus
    IecLines pc_{};
};

}  // namespace sim
