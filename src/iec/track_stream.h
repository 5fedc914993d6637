// The track stream: RAW_TRACK_SIZE bytes from the drive program in one burst
// over the parallel cable, paced by the drive changing DATA once per byte
// (released for even byte indices, asserted for odd ones), with no answer from
// the host. Interrupts are off for the whole stream.
#pragma once

// Last byte cbm_handshaked_read returned, -1 before the first; shown by the
// debounce message.
extern int oldvalue;

// 1 when all RAW_TRACK_SIZE bytes were stored in buf and the completion byte
// was taken; 0 when the drive stopped changing DATA (buf then holds the bytes
// received so far, the rest untouched).
int cbm_parallel_burst_read_track(int fd, unsigned char* buf);

// Next stream byte, 0..255, or -1 when DATA did not change in time. toggle is
// the parity of the byte's index (0: wait for DATA released, 1: asserted).
int cbm_handshaked_read(int toggle);
