#include "gcr/prot.h"

namespace gcr {

bool is_bad_gcr(const unsigned char* buffer, int length, int position)
{
    if (position < 0 || position >= length) return false;
    const unsigned prev = position == 0 ? buffer[length - 1] : buffer[position - 1];
    const unsigned window = (prev & 3u) << 8 | buffer[position];
    // Bit k of `zeros` is set when bits k, k+1 and k+2 of the window are all 0:
    // the same as testing the masks 0x380, 0x1C0, ..., 0x07 one by one.
    const unsigned inv = ~window & 0x3FFu;
    const unsigned zeros = inv & (inv >> 1) & (inv >> 2);
    return zeros != 0;
}

unsigned char* auto_gap(unsigned char* work, int length)
{
    int run = 0;
    int longest = 0;
    unsigned char* run_end = nullptr;
    unsigned char* longest_end = nullptr;
    for (int p = 0; p < length - 2; ++p) {
        if (work[p] == work[p + 1]) {
            ++run;
            run_end = work + p + 2;
        } else {
            if (run > longest) {
                longest = run;
                longest_end = run_end;
            }
            run = 0;
        }
    }
    // A run still open at the end of the walk is not considered.
    if (!longest_end) return nullptr;
    if (longest_end - work < 5) return longest_end;
    return longest_end - 5;
}

}  // namespace gcr
