// One PC parallel port: data, status and control registers at base+0..2 and, on
// an ECP port, the extended control register (ECR) at base+0x402.
//
// Register bits versus connector pins (1 = high):
//   control: bits 0-3 are nStrobe, nAutoFeed, nInit, nSelectIn; the port inverts
//            bits 0, 1 and 3 on the way out (pins = register XOR 0x0B). Bit 5 is
//            the data direction: 1 = the data lines are inputs.
//   status:  bits 3-7 are nError, Select, PaperOut, nAck, Busy; Busy (bit 7) is
//            inverted on the way in (register = pins XOR 0x80). Bits 0-2 have no
//            pin and read 1.
//   data:    reads the levels of the eight lines, whoever drives them.
// A port that is not ECP is a bidirectional (PS/2 style) port: the direction bit
// always works, and its ECR address decodes to nothing (reads 0xFF). On an ECP
// port the ECR mode field (bits 7-5) selects the mode; in mode 0 ("SPP") the
// direction bit has no effect and the data lines stay outputs. Modes 2-7 are not
// modelled beyond that: the data lines behave as in mode 1 ("Byte").
#pragma once

#include <cstdint>

namespace sim {

class ParallelPort {
public:
    static constexpr uint16_t ECR_OFFSET = 0x402;
    static constexpr uint8_t DIRECTION_IN = 0x20;

    ParallelPort(uint16_t base, bool ecp, int ecr_mode);

    uint16_t base() const { return base_; }
    bool ecp() const { return ecp_; }
    int ecr_mode() const { return ecr_ >> 5; }

    // Whether an I/O address belongs to this port (base..base+7, and
    // base+0x400..base+0x407 on an ECP port).
    bool decodes(uint16_t port) const
    {
        const unsigned offset = static_cast<uint16_t>(port - base_);
        return offset < 8 || (ecp_ && offset >= 0x400 && offset < 0x408);
    }

    // Data, status, control, and the ECR of an ECP port; the other registers in
    // the window (EPP, ECP FIFO and configuration) read 0xFF and ignore writes.
    bool models(uint16_t port) const
    {
        const unsigned offset = static_cast<uint16_t>(port - base_);
        return offset <= 2 || (ecp_ && offset == ECR_OFFSET);
    }

    // Register access. `data_pins` and `status_pins` are the levels outside the
    // port at this moment.
    uint8_t read(uint16_t port, uint8_t data_pins, uint8_t status_pins) const;
    void write(uint16_t port, uint8_t value);

    uint8_t control() const { return control_; }
    uint8_t control_pins() const { return static_cast<uint8_t>((control_ ^ 0x0B) & 0x0F); }
    uint8_t data_latch() const { return data_; }
    bool drives_data() const;

private:
    uint16_t base_;
    bool ecp_;
    uint8_t data_ = 0;
    uint8_t control_ = 0;
    uint8_t ecr_ = 0;  // mode and control bits 7-2; the FIFO flags are computed
};

}  // namespace sim
