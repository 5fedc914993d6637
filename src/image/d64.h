// D64 image output from the raw-track store.
#pragma once

// Decodes every sector of tracks 1-35 (1-40 when a sector above track 35
// reads cleanly) from the raw-track store (HALFTRACK_SLOTS slots of
// RAW_TRACK_SIZE bytes, by halftrack) and writes the D64 image, followed by
// one status byte per block when a sector of tracks 1-35 is bad. Messages go
// to the status position of the transfer screen. Returns 1 when the image was
// written, 0 when not; exits the program with code 2 when the file cannot be
// created.
//
// Tracks below the start track (or not reached from it) are not decoded:
// their blocks read like sectors of an empty slot (0x4B, then 0x01 bytes) with
// status SEC_NO_SYNC, every track keeping its usual place in the image.
int write_d64(const char* filename, unsigned char* track_buffer);
