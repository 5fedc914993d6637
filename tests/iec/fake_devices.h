// Scripted far ends for the fake PC: a device that only answers ATN, an IEC
// listener/talker, a drive program's byte exchange and a track stream.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fake_machine.h"

namespace fake {

// Answers ATN by pulling DATA, as every device does; nothing more.
class AtnResponder : public Device {
public:
    void tick(uint64_t, const Lines& pc) override { data_ = pc.atn && !pc.reset; }
    Lines pulls() const override { return {false, false, data_, false}; }

private:
    bool data_ = false;
};

// Line-level IEC device: listener for commands and data, talker of `talk_text`
// when addressed with TALK. Records every byte it received.
class IecDevice : public Device {
public:
    struct Byte {
        uint8_t value;
        bool atn;
        bool eoi;
    };
    int address = 8;
    std::string talk_text;
    bool frame_ack = true;       // false: never acknowledges a byte
    bool ready_for_data = true;  // false: never releases DATA as a listener
    std::vector<Byte> received;
    // When the device took a bit from the PC, or saw the PC's frame acknowledge.
    std::vector<uint64_t> sample_times;

    void tick(uint64_t now, const Lines& pc) override
    {
        if (pc.reset) {
            state_ = S::Idle;
            under_atn_ = listening_ = talking_ = false;
            pull_data_ = pull_clk_ = false;
            return;
        }
        if (pc.atn && !under_atn_) {
            under_atn_ = true;
            pull_data_ = true;
            pull_clk_ = false;
            state_ = S::WaitClkAssert;
        } else if (!pc.atn && under_atn_) {
            under_atn_ = false;
            if (talking_) {
                state_ = S::TalkTurn;
            } else if (!listening_) {
                pull_data_ = false;
                state_ = S::Idle;
            }
        }

        switch (state_) {
        case S::Idle:
            break;
        case S::WaitClkAssert:
            if (pc.clk) state_ = S::WaitClkRelease;
            break;
        case S::WaitClkRelease:
            if (!pc.clk && ready_for_data) {
                pull_data_ = false;
                t_ = now;
                eoi_ = false;
                state_ = S::WaitBitsOrEoi;
            }
            break;
        case S::WaitBitsOrEoi:
            if (pc.clk) {
                bit_ = 0;
                byte_ = 0;
                state_ = S::BitWaitRelease;
            } else if (!eoi_ && now - t_ > 200) {
                pull_data_ = true;  // acknowledge EOI
                t_ = now;
                state_ = S::EoiAck;
            }
            break;
        case S::EoiAck:
            if (now - t_ >= 60) {
                pull_data_ = false;
                eoi_ = true;
                state_ = S::WaitBitsOrEoi;
            }
            break;
        case S::BitWaitRelease:
            if (!pc.clk) {
                sample_times.push_back(now);
                if (!pc.data) byte_ = static_cast<uint8_t>(byte_ | (1 << bit_));
                state_ = S::BitWaitAssert;
            }
            break;
        case S::BitWaitAssert:
            if (pc.clk && ++bit_ < 8) {
                state_ = S::BitWaitRelease;
            } else if (pc.clk) {
                received.push_back({byte_, under_atn_, eoi_});
                if (under_atn_) command(byte_);
                if (frame_ack) pull_data_ = true;
                state_ = frame_ack ? S::WaitClkAssert : S::Idle;
            }
            break;
        case S::TalkTurn:
            if (!pc.clk) {
                pull_clk_ = true;
                pull_data_ = false;
                index_ = 0;
                t_ = now;
                state_ = S::TalkBetween;
            }
            break;
        case S::TalkBetween:
            if (now - t_ >= 80 && index_ < talk_text.size()) {
                pull_clk_ = false;  // ready to send
                state_ = S::TalkWaitListener;
            }
            break;
        case S::TalkWaitListener:
            if (!pc.data) {
                t_ = now;
                state_ = index_ + 1 == talk_text.size() ? S::TalkEoiWaitAck : S::TalkPreBits;
            }
            break;
        case S::TalkEoiWaitAck:
            if (pc.data) state_ = S::TalkEoiWaitRelease;
            break;
        case S::TalkEoiWaitRelease:
            if (!pc.data) {
                t_ = now;
                state_ = S::TalkPreBits;
            }
            break;
        case S::TalkPreBits:
            if (now - t_ >= 30) {
                pull_clk_ = true;
                bit_ = 0;
                t_ = now;
                pull_data_ = ((static_cast<uint8_t>(talk_text[index_]) >> bit_) & 1) == 0;
                state_ = S::TalkBitLow;
            }
            break;
        case S::TalkBitLow:
            if (now - t_ >= 40) {
                pull_clk_ = false;  // bit valid
                t_ = now;
                state_ = S::TalkBitHigh;
            }
            break;
        case S::TalkBitHigh:
            if (now - t_ >= 60) {
                pull_clk_ = true;
                t_ = now;
                if (++bit_ == 8) {
                    pull_data_ = false;
                    state_ = S::TalkWaitAck;
                } else {
                    pull_data_ = ((static_cast<uint8_t>(talk_text[index_]) >> bit_) & 1) == 0;
                    state_ = S::TalkBitLow;
                }
            }
            break;
        case S::TalkWaitAck:
            if (pc.data) {
                sample_times.push_back(now);
                ++index_;
                t_ = now;
                state_ = S::TalkBetween;
            } else if (now - t_ > 1000) {
                state_ = S::Idle;
            }
            break;
        }
    }

