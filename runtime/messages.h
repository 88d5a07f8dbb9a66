// The texts the runtime exchanges with the client: building status messages, reading heartbeat,
// control and upload-status texts, and the log line prefix. Portable, so the host build tests
// the exact message forms.
#pragma once

#include <ctime>

// Capacity of every message text the runtime builds.
constexpr int MESSAGE_BUILD_SIZE = 1024;

// The automatic status message: CPU time and checkpoint CPU time, then <want_network> when
// want_network, <fraction_done> when fraction >= 0 (already mapped by the caller), the byte
// counts when nonzero. Returns buffer.
char* format_status_message(char* buffer, double cpu_time, double checkpoint_cpu_time,
                            double fraction, bool want_network, double bytes_sent,
                            double bytes_received);
// A progress report: the three values as given (no mapping), then <other_pid> when nonzero and
// the byte counts when nonzero. Returns buffer.
char* format_progress_message(char* buffer, double cpu_time, double checkpoint_cpu_time,
                              double fraction_done, int other_pid, double bytes_sent,
                              double bytes_received);

// fraction mapped into [start, end] as the client counts progress across several episodes.
double map_fraction(double fraction, double start, double end);

// What one heartbeat text carries. Values are only meaningful with their has_ flag.
struct HEARTBEAT_INFO {
    bool heartbeat = false;
    bool has_wss = false;
    double wss = 0;
    bool has_max_wss = false;
    double max_wss = 0;
    bool has_suspend_network = false;
    bool suspend_network = false;
};
HEARTBEAT_INFO read_heartbeat(const char* text);

// The control tags found in a text (plain substring search), as a mask of these bits.
enum : unsigned {
    CONTROL_SUSPEND = 1u << 0,
    CONTROL_RESUME = 1u << 1,
    CONTROL_QUIT = 1u << 2,
    CONTROL_ABORT = 1u << 3,
    CONTROL_REREAD = 1u << 4,
    CONTROL_NETWORK_AVAILABLE = 1u << 5,
};
unsigned control_tags(const char* text);

// The integer right after "<status>" in line (C notation: decimal, 0x hex, leading-0 octal);
// false when the tag is absent or no number follows it.
bool read_upload_status(const char* line, int& status);

// The log prefix "%H:%M:%S (pid):" for the calendar time now (-1 when reading the clock
// failed) and the given process id, NUL-terminated within size. Each failing step puts its
// own fixed text there instead ("time() failed", "localtime() failed", "strftime() failed",
// "sprintf() failed", cut to size - 1). Returns buffer.
char* format_log_prefix(char* buffer, int size, std::time_t now, int pid);
