// The node layout of a compiled pattern, shared by the compiler and the search. Private to the
// matcher (and its tests); callers see only pattern.h.
//
// Node layout: one kind byte, a two-byte link (a 15-bit distance, high 7 bits first; 0 means
// no next node; backward for BACK, forward otherwise), then the operand.
#pragma once

#include <cstdint>
#include <cstring>

#include "archives/pattern.h"

namespace pattern_program {

enum : unsigned char {
    END = 0,
    AT_START = 1,
    AT_END = 2,
    ANY_CHAR = 3,
    ANY_OF = 4,
    ANY_BUT = 5,
    BRANCH = 6,
    BACK = 7,
    EXACT = 8,
    NOTHING = 9,
    STAR = 10,
    PLUS = 11,
    CLASS = 12,
    WORD_START = 13,
    WORD_END = 14,
    OPEN = 20,   // 21-29: groups 1-9 in the kind; 20: two-byte group number as operand
    CLOSE = 30,  // likewise
};

constexpr int32_t HEADER = 3;
constexpr unsigned char COMPLEMENT = 0x80;
constexpr char CLASS_LETTERS[] = "mabcdglpnsuxw";
constexpr int CLASS_COUNT = 13;

// The first node of every program: the marker byte comes before it.
constexpr int32_t FIRST_NODE = 1;

inline bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(unsigned char c) { return is_upper(c) || is_lower(c); }
inline bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
inline bool is_word(unsigned char c) { return is_alnum(c) || c == '_'; }

// Our own tables rather than <cctype>: the classes must not move with the C locale, and
// bytes 0x80-0xFF belong to none of them.
inline bool in_class(int number, unsigned char c) {
    switch (number) {
    case 0: return is_alnum(c);
    case 1: return is_alpha(c);
    case 2: return c == ' ' || c == '\t';
    case 3: return (c >= 0x01 && c <= 0x1F) || c == 0x7F;
    case 4: return is_digit(c);
    case 5: return c >= 0x21 && c <= 0x7E;
    case 6: return is_lower(c);
    case 7: return c >= 0x20 && c <= 0x7E;
    case 8: return c >= 0x21 && c <= 0x7E && !is_alnum(c);
    case 9: return c == ' ' || (c >= '\t' && c <= '\r');
    case 10: return is_upper(c);
    case 11: return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 12: return is_word(c);
    default: return false;
    }
}

inline bool is_group_edge(unsigned char kind) { return kind >= OPEN && kind < CLOSE + 10; }

// The distance stored in the link of the node at `at` (0: no next node).
inline int32_t link_distance(const unsigned char* program, int32_t at) {
    return ((program[at + 1] & 0x7F) << 8) | program[at + 2];
}

// What every search does first: -1 (reported) for a missing argument or a record that is not a
// compiled pattern, 0 when the subject lacks the pattern's must-have literal (no match), 1 when
// the subject is worth searching.
inline int search_preamble(const COMPILED_PATTERN* pattern, const char* subject) {
    if (pattern == nullptr || subject == nullptr) {
        report_pattern_error("NULL argument to regexec");
        return -1;
    }
    const unsigned char* program = pattern->program;
    int32_t size = pattern->program_size;
    // The final END node ends in zero bytes, so every zero-terminated operand ends inside.
    bool intact = program != nullptr && size > HEADER && size < PATTERN_PROGRAM_LIMIT &&
                  program[0] == PATTERN_MAGIC && program[size - 1] == 0 &&
                  (pattern->must_have == nullptr ||
                   (pattern->must_have > program && pattern->must_have < program + size));
    if (!intact) {
        report_pattern_error("corrupted regexp");
        return -1;
    }
    if (pattern->must_have != nullptr &&
        std::strstr(subject, reinterpret_cast<const char*>(pattern->must_have)) == nullptr)
        return 0;
    return 1;
}

}  // namespace pattern_program
