// The regular-expression engine that selects output files by name.
//
// A pattern is compiled once into a node program and then searched for in each name: it
// selects a name when it matches any part of it, unless ^ and $ anchor it. Portable code.
#pragma once

#include <cstdint>

// The program begins with this byte, so a damaged or foreign record is recognised.
constexpr unsigned char PATTERN_MAGIC = 0x9C;

// A program must stay below this many bytes (the marker byte included): links between nodes
// are 15-bit distances.
constexpr int32_t PATTERN_PROGRAM_LIMIT = 32767;

// Groups are numbered 1 up to this number.
constexpr int32_t PATTERN_MAX_GROUPS = 32766;

// One allocation holds the record and its program; release it with free(). A copy of the
// record shares the program of the original and is valid only as long as that allocation.
struct COMPILED_PATTERN {
    int32_t group_count;             // groups in the pattern plus 1
    unsigned char first_character;   // a match must begin with it; 0 when unknown
    unsigned char anchored;          // 1: a match can only begin at offset 0
    const unsigned char* must_have;  // a literal run every match contains, or nullptr
    int must_have_length;
    int32_t program_size;    // bytes in program, marker included
    unsigned char* program;  // marker byte, then the nodes; inside this allocation
};

// Offsets into the subject, end exclusive; -1 when not set.
struct MATCH_SPAN {
    int32_t start;
    int32_t end;
};

// Compiles pattern into a new record stored in *out. Returns 0, or a negative error number
// (the message has been reported with report_pattern_error): -1 missing argument, -2 program
// too big, -3 out of memory, -4 unbalanced (), -5 bad range, -6 unbalanced [], -7 misplaced
// or empty repetition, -8 trailing backslash, -99 too many groups or an internal failure.
// On failure *out is left as it was.
int re_comp_w(COMPILED_PATTERN** out, const char* pattern);

// Searches subject for pattern. Returns 1 on a match, 0 when there is none, -1 for a missing
// argument or a record that is not a compiled pattern, -99 when the program turns out to be
// damaged while matching. On a match spans[0] holds the match and spans[k] (k < n) group k,
// or -1 and -1 when the group took no part.
int regexec(const COMPILED_PATTERN* pattern, const char* subject, int n, MATCH_SPAN* spans);

// Writes "REGEXP ERROR: <message>" and a line feed, through the writer set with
// set_pattern_error_writer (the log, support/log_line.h, until then).
void report_pattern_error(const char* message);
// Where report_pattern_error's whole lines go instead of the log; nullptr restores the log. A
// reader that reports a bad pattern in words of its own (vorna_slot --check) takes the line.
void set_pattern_error_writer(void (*writer)(const char* line));
