// The crash report's own formatting: the printf conversions the report uses, written into a
// caller's buffer with no lock and no allocation, since the thread that crashed may hold the C
// library's heap or stream locks. Portable.
//
// Conversions: d i u x X c s p f and %%, with the flags '-' and '0', a width and a precision
// (digits or '*'), and the length modifiers h, hh, l, ll, z and j. Anything else is copied as
// it stands.
#pragma once

#include <cstdarg>
#include <cstddef>

// Like vsnprintf: the text is cut to size - 1 and terminated when size > 0; returns the length
// the whole text would have had.
size_t report_vformat(char* buffer, size_t size, const char* format, va_list args);
size_t report_format(char* buffer, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
