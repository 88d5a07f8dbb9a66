/*
 * Expands a printf-style format in one pass, using only stack buffers and the caller's memory. The
 * main loop copies plain characters, parses each % specification into a CONVERSION, fetches the
 * matching argument and hands it to the integer, text or fixed-point printer. The printers work
 * out their padding first and send their output through one SINK, which counts each character but
 * stores only those that fit. That count gives both the return value and the place of the
 * terminator, written last.
 */
#include "diagnostics/report_format.h"

#include <cstdint>

namespace {

struct SINK {
    char* buffer;
    size_t size;
    // Counts the whole text, not what was stored, so it can pass size and must not index buffer
    // unchecked.
    size_t length = 0;

    void put(char c) {
        // The + 1 keeps the last byte for the terminator; with size 0 nothing is stored.
        if (length + 1 < size) buffer[length] = c;
        ++length;
    }
    void repeat(char c, int count) {
        for (int i = 0; i < count; ++i) put(c);
    }
};

struct CONVERSION {
    bool left = false, zero = false;
    int width = 0;
    // -1 means none was given, which is not the same as 0: text is then uncut and fixed notation
    // takes 6 digits.
    int precision = -1;
};

// Digits of value in the base, least significant first; returns their count.
int digits_of(uint64_t value, unsigned base, bool upper, char* out) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    // Runs at least once, so 0 gives one digit. A 64-bit value needs at most 20 decimal digits,
    // within the callers' 24.
    do {
        out[n++] = set[value % base];
        value /= base;
    } while (value);
    return n;
}

void put_number(SINK& sink, const CONVERSION& conv, uint64_t magnitude, bool negative, unsigned base,
                bool upper) {
    char digits[24];
    int n = digits_of(magnitude, base, upper, digits);
    // A precision of 0 prints nothing for the value 0, as printf does.
    if (conv.precision == 0 && magnitude == 0) n = 0;
    int zeros = conv.precision > n ? conv.precision - n : 0;
    int body = n + zeros + (negative ? 1 : 0);
    int pad = conv.width > body ? conv.width - body : 0;
    // Zero padding moves the pad behind the sign, and a precision or '-' overrides it. For -42,
    // "%08d" has body 3 and pad 5, giving "-0000042"; "%8.5d" keeps 2 blanks and gives "  -00042".
    if (!conv.left && conv.zero && conv.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!conv.left) sink.repeat(' ', pad);
    if (negative) sink.put('-');
    sink.repeat('0', zeros);
    while (n > 0) sink.put(digits[--n]);
    if (conv.left) sink.repeat(' ', pad);
}

void put_text(SINK& sink, const CONVERSION& conv, const char* text) {
    if (!text) text = "(null)";
    int n = 0;
    while (text[n] && (conv.precision < 0 || n < conv.precision)) ++n;
    int pad = conv.width > n ? conv.width - n : 0;
    if (!conv.left) sink.repeat(' ', pad);
    for (int i = 0; i < n; ++i) sink.put(text[i]);
    if (conv.left) sink.repeat(' ', pad);
}

// Fixed notation, rounded half up at the precision; values beyond 64 bits of integer part,
// which no counter of the report reaches, print as "inf".
void put_fixed(SINK& sink, const CONVERSION& conv, double value) {
    char text[64];
    size_t n = 0;
    bool negative = value < 0;
    if (negative) value = -value;
    // The cap bounds text: 20 integer digits, the point and 17 decimals take 38 of its 64 bytes.
    int precision = conv.precision < 0 ? 6 : (conv.precision > 17 ? 17 : conv.precision);
    if (value != value) {
        for (const char* s = "nan"; *s; ++s) text[n++] = *s;
        negative = false;
    } else {
        double scale = 1;
        for (int i = 0; i < precision; ++i) scale *= 10;
        // Rounding before the split lets a carry reach the integer part: 1.996 at precision 2
        // becomes 2.001 and prints "2.00".
        double whole = value + 0.5 / scale;
        // Infinity ends here too; the cast below is defined only under 2^64.
        if (!(whole < 18446744073709551616.0)) {
            for (const char* s = "inf"; *s; ++s) text[n++] = *s;
        } else {
            uint64_t integer = static_cast<uint64_t>(whole);
            char digits[24];
            int d = digits_of(integer, 10, false, digits);
            while (d > 0) text[n++] = digits[--d];
            if (precision > 0) {
                text[n++] = '.';
                double fraction = whole - static_cast<double>(integer);
                for (int i = 0; i < precision; ++i) {
                    fraction *= 10;
                    int digit = static_cast<int>(fraction);
                    if (digit > 9) digit = 9;
                    text[n++] = static_cast<char>('0' + digit);
                    fraction -= digit;
                }
            }
        }
    }
    int body = static_cast<int>(n) + (negative ? 1 : 0);
    int pad = conv.width > body ? conv.width - body : 0;
    bool zero_pad = conv.zero && !conv.left;
    if (!conv.left && !zero_pad) sink.repeat(' ', pad);
    if (negative) sink.put('-');
    if (zero_pad) sink.repeat('0', pad);
    for (size_t i = 0; i < n; ++i) sink.put(text[i]);
    if (conv.left) sink.repeat(' ', pad);
}

