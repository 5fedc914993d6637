// The C99 functions the program uses, in namespace std for the DOS build.
//
// DJGPP's libm lacks some long double functions, so libstdc++'s <cmath> leaves
// out all of its C++11 additions; the C library's own lround and llround are
// complete for double. Included before every source of the DOS build.
#pragma once

#ifdef __cplusplus
#include <math.h>
#include <cmath>

namespace std {
using ::erfc;
using ::llround;
using ::log1p;
using ::lround;
inline long lround(float x) { return ::lroundf(x); }
inline long long llround(float x) { return ::llroundf(x); }
inline long lround(long double x) { return ::lroundl(x); }
inline long long llround(long double x) { return ::llroundl(x); }
}  // namespace std
#endif
