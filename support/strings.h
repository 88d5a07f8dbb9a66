// Bounded operations on zero-terminated byte strings. Every copy into a fixed-capacity text
// field goes through bounded_copy / bounded_append, so a long input is cut, never overruns.
#pragma once

#include <cstddef>

// Copies src into dst (capacity bytes, terminator included), cutting it when it is longer.
// Returns strlen(src): a result >= capacity tells the caller the text was cut. A capacity of
// 0 writes nothing.
size_t bounded_copy(char* dst, const char* src, size_t capacity);

// Appends src to the string in dst so that the whole stays within capacity bytes, terminator
// included. Returns strlen(dst before) + strlen(src); a dst that already fills its capacity is
// left unchanged.
size_t bounded_append(char* dst, const char* src, size_t capacity);

// Case-insensitive (ASCII letters only) search of sought within the first 1023 bytes of text.
// The result points into the caller's text, or is null.
const char* find_ignoring_case(const char* text, const char* sought);
char* find_ignoring_case(char* text, const char* sought);

// Copies src to dst byte by byte from the front, terminator included. For shifting a string to
// the left within its own buffer (dst at or before src), where memcpy is not safe.
void copy_forward(char* dst, const char* src);

// Removes leading and trailing C-locale white space in place. Bytes 0x80..0xFF are never
// white space.
void trim_in_place(char* s);