// Advances the caller's f and args. Without digits it returns 0, so "%.f" means precision 0; a '*'
// argument may be negative, which the caller handles.
int read_count(const char*& f, va_list& args) {
    if (*f == '*') {
        ++f;
        return va_arg(args, int);
    }
    int value = 0;
    while (*f >= '0' && *f <= '9') value = value * 10 + (*f++ - '0');
    return value;
}

}  // namespace

size_t report_vformat(char* buffer, size_t size, const char* format, va_list args_in) {
    SINK sink{buffer, size};
    va_list args;
    // Where va_list is an array type, the parameter is really a pointer and could not bind to
    // read_count's va_list&; a local copy can.
    va_copy(args, args_in);
    for (const char* f = format; *f;) {
        if (*f != '%') {
            sink.put(*f++);
            continue;
        }
        const char* start = f++;
        CONVERSION conv;
        for (;; ++f) {
            if (*f == '-') conv.left = true;
            else if (*f == '0') conv.zero = true;
            else break;
        }
        conv.width = read_count(f, args);
        // A negative '*' width means left-justified: -6 acts as "-6".
        if (conv.width < 0) {
            conv.left = true;
            conv.width = -conv.width;
        }
        if (*f == '.') {
            ++f;
            conv.precision = read_count(f, args);
            if (conv.precision < 0) conv.precision = -1;
        }
        int longs = 0;
        bool size_t_arg = false;
        for (;; ++f) {
            if (*f == 'h') continue;  // promoted to int anyway
            if (*f == 'l') ++longs;
            else if (*f == 'z' || *f == 'j') size_t_arg = true;
            else break;
        }
        const char c = *f;
        // At the end of the format f stays on the terminator, so the outer loop stops; a lone
        // trailing "%" is copied by the default case.
        if (c) ++f;
        switch (c) {
        case 'd':
        case 'i': {
            // The type named to va_arg must match what was passed, or later arguments would be
            // misread.
            int64_t v = size_t_arg   ? static_cast<int64_t>(va_arg(args, intptr_t))
                        : longs >= 2 ? static_cast<int64_t>(va_arg(args, long long))
                        : longs == 1 ? static_cast<int64_t>(va_arg(args, long))
                                     : static_cast<int64_t>(va_arg(args, int));
            // Negated as unsigned because the lowest int64_t has no positive counterpart.
            uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            put_number(sink, conv, magnitude, v < 0, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t v = size_t_arg   ? static_cast<uint64_t>(va_arg(args, size_t))
                         : longs >= 2 ? static_cast<uint64_t>(va_arg(args, unsigned long long))
                         : longs == 1 ? static_cast<uint64_t>(va_arg(args, unsigned long))
                                      : static_cast<uint64_t>(va_arg(args, unsigned int));
            put_number(sink, conv, v, false, c == 'u' ? 10 : 16, c == 'X');
            break;
        }
        case 'p': {
            // As the system's C library prints it: every hexadecimal digit, upper case.
            CONVERSION full;
            // Two digits a byte: 16 on a 64-bit build, so null prints as 16 zeros. Only width and
            // '-' carry over from the format.
            full.precision = static_cast<int>(2 * sizeof(void*));
            full.width = conv.width;
            full.left = conv.left;
            put_number(sink, full, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16,
                       true);
            break;
        }
        case 'c': {
            char one[2] = {static_cast<char>(va_arg(args, int)), '\0'};
            put_text(sink, conv, one);
            break;
        }
        case 's': put_text(sink, conv, va_arg(args, const char*)); break;
        case 'f': put_fixed(sink, conv, va_arg(args, double)); break;
        case '%': sink.put('%'); break;
        default:
            for (const char* s = start; s < f; ++s) sink.put(*s);
            break;
        }
    }
    va_end(args);
    // With size 4, "hello" stores "hel", puts the terminator at index 3 and returns 5; a result of
    // size or more therefore tells the caller the text was cut.
    if (size > 0) buffer[sink.length < size ? sink.length : size - 1] = '\0';
    return sink.length;
}

size_t report_format(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = report_vformat(buffer, size, format, args);
    va_end(args);
    return n;
}
