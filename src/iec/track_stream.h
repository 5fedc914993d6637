// The track stream: RAW_TRACK_SIZE bytes from the drive program in one burst
// over the parallel cable, paced by the drive changing DATA once per byte
// (released for even byte indices, asserted for odd ones), with no answer from
// the host. Interrupts are off for the whole stream.
#pragma once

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

}  // namespace iec
