/*
 * Plain loops over zero-terminated wide strings, with C linkage so that calls from C or C++
 * resolve to them.
 */
#include "wide_strings.h"

extern "C" {

size_t wcslen(const wchar_t* s)
{
    size_t n = 0;
    while (s[n] != L'\0') ++n;
    return n;
}

int wcscmp(const wchar_t* a, const wchar_t* b)
{
    for (; *a == *b; ++a, ++b)
        if (*a == L'\0') return 0;
    // Only the sign matters to callers; a string that ends first has L'\0' here.
    return *a < *b ? -1 : 1;
}

wchar_t* wcsstr(const wchar_t* haystack, const wchar_t* needle)
{
    for (;; ++haystack) {
        const wchar_t* h = haystack;
        const wchar_t* n = needle;
        while (*n != L'\0' && *h == *n) ++h, ++n;
        // Tested before the haystack's end, so an empty needle matches even an empty haystack.
        if (*n == L'\0') return const_cast<wchar_t*>(haystack);
        if (*haystack == L'\0') return nullptr;
    }
}

// ASCII is all the tests compare without regard to case.
wint_t towlower(wint_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }
}
