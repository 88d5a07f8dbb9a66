// Win32 only. Where the crash path writes: text formatted into a fixed buffer and handed to the
// standard-error file with WriteFile, past the C library's stream and its lock, which the
// crashing thread may hold. Line ends are written as the stream writes them ("\r\n"), so the
// report reads the same as the log lines around it.
#pragma once

#include <cstddef>

struct REPORT_WRITER {
    char* buffer;
    size_t capacity;
    size_t used = 0;
    // Kept, not written: flush() leaves the text in the buffer, and what does not fit is
    // dropped. For lines made before a report that belong in it.
    bool hold = false;

    constexpr REPORT_WRITER(char* storage, size_t size) : buffer(storage), capacity(size) {}
    void print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void put(const char* text);
    // Writes out what is buffered; also done whenever the buffer fills.
    void flush();
};

// The crash monitor's writer, its storage set aside when the program starts. Only the monitor
// thread uses it (the symbol engine's output included).
REPORT_WRITER& report_writer();
