// The one way the lower layers (archives, the ZIP kit, the XML reader, the init data) write a
// line to the log. Each line the wrapper writes must begin with its time-and-process prefix,
// which only the layers above know how to make: the wrapper hands a writer in at start-up.
// Without one (tests, the slot tools), a line goes to standard error as it stands. Portable.
#pragma once

// Takes whole lines, each ending in a line feed. A text may hold several.
using LOG_LINE_WRITER = void (*)(const char* text);

// Null: back to standard error.
void set_log_line_writer(LOG_LINE_WRITER writer);
LOG_LINE_WRITER log_line_writer();

// printf-like; the format carries its own line end.
void log_line(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
