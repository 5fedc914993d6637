// The track stream: RAW_TRACK_SIZE bytes from the drive program in one burst
// over the parallel cable, paced by the drive changing DATA once per byte
// (released for even byte indices, asserted for odd ones), with no answer from
// the host. Interrupts are off for the whole stream.
#pragma once

#include <span>

#include "common/types.h"
#include "iec/bus.h"

namespace iec {

// True when all `length` bytes (at most RAW_TRACK_SIZE, the drive's stream
// length) were stored in buf and the completion byte was taken; false when the
// drive stopped changing DATA (buf then holds the bytes received so far, the
// rest untouched).
bool cbm_parallel_burst_read_track(Bus& bus, unsigned char* buf, int length = korvath::RAW_TRACK_SIZE);

// The wait for the stream's first byte (DATA released), bounded by time from
// the calibration: long enough for the drive's longest sync wait at any port
// speed. False when DATA stayed asserted.
bool wait_first_stream_byte(const Bus& bus);

// Next stream byte, 0..255, or -1 when DATA did not change in time. toggle is
// the parity of the byte's index (0: wait for DATA released, 1: asserted). The
// byte is kept in the bus's oldvalue, which the debounce message shows.
int cbm_handshaked_read(Bus& bus, int toggle);

// The write-data stream, the other way: bytes from the host while the drive
// writes them to the disk. The drive releases DATA when write mode begins; the
// host then puts the first byte on the lines, and the next one each time DATA
// changes (the drive took a byte). A 0 ends the stream. Interrupts are off: the
// drive takes a byte every 26-32 us and writes whatever the lines show.
// Streams `data` and the closing 0 (a 0 inside `data` ends the stream there),
// then reads the drive's completion byte. True when the drive took every byte;
// false when DATA did not change in time or no completion byte came. The data
// lines are inputs again afterwards either way, and the completion byte is
// waited for either way: a drive that lost the handshake but still runs ends
// its write at the closing 0 and answers it, a drive gone leaves the parallel
// timeout set.
bool cbm_parallel_burst_write_track(Bus& bus, std::span<const unsigned char> data);

}  // namespace iec