    Lines pulls() const override { return {false, pull_clk_, pull_data_, false}; }

    std::vector<uint8_t> bytes(bool atn) const
    {
        std::vector<uint8_t> out;
        for (const auto& b : received)
            if (b.atn == atn) out.push_back(b.value);
        return out;
    }

private:
    enum class S {
        Idle,
        WaitClkAssert,
        WaitClkRelease,
        WaitBitsOrEoi,
        EoiAck,
        BitWaitRelease,
        BitWaitAssert,
        TalkTurn,
        TalkBetween,
        TalkWaitListener,
        TalkEoiWaitAck,
        TalkEoiWaitRelease,
        TalkPreBits,
        TalkBitLow,
        TalkBitHigh,
        TalkWaitAck,
    };

    void command(uint8_t b)
    {
        if ((b & 0xE0) == 0x20) listening_ = b != 0x3F && (b & 0x1F) == address;
        if ((b & 0xE0) == 0x40) talking_ = b != 0x5F && (b & 0x1F) == address;
        if (b == 0x3F) listening_ = false;
        if (b == 0x5F) talking_ = false;
    }

    S state_ = S::Idle;
    bool under_atn_ = false, listening_ = false, talking_ = false;
    bool pull_data_ = false, pull_clk_ = false, eoi_ = false;
    uint64_t t_ = 0;
    int bit_ = 0;
    uint8_t byte_ = 0;
    std::size_t index_ = 0;
};

// The drive program's side of the byte exchange. Each entry of `script` is one
// exchange: a value 0..255 is sent to the host, -1 receives a byte from it.
class ParallelPeer : public Device {
public:
    std::deque<int> script;
    std::vector<uint8_t> received;
    int response_us = 20;  // from ATN asserted to DATA released

    void tick(uint64_t now, const Lines& pc) override
    {
        switch (state_) {
        case S::Idle:
            if (pc.atn && !script.empty()) {
                t_ = now;
                state_ = S::Respond;
            }
            break;
        case S::Respond:
            if (now - t_ >= static_cast<uint64_t>(response_us)) {
                sending_ = script.front() >= 0;
                out_ = static_cast<uint8_t>(sending_ ? script.front() : 0xFF);
                pull_data_ = false;
                state_ = S::WaitAtnRelease;
            }
            break;
        case S::WaitAtnRelease:
            if (!pc.atn) {
                if (!sending_) received.push_back(driving_ ? latch_ : 0xFF);
                script.pop_front();
                sending_ = false;
                pull_data_ = true;
                state_ = S::Idle;
            }
            break;
        }
    }
    Lines pulls() const override { return {false, false, pull_data_, false}; }
    uint8_t data_lines(uint64_t) override { return sending_ ? out_ : 0xFF; }
    void host_data(bool driving, uint8_t value) override
    {
        driving_ = driving;
        latch_ = value;
    }

private:
    enum class S { Idle, Respond, WaitAtnRelease };
    S state_ = S::Idle;
    bool pull_data_ = true;  // held between exchanges
    bool sending_ = false, driving_ = false;
    uint8_t out_ = 0xFF, latch_ = 0;
    uint64_t t_ = 0;
};

// A track stream: from `start` on, byte k goes on the data lines every
// `period` us and then DATA changes (released for even k, asserted for odd k).
// After `count` bytes it stops; after a full stream it releases DATA and
// answers the closing exchange with the completion byte 0.
class StreamSource : public Device {
public:
    uint64_t start = 0;
    uint64_t period = 26;
    int count = 8192;
    bool noisy = false;  // data lines never settle: every read differs
    std::vector<uint8_t> bytes;

    void tick(uint64_t now, const Lines& pc) override
    {
        if (now < start) return;
        auto k = static_cast<int64_t>((now - start) / period);
        if (k < count) {
            current_ = static_cast<int>(k);
            pull_data_ = (k & 1) != 0;
            return;
        }
        current_ = count - 1;
        if (count < 8192) return;  // stopped: DATA stays as the last byte left it
        // Completion byte with the normal handshake.
        completion_ = true;
        if (!seen_atn_) {
            pull_data_ = false;
            if (pc.atn) seen_atn_ = true;
        } else if (!pc.atn) {
            pull_data_ = true;
        }
    }
    Lines pulls() const override { return {false, false, pull_data_, false}; }
    uint8_t data_lines(uint64_t) override
    {
        if (noisy) return static_cast<uint8_t>(noise_++);
        if (completion_) return 0;
        return current_ < 0 ? 0xFF : bytes[static_cast<std::size_t>(current_)];
    }

private:
    int current_ = -1;
    bool pull_data_ = true;  // asserted before byte 0
    bool completion_ = false, seen_atn_ = false;
    uint8_t noise_ = 0;
};

}  // namespace fake
