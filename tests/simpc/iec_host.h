// A small IEC bus controller for the tests, bit-banging the bus through the
// simulated machine's ports with one cable type's line masks, the way the PC
// program drives them: assert = set the line's output bit in the image and write
// image XOR OUTMASK to the control register; a line is asserted when (status XOR
// INMASK) AND its input bit is 0. Every wait is bounded, in virtual time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace simpc_test {

struct Masks {
    const char* name;
    uint8_t atn_out, clk_out, data_out, reset_out, outmask;
    uint8_t atn_in, clk_in, data_in, reset_in, inmask;
};

inline constexpr Masks XE_MASKS{"xe", 0x01, 0x02, 0x08, 0x04, 0x04, 0x10, 0x20, 0x80, 0x40, 0x80};
inline constexpr Masks XA_MASKS{"xa", 0x01, 0x02, 0x04, 0x08, 0x0B, 0x10, 0x20, 0x40, 0x80, 0x80};
inline constexpr Masks XM_MASKS{"xm", 0x01, 0x02, 0x04, 0x08, 0x04, 0x10, 0x20, 0x40, 0x80, 0x80};

class IecHost {
public:
    enum Line { ATN, CLK, DATA, RESET };

    // The controller's own timing as talker, µs. The defaults keep the bus rules
    // with room (bit set-up 60, data valid 30); a PC that cuts them breaks them.
    struct Timing {
        uint64_t bit_setup = 60;   // CLK pulled, DATA set, before the bit is valid
        uint64_t bit_valid = 30;   // CLK released
        uint64_t ack_wait = 1000;  // for the frame acknowledge (the bus allows the listener 1000)
        // For the listener's ready-for-data: a listener may hold off as long as
        // it likes (a drive finishing a command, "I0" reading the disk).
        uint64_t listener_wait = 3'000'000;
    };
    // What the device did, µs, from the PC's side.
    struct Measured {
        std::vector<uint64_t> frame_ack;       // CLK pulled after bit 7 -> listener pulls DATA
        std::vector<uint64_t> ready_for_data;  // CLK released (ready to send) -> listener releases DATA
        std::vector<uint64_t> eoi_response;  // listener's ready-for-data -> its EOI acknowledge (we hold CLK released)
        std::vector<uint64_t> talker_start;  // our ready-for-data -> talker pulls CLK (non-EOI)
    };

    IecHost(sim::SimMachine& m, const Masks& masks, int port_index = 0)
        : m_(m), k_(masks), base_(sim::STANDARD_PORT_BASES[static_cast<std::size_t>(port_index)])
    {
    }

    uint8_t out(Line l) const
    {
        const uint8_t v[] = {k_.atn_out, k_.clk_out, k_.data_out, k_.reset_out};
        return v[l];
    }
    uint8_t in(Line l) const
    {
        const uint8_t v[] = {k_.atn_in, k_.clk_in, k_.data_in, k_.reset_in};
        return v[l];
    }

    void write_image() { m_.outportb(static_cast<uint16_t>(base_ + 2), static_cast<uint8_t>(image_ ^ k_.outmask)); }
    void set(uint8_t assert_bits, uint8_t release_bits)
    {
        image_ = static_cast<uint8_t>((image_ | assert_bits) & ~release_bits);
        write_image();
    }
    void assert_line(Line l) { set(out(l), 0); }
    void release_line(Line l) { set(0, out(l)); }
    void release_all() { set(0, out(ATN) | out(CLK) | out(DATA) | out(RESET)); }
    bool asserted(Line l) { return ((m_.inportb(static_cast<uint16_t>(base_ + 1)) ^ k_.inmask) & in(l)) == 0; }

    void wait(uint64_t us) { m_.advance(us); }
    // Polls the line every µs until it has the wanted state; false after timeout_us.
    bool wait_for(Line l, bool want_asserted, uint64_t timeout_us)
    {
        for (uint64_t i = 0; i < timeout_us; ++i)
            if (asserted(l) == want_asserted) return true;
        return false;
    }
    // The same, adding the time it took to `log`.
    bool timed_wait(Line l, bool want_asserted, uint64_t timeout_us, std::vector<uint64_t>& log)
    {
        const uint64_t from = m_.now();
        const bool ok = wait_for(l, want_asserted, timeout_us);
        if (ok) log.push_back(m_.now() - from);
        return ok;
    }

    void set_timing(const Timing& t) { timing_ = t; }
    const Measured& measured() const { return measured_; }

