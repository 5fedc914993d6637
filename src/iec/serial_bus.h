// The IEC serial bus protocol with its dispatcher `cbm_ioctl`, and the
// handshaked parallel byte exchange (requests 15 and 16).
#pragma once

#include "iec/bus.h"

namespace iec {

// Request codes of cbm_ioctl.
enum CbmRequest : unsigned {
    CBMCTRL_TALK = 0,
    CBMCTRL_LISTEN = 1,
    CBMCTRL_UNTALK = 2,
    CBMCTRL_UNLISTEN = 3,
    CBMCTRL_RESET = 6,
    CBMCTRL_PAR_READ = 15,
    CBMCTRL_PAR_WRITE = 16,
};

// One bus request: TALK/LISTEN (arg: device * 256 + secondary address) and
// their ends, the bus reset, and one parallel byte each way (arg: the byte
// written). A parallel read gives the byte, everything else 0 when done.
BusResult cbm_ioctl(Bus& bus, unsigned request, unsigned arg);

// Sends count bytes, under ATN when atn is set; with talk, hands the bus to the
// talker afterwards. Gives the number of bytes sent, or an error.
BusResult cbm_iec_raw_write(Bus& bus, const unsigned char* buf, int count, bool atn, bool talk);
BusResult cbm_raw_write(Bus& bus, const unsigned char* buf, int count);
// Bytes received from the talker into buf, up to size; stops at EOI (after
// which reads give 0 until the next TALK) or when the talker stops.
int cbm_raw_read(Bus& bus, unsigned char* buf, int size);
// Ready-to-send exchange before each byte: true when the listener answered,
// false when it did not within IEC_TIMEOUT_SECONDS (interrupts are then
// enabled again).
bool wait_for_listener(Bus& bus);
bool send_byte(Bus& bus, int b);  // true when the byte was acknowledged
void do_reset(Bus& bus);

// The parallel byte exchange waits at most PARALLEL_TIMEOUT_SECONDS for each
// DATA change. On a timeout the exchange is abandoned with ATN released and the
// data lines as inputs; a read then yields 0, a write an error, and the bus
// remembers the timeout until cleared. The drive layer asks for it to tell a
// dead drive program from a real answer.
bool cbm_parallel_timed_out(const Bus& bus);
void cbm_parallel_clear_timeout(Bus& bus);
// After LOST_AFTER_TIMEOUTS timeouts in a row the drive is lost: from then on
// every parallel exchange and track stream fails at once, without waiting, so
// that whatever was under way ends quickly and the caller can say why.
bool cbm_drive_lost(const Bus& bus);

}  // namespace iec
