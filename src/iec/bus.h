// The bus layer's state and its line operations: one Bus per PC-to-drive
// connection, passed to every bus function.
//
// The IEC lines (ATN, CLK, DATA, RESET) sit on the control register (outputs)
// and status register (inputs) of `serport`, wired by an X1541-family cable;
// the 8-bit parallel cable sits on the data register of `parport`. "Asserted"
// means pulled low on the bus.
#pragma once

#include <optional>

namespace iec {

inline constexpr int MAX_PORTS = 3;  // the BIOS equipment byte counts at most 3

// Bounds of the waits that a working drive always ends. The IEC ones cover a
// listener that takes a moment to get ready or a talker preparing its answer
// (milliseconds on a working drive); the parallel one covers the slowest drive
// command reply (a sync check on a killer track answers after about 0.9 s).
inline constexpr int IEC_TIMEOUT_SECONDS = 3;
inline constexpr int PARALLEL_TIMEOUT_SECONDS = 2;
// Parallel exchanges in a row that found nobody answering, after which the
// drive is taken as lost (dead, unplugged, its program gone): ten seconds
// without an answer, longer than any command keeps a working drive program
// busy (the longest, a revolution count on a drive without a disk, 8.5 s).
inline constexpr int LOST_AFTER_TIMEOUTS = 5;
// Control-register bit of a parallel port: its data lines are inputs.
inline constexpr unsigned char DIR_INPUT = 0x20;

// The bus layer's error codes.
enum class BusError : int {
    invalid_request = -14,   // unknown request
    not_acknowledged = -15,  // a byte was not acknowledged
    no_device = -21,         // no device answered ATN
};

// What a bus request gives back: a count of bytes or a byte when it worked (0
// for a request that moves nothing), or one of the error codes. Compares with
// the plain numbers as the bus layer specifies them.
class BusResult {
public:
    constexpr BusResult(int value = 0) : value_(value) {}
    constexpr BusResult(BusError error) : value_(static_cast<int>(error)) {}

    constexpr bool ok() const { return value_ >= 0; }
    constexpr int value() const { return value_; }  // the count, byte or code
    constexpr std::optional<BusError> error() const
    {
        return ok() ? std::nullopt : std::optional<BusError>(static_cast<BusError>(value_));
    }
    friend constexpr bool operator==(BusResult, BusResult) = default;

private:
    int value_;
};

// Line masks of one cable type: OUTMASK is XORed into the control-register
// image when it is written, INMASK into the status byte when it is read.
struct CableMasks {
    int ATN_OUT, CLK_OUT, DATA_OUT, RESET_OUT;
    int ATN_IN, CLK_IN, DATA_IN, RESET_IN;
    int OUTMASK, INMASK;
};

// How long a line wait pauses after each test that missed: a calibrated
// microsecond wait, or a millisecond sleep; neither for a tight poll.
struct Pause {
    unsigned us = 0;
    unsigned ms = 0;
};

class Bus {
public:
    Bus() = default;
    // The port pointers point into this object.
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // ---- ports as the BIOS reports them
    int lpt_num = 0;          // 0..3
    int lpt[MAX_PORTS] = {};  // base addresses, BIOS order
    // Control-register image per port: a set IEC line bit means the PC asserts
    // that line, whatever the cable; bit 0x20 is the data direction (1 = input).
    // The register is never read back: every write sends the whole image.
    unsigned char portval[MAX_PORTS] = {};
    // The port carrying the IEC lines and the one carrying the parallel cable
    // (often the same), with their images. They point at a real image before
    // detection, so that no line operation ever dereferences nothing.
    int serport = 0;
    unsigned char* serportval = &portval[0];
    int parport = 0;
    unsigned char* parportval = &portval[0];

    // ---- the detected cable (XE1541 until detection says otherwise)
    CableMasks lines{0x01, 0x02, 0x08, 0x04, 0x10, 0x20, 0x80, 0x40, 0x04, 0x80};

    // ---- timing: delay-port reads per second; 1000000 until calibrated
    int tickspersec = 1000000;

    // ---- protocol state
    int eoi = 0;                    // the talker signalled end-or-identify; reads return 0
    int irq_count = 0;              // per-byte EOI selector of the writer
    bool parallel_timeout = false;  // a parallel exchange timed out (until cleared)
    int timeouts_in_a_row = 0;      // parallel exchanges since the last one that was answered
    int oldvalue = -1;              // last track-stream byte, -1 before the first

    // ---- line operations on the IEC port
    void assert_lines(int mask);
    void release_lines(int mask);
    // True while the line is released (high); every test reads the register afresh.
    bool released(int in_mask) const;
    // Sends the parallel port's image (its data direction bit).
    void write_parallel_direction() const;
    // RESET asserted for 100 ms with ATN, CLK and DATA released.
    void pulse_reset();

    // Tests the line until it reads `want_released`, at most `tests` times,
    // with `pause` after every test that missed. True when a test matched.
    bool wait_line(int in_mask, bool want_released, long tests, Pause pause = {}) const;

private:
    void write_image() const;
};

// Timing: calibrate() counts the delay-port reads of one second of the
// platform clock; msleep(n) lasts about 1.5 n microseconds (the unit is the
// microsecond) by reading the delay port.
void calibrate(Bus& bus);
void msleep(const Bus& bus, unsigned n);

// Number of line tests that lasts about `seconds`: a status read costs what a
// delay-port read costs, and the calibration counted those.
long tests_for(const Bus& bus, int seconds);

}  // namespace iec