    // The probe the detection makes on one port: nothing pulled with the lines
    // released, then DATA answers ATN.
    bool probe()
    {
        release_all();
        wait(100'000);
        if (asserted(RESET) || asserted(DATA)) return false;
        assert_line(ATN);
        assert_line(CLK);
        const bool answered = wait_for(DATA, true, 150);
        set(0, out(ATN) | out(CLK));
        return answered;
    }

    void reset_pulse()
    {
        release_all();
        assert_line(RESET);
        wait(100'000);
        release_line(RESET);
        wait(2'000'000);
    }

    // Sends bytes as talker; under ATN as commands, else as data with EOI before
    // the last byte. `talk` makes the turnaround at the end; then `settle_us` pass.
    bool send(const std::vector<uint8_t>& bytes, bool atn, bool talk = false, uint64_t settle_us = 100)
    {
        if (atn) assert_line(ATN);
        assert_line(CLK);
        release_line(DATA);
        if (!wait_for(DATA, true, 1000)) {
            set(0, out(CLK) | out(ATN));
            return false;
        }
        bool ok = true;
        for (std::size_t i = 0; i < bytes.size() && ok; ++i) {
            wait(100);
            release_line(CLK);
            ok = timed_wait(DATA, false, timing_.listener_wait, measured_.ready_for_data);
            if (ok && !atn && i + 1 == bytes.size()) {
                ++eoi_signalled_;
                ok = timed_wait(DATA, true, 1000, measured_.eoi_response) && wait_for(DATA, false, 1000);
            }
            if (!ok) break;
            for (int bit = 0; bit < 8; ++bit) {
                assert_line(CLK);
                if ((bytes[i] >> bit) & 1)
                    release_line(DATA);
                else
                    assert_line(DATA);
                wait(timing_.bit_setup);
                release_line(CLK);
                wait(timing_.bit_valid);
            }
            assert_line(CLK);
            release_line(DATA);
            ok = timed_wait(DATA, true, timing_.ack_wait, measured_.frame_ack);
        }
        if (talk) {
            assert_line(DATA);
            release_line(ATN);
            wait(40);
            release_line(CLK);
        } else {
            release_line(ATN);
        }
        wait(settle_us);
        return ok;
    }

    bool listen(int dev, int sa)
    {
        return send({static_cast<uint8_t>(0x20 | dev), static_cast<uint8_t>(0x60 | sa)}, true);
    }
    bool talk(int dev, int sa)
    {
        return send({static_cast<uint8_t>(0x40 | dev), static_cast<uint8_t>(0x60 | sa)}, true, true);
    }
    bool unlisten() { return send({0x3F}, true); }
    bool untalk() { return send({0x5F}, true); }

    struct Received {
        std::string bytes;
        std::vector<bool> eoi;  // per byte: the talker signalled EOI before it
    };
    // Receives as listener after a TALK until EOI, `max` bytes, or a timeout.
    Received read(std::size_t max = 256)
    {
        Received r;
        while (r.bytes.size() < max) {
            if (!wait_for(CLK, false, 10'000)) break;
            release_line(DATA);
            bool eoi = false;
            if (!timed_wait(CLK, true, 400, measured_.talker_start)) {
                eoi = true;
                assert_line(DATA);
                wait(80);
                release_line(DATA);
                if (!wait_for(CLK, true, 1000)) break;
            }
            uint8_t byte = 0;
            bool ok = true;
            for (int bit = 0; bit < 8 && ok; ++bit) {
                ok = wait_for(CLK, false, 1000);
                if (ok) byte = static_cast<uint8_t>((byte >> 1) | (asserted(DATA) ? 0 : 0x80));
                ok = ok && wait_for(CLK, true, 1000);
            }
            if (!ok) break;
            assert_line(DATA);  // frame acknowledge, held as a listener must
            wait(60);
            r.bytes.push_back(static_cast<char>(byte));
            r.eoi.push_back(eoi);
            if (eoi) break;
        }
        return r;
    }

    // LISTEN dev/15, the command in one data write, UNLISTEN.
    bool command(int dev, const std::vector<uint8_t>& bytes)
    {
        const bool ok = listen(dev, 15) && send(bytes, false);
        return unlisten() && ok;
    }
    bool command(int dev, const std::string& text)
    {
        return command(dev, std::vector<uint8_t>(text.begin(), text.end()));
    }

    Received status(int dev)
    {
        if (!talk(dev, 15)) return {};
        Received r = read();
        untalk();
        return r;
    }

    int eoi_signalled() const { return eoi_signalled_; }

private:
    sim::SimMachine& m_;
    Masks k_;
    uint16_t base_;
    uint8_t image_ = 0xC0;
    int eoi_signalled_ = 0;
    Timing timing_;
    Measured measured_;
};

}  // namespace simpc_test
