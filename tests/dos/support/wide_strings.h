// The wide-string functions GoogleTest calls, which DJGPP's C library lacks.
// Included first into GoogleTest's sources in the DOS build.
#pragma once

#include <wchar.h>
#include <wctype.h>

#ifdef __cplusplus
extern "C" {
#endif
size_t wcslen(const wchar_t* s);
int wcscmp(const wchar_t* a, const wchar_t* b);
wchar_t* wcsstr(const wchar_t* haystack, const wchar_t* needle);
wint_t towlower(wint_t c);
#ifdef __cplusplus
}
#endif
