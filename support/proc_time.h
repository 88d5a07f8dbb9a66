// Time, CPU time and system error texts (Win32 only). Times are doubles in seconds; handles are
// passed as void* so that this header can be included without <windows.h>.
#pragma once

#include <cstddef>
#include <string>

// Seconds since 1970-01-01 00:00:00 UTC.
double wall_time();

// Blocks the calling thread; truncated to whole milliseconds, so under 1 ms only yields.
void sleep_seconds(double seconds);

// When the process was created, in 100 ns units since 1601 as the system gives it; 0 when it
// cannot be read. An id together with this time names one process: ids are reused.
unsigned long long process_creation_time(void* process_handle);

// Kernel plus user CPU seconds of the process. 0 on success, ERR_FAILED when the times cannot be
// read (seconds is then left untouched).
int process_cpu_seconds(void* process_handle, double& seconds);

// "<system message> (0x<code>)" in buffer (cut to capacity, always terminated), or
// "(unknown error)" when the system has no message for code. Returns buffer.
char* system_error_text(unsigned long code, char* buffer, size_t capacity);

// UTF-16 to UTF-8.
std::string utf8_from_wide(const std::wstring& text);
std::string utf8_from_wide(const wchar_t* text);
