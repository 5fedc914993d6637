// Tests for code that no valid GCR stream holds, and the alignment on the
// longest run of equal bytes.
#pragma once

namespace gcr {

// True when the 10-bit window ending with buffer[position] (the last two bits of
// the previous byte, then the byte itself) holds three 0 bits in a row. The
// buffer is circular: position 0 takes buffer[length - 1] as its previous byte.
// A position outside [0, length) reads nothing and yields false.
bool is_bad_gcr(const unsigned char* buffer, int length, int position);

// Alignment point in the doubled revolution work[0 .. 2L): five bytes before the
// end of the longest closed run of equal bytes in work[0 .. L), or null.
unsigned char* auto_gap(unsigned char* work, int length);

}  // namespace gcr
