// The drive program's command protocol, host side: the numbered commands,
// framed by the preamble 00 55 AA FF over the parallel cable, and the small
// wrappers for stepping, bit rate and motor.
#pragma once

#include <span>

#include "iec/bus.h"

namespace drivecode {

enum DriveCommand : unsigned char {
    DCMD_STEP = 0,
    DCMD_SET_CONTROL = 1,
    DCMD_RESET = 2,
    DCMD_READ_TRACK = 3,
    DCMD_WRITE_TRACK = 4,
    DCMD_SET_DENSITY = 5,
    DCMD_CHECK_SYNC = 6,
    DCMD_DENSITY_STATS = 7,
    DCMD_READ_TRACK_NOSYNC = 8,
    DCMD_GET_CONTROL = 9,
    DCMD_TEST_PORT = 10,
    DCMD_WRITE_TRACK_ESC = 11,
    DCMD_TRACK_CAPACITY = 12,
    DCMD_WRITE_ONE_SYNC = 13,
    DCMD_BYTE_BEFORE_SYNC = 14,
    DCMD_READ_TRACK_MARK = 15,
    DCMD_DUMP_MEMORY = 16,
    DCMD_ERASE_TRACK = 17,
    DCMD_STREAM_LENGTH = 18,  // the fast pass's and the double-sided build only
    DCMD_SELECT_SIDE = 19,    // the double-sided build only
};

inline constexpr int STREAM_BYTES = 8192;  // bytes of a track stream as uploaded

// Bit-rate tables by density code 0..3.
inline constexpr unsigned char bitrate_value[4] = {0x00, 0x20, 0x40, 0x60};   // VIA2 port B bits 5-6
inline constexpr unsigned char density_branch[4] = {0xB1, 0xB5, 0xB7, 0xB9};  // branch byte of DCMD_SET_DENSITY

void send_drel_cmd(iec::Bus& bus, unsigned char cmd);
// Bit rate and stream timing of a density code (its low two bits); returns the code.
unsigned char set_density(iec::Bus& bus, unsigned char density);
// Bit rate alone; returns the code.
unsigned char set_bitrate(iec::Bus& bus, unsigned char density);
// The standard density code of the halftrack's zone.
unsigned char default_density(int halftrack);
// The standard density of the halftrack's zone; returns its code.
unsigned char set_default_bitrate(iec::Bus& bus, int halftrack);
// Motor and LED on, then a 500 ms settling wait.
void motor_on(iec::Bus& bus);
// Bytes in each following track stream, 1 to STREAM_BYTES (fast pass's build only).
void set_stream_length(iec::Bus& bus, int bytes);
// The 1571's head for side 0 or 1 (double-sided build only), then the wait
// for the head to settle. The stepper position is the same for both.
void select_side(iec::Bus& bus, int side);
inline constexpr unsigned SIDE_SETTLE_MS = 5;
// Head to the halftrack (kept within 1..84); returns the completion byte.
unsigned char step_to_halftrack(iec::Bus& bus, int halftrack);

// Writing, at the bit rate set, from wherever the head is.
// One track (command 11): one $55, then `gcr`. A $00 byte goes out as the escape
// 1; a byte 1 is written as $00 as well (both hold seven 0 bits in a row, which
// no GCR holds). False when the write-data stream broke off.
bool write_track(iec::Bus& bus, std::span<const unsigned char> gcr);
// Bytes of one revolution (command 12, which overwrites the track); 0 when no
// sync mark came round within CAPACITY_LIMIT bytes, or the reply is not a count.
int track_capacity(iec::Bus& bus);
// Command 12 counts from $D8D8 at the end of its sync of five bytes (which
// count), so that the 16-bit wrap that ends its wait comes after this many.
inline constexpr int CAPACITY_REPLY_BIAS = 0xD8D8 - 5;
inline constexpr int CAPACITY_LIMIT = 0x10000 - CAPACITY_REPLY_BIAS;
// No flux for more than a revolution (command 17).
void erase_track(iec::Bus& bus);
// The write-protect tab: VIA2 port B bit 4 is low while it is covered.
bool write_protected(iec::Bus& bus);

}  // namespace drivecode
