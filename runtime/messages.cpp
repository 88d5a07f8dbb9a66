/*
 * Builds outgoing status texts and log prefixes in the caller's buffer, and picks values out of
 * incoming texts by substring search rather than by a full XML parse. Each message builder first
 * overwrites the buffer with the fixed elements, then appends the optional ones, so the order of
 * the calls is the order in the message. The readers search the whole text for each item, so the
 * order of elements in it does not matter to them.
 */
#include "runtime/messages.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/strings.h"
#include "support/xml.h"

namespace {

// The buffer must already hold terminated text and have room for MESSAGE_BUILD_SIZE bytes. The
// largest double printed with %f has 309 digits before the point, so one element fits in part.
void append_format(char* buffer, const char* format, double value) {
    char part[MESSAGE_BUILD_SIZE];
    std::snprintf(part, sizeof part, format, value);
    bounded_append(buffer, part, MESSAGE_BUILD_SIZE);
}

// Zero leaves an element out; any other value, even a negative one, is written.
void append_byte_counts(char* buffer, double bytes_sent, double bytes_received) {
    if (bytes_sent != 0) append_format(buffer, "<bytes_sent>%f</bytes_sent>\n", bytes_sent);
    if (bytes_received != 0)
        append_format(buffer, "<bytes_received>%f</bytes_received>\n", bytes_received);
}

}  // namespace

char* format_status_message(char* buffer, double cpu_time, double checkpoint_cpu_time,
                            double fraction, bool want_network, double bytes_sent,
                            double bytes_received) {
    std::snprintf(buffer, MESSAGE_BUILD_SIZE,
                  "<current_cpu_time>%e</current_cpu_time>\n"
                  "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
                  cpu_time, checkpoint_cpu_time);
    if (want_network) bounded_append(buffer, "<want_network>1</want_network>\n", MESSAGE_BUILD_SIZE);
    // A NaN fails this comparison too, so it is left out just like a negative fraction.
    if (fraction >= 0) append_format(buffer, "<fraction_done>%e</fraction_done>\n", fraction);
    append_byte_counts(buffer, bytes_sent, bytes_received);
    return buffer;
}

char* format_progress_message(char* buffer, double cpu_time, double checkpoint_cpu_time,
                              double fraction_done, int other_pid, double bytes_sent,
                              double bytes_received) {
    // Unlike in format_status_message, the fraction is written whatever its value, negative
    // included.
    std::snprintf(buffer, MESSAGE_BUILD_SIZE,
                  "<current_cpu_time>%e</current_cpu_time>\n"
                  "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
                  "<fraction_done>%e</fraction_done>\n",
                  cpu_time, checkpoint_cpu_time, fraction_done);
    if (other_pid != 0) {
        char part[64];
        std::snprintf(part, sizeof part, "<other_pid>%d</other_pid>\n", other_pid);
        bounded_append(buffer, part, MESSAGE_BUILD_SIZE);
    }
    append_byte_counts(buffer, bytes_sent, bytes_received);
    return buffer;
}

// Nothing is clamped: 0.5 mapped into 0.2 to 0.6 gives 0.4, but 1.5 gives 0.8, past the end.
double map_fraction(double fraction, double start, double end) {
    return start + fraction * (end - start);
}

namespace {

// A malformed or non-finite number leaves the field as it was, so one garbled heartbeat
// cannot put a NaN into what the application reads.
bool read_number_after(const char* text, const char* tag, double& out) {
    const char* at = std::strstr(text, tag);
    if (!at) return false;
    const char* start = at + std::strlen(tag);
    char* end = nullptr;
    // strtod reports a range error through errno but never clears it, so a stale value would
    // reject a good number.
    errno = 0;
    double value = std::strtod(start, &end);
    // Text after the number is not checked, which lets the closing tag follow it directly.
    if (end == start || errno != 0 || !std::isfinite(value)) return false;
    out = value;
    return true;
}

}  // namespace

HEARTBEAT_INFO read_heartbeat(const char* text) {
    HEARTBEAT_INFO info;
    info.heartbeat = std::strstr(text, "<heartbeat/>") != nullptr;
    // The opening bracket is part of the search, so "<max_wss>" is not mistaken for "<wss>".
    info.has_wss = read_number_after(text, "<wss>", info.wss);
    info.has_max_wss = read_number_after(text, "<max_wss>", info.max_wss);
    info.has_suspend_network = find_bool(text, "suspend_network", info.suspend_network);
    return info;
}

unsigned control_tags(const char* text) {
    struct {
        const char* tag;
        unsigned bit;
    } const tags[] = {
        {"<suspend/>", CONTROL_SUSPEND},
        {"<resume/>", CONTROL_RESUME},
        {"<quit/>", CONTROL_QUIT},
        {"<abort/>", CONTROL_ABORT},
        {"<reread_app_info/>", CONTROL_REREAD},
        {"<network_available/>", CONTROL_NETWORK_AVAILABLE},
    };
    unsigned mask = 0;
    // Tags are tested independently, so suspend and quit in one text give 1 + 4 = 5; no tag takes
    // precedence here.
    for (const auto& t : tags)
        if (std::strstr(text, t.tag)) mask |= t.bit;
    return mask;
}

bool read_upload_status(const char* line, int& status) {
    static const char tag[] = "<status>";
    const char* at = std::strstr(line, tag);
    if (!at) return false;
    // sizeof counts the terminating NUL, hence 9 - 1 = 8 characters to skip.
    const char* start = at + sizeof tag - 1;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(start, &end, 0);
    if (end == start || errno != 0) return false;
    status = static_cast<int>(value);
    return true;
}

char* format_log_prefix(char* buffer, int size, std::time_t now, int pid) {
    // Without room for even the NUL, nothing may be written.
    if (size <= 0) return buffer;
    if (now == static_cast<std::time_t>(-1)) {
        bounded_copy(buffer, "time() failed", size);
        return buffer;
    }
    std::tm local{};
    // The Windows C library keeps localtime's result per thread; it is copied out at once.
    std::tm* got = std::localtime(&now);
    if (!got) {
        bounded_copy(buffer, "localtime() failed", size);
        return buffer;
    }
    local = *got;
    char clock[256];
    if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) == 0) {
        bounded_copy(buffer, "strftime() failed", size);
        return buffer;
    }
    // A prefix that does not fit counts as a failed format: a cut prefix would look like a
    // different time or process.
    int n = std::snprintf(buffer, static_cast<size_t>(size), "%s (%d):", clock, pid);
    // snprintf returns the full length without the NUL: "12:34:56 (789):" gives 15 and needs a
    // size of 16, so n equal to size is already a cut.
    if (n < 0 || n >= size) {
        bounded_copy(buffer, "sprintf() failed", size);
        return buffer;
    }
    buffer[size - 1] = 0;
    return buffer;
}
