// The most recent debug-output messages of this process, kept for the crash report. Portable;
// the message monitor guards it with its own mutex.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

constexpr size_t DEBUG_MESSAGE_LIMIT = 50;

struct DEBUG_MESSAGE {
    double received = 0;  // seconds since 1970
    std::string text;
};

struct DEBUG_MESSAGE_LIST {
    std::deque<DEBUG_MESSAGE> messages;

    // Appends a message, dropping the oldest once more than DEBUG_MESSAGE_LIMIT are held.
    void add(double received, const char* text, size_t length);
    void clear() { messages.clear(); }
};

// The debug-output buffer: a 32-bit process id, then the text. The text is taken up to its
// terminator or the end of the buffer, whichever comes first, so a writer that left no
// terminator cannot make the reader run past the buffer.
struct DEBUG_BUFFER_VIEW {
    unsigned long pid = 0;
    const char* text = nullptr;
    size_t length = 0;
};
DEBUG_BUFFER_VIEW read_debug_buffer(const void* buffer, size_t size);
