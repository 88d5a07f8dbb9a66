/*
 * Formats each message in memory, then passes it to the installed writer or, without one, to
 * standard error.
 */
#include "support/log_line.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

LOG_LINE_WRITER writer = nullptr;

}  // namespace

void set_log_line_writer(LOG_LINE_WRITER w) { writer = w; }

LOG_LINE_WRITER log_line_writer() { return writer; }

void log_line(const char* format, ...) {
    // Sized first, so a long path or member name is logged whole.
    va_list args;
    va_start(args, format);
    va_list again;
    // The sizing call uses up args, so the writing call needs its own copy.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative length (a formatting error) gives an empty text, which is still passed on.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    if (writer) {
        writer(text.c_str());
    } else {
        fputs(text.c_str(), stderr);
    }
}
