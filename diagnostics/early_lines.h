// Lines logged before standard error is redirected into the slot directory. Until then standard
// error is whatever the process inherited (nothing at all, under the client), so each line is
// also kept in memory, bounded, and written to "stderr.txt" right after the redirection, or by
// the program itself when it ends before the runtime has made it. Portable.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>

// Bytes kept of the first lines and of the last ones; the lines in between are only counted.
// The first say what went wrong first, the last how the program ended.
constexpr size_t EARLY_LINES_HEAD_BYTES = 32 * 1024;
constexpr size_t EARLY_LINES_TAIL_BYTES = 32 * 1024;

struct EARLY_LINES {
    bool keeping = false;
    std::string head;
    std::deque<std::string> tail;
    size_t tail_bytes = 0;
    long dropped = 0;

    void keep(const std::string& line);
    // What the flush writes: the head, a line counting the lines left out, the tail.
    std::string text() const;
};

// The one store of this process.
EARLY_LINES& early_lines();
// From now until the flush, every line given to early_lines_log is kept as well.
void early_lines_start();
// Writes text (whole lines, each with its line end) to standard error, and keeps a copy while
// keeping.
void early_lines_log(const char* text);
// Writes what was kept to stream and stops keeping; nothing when nothing is kept.
void early_lines_flush(FILE* stream);
// For a program about to end before the runtime redirected standard error: appends standard
// error to path (unbuffered, as the redirection makes it), then flushes into it, so the lines
// that tell why are where the client looks for them. Nothing when nothing is being kept.
void early_lines_redirect(const char* path);
