// Win32 only.
#include "diagnostics/report_writer.h"

#include <windows.h>

#include <io.h>

#include <cstdarg>
#include <cstdio>

#include "diagnostics/report_format.h"

namespace {

// Neither reads nor takes a lock: the descriptor table is read as it stands.
HANDLE standard_error_handle() {
    intptr_t os = _get_osfhandle(_fileno(stderr));
    HANDLE h = reinterpret_cast<HANDLE>(os);
    if (os == -1 || os == -2 || !h) h = GetStdHandle(STD_ERROR_HANDLE);
    return h;
}

// Threads that crash together write their lines at once; each seek to the end and its write
// must not interleave with another's, or one would overwrite the other. A spin, not a lock of
// the system's or the library's: it is held only across the two calls below.
volatile LONG writing = 0;

struct WRITE_TURN {
    WRITE_TURN() {
        while (InterlockedCompareExchange(&writing, 1, 0) != 0) Sleep(0);
    }
    ~WRITE_TURN() { InterlockedExchange(&writing, 0); }
};

}  // namespace

void REPORT_WRITER::flush() {
    if (hold) return;
    HANDLE out = standard_error_handle();
    if (used > 0 && out && out != INVALID_HANDLE_VALUE) {
        WRITE_TURN turn;
        // The stream appends; other writers of the file (the log) may have moved its end.
        SetFilePointerEx(out, LARGE_INTEGER{}, nullptr, FILE_END);
        size_t done = 0;
        while (done < used) {
            DWORD wrote = 0;
            if (!WriteFile(out, buffer + done, static_cast<DWORD>(used - done), &wrote, nullptr) ||
                wrote == 0)
                break;
            done += wrote;
        }
    }
    used = 0;
}

void REPORT_WRITER::put(const char* text) {
    for (const char* c = text; *c; ++c) {
        if (used + 2 > capacity) flush();
        if (used + 2 > capacity) return;
        if (*c == '\n') buffer[used++] = '\r';
        buffer[used++] = *c;
    }
}

void REPORT_WRITER::print(const char* format, ...) {
    // One line or record at a time; the longest the report formats is a 2000-character symbol
    // name with its frame.
    char text[4096];
    va_list args;
    va_start(args, format);
    report_vformat(text, sizeof text, format, args);
    va_end(args);
    put(text);
}

namespace {
// Constant-initialised: a guarded local static would take a lock on first use.
char monitor_storage[64 * 1024];
REPORT_WRITER monitor_writer(monitor_storage, sizeof monitor_storage);
}  // namespace

REPORT_WRITER& report_writer() { return monitor_writer; }
