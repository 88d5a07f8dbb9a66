/*
 * Copies, joins, searches and trims zero-terminated strings in the caller's memory, allocating
 * nothing. Copying and joining return the length the uncut result would have, while searching
 * compares lowered stack copies and leaves its inputs unchanged.
 */
#include "support/strings.h"

#include <cstring>

size_t bounded_copy(char* dst, const char* src, size_t capacity) {
    size_t length = strlen(src);
    // Must precede capacity - 1, which would wrap to a huge size_t for 0.
    if (capacity == 0) return length;
    size_t n = length < capacity - 1 ? length : capacity - 1;
    memmove(dst, src, n);
    dst[n] = '\0';
    return length;
}

size_t bounded_append(char* dst, const char* src, size_t capacity) {
    size_t src_length = strlen(src);
    // A destination without a terminator inside its capacity counts as full; never read past it.
    size_t dst_length = capacity ? strnlen(dst, capacity) : strlen(dst);
    if (capacity != 0 && dst_length < capacity - 1) {
        // With capacity 8, "abcde" in dst and "xyz" in src, room is 2: dst becomes "abcdexy" and
        // the returned 8 reveals the cut.
        size_t room = capacity - 1 - dst_length;
        size_t n = src_length < room ? src_length : room;
        memmove(dst + dst_length, src, n);
        dst[dst_length + n] = '\0';
    }
    return dst_length + src_length;
}

namespace {

constexpr size_t FIND_LIMIT = 1023;

void lower_copy(char* out, const char* in) {
    size_t i = 0;
    for (; i < FIND_LIMIT && in[i]; i++) {
        char c = in[i];
        out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    out[i] = '\0';
}

}  // namespace

const char* find_ignoring_case(const char* text, const char* sought) {
    char lower_text[FIND_LIMIT + 1];
    char lower_sought[FIND_LIMIT + 1];
    lower_copy(lower_text, text);
    lower_copy(lower_sought, sought);
    const char* hit = strstr(lower_text, lower_sought);
    // Lowering keeps every byte's position, so the offset in the copy also holds in text.
    return hit ? text + (hit - lower_text) : nullptr;
}

char* find_ignoring_case(char* text, const char* sought) {
    return const_cast<char*>(find_ignoring_case(static_cast<const char*>(text), sought));
}

void copy_forward(char* dst, const char* src) {
    while ((*dst++ = *src++) != '\0') {
    }
}

namespace {

bool is_c_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void trim_in_place(char* s) {
    if (*s) {
        char* p = s;
        while (is_c_space(static_cast<unsigned char>(*p))) p++;
        if (p != s) copy_forward(s, p);
    }
    // Measured after the shift, which shortens the string; an all-blank one is already empty here,
    // so n is 0.
    size_t n = strlen(s);
    while (n > 0 && is_c_space(static_cast<unsigned char>(s[n - 1]))) s[--n] = '\0';
}
