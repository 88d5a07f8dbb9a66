// What vorna_slot shows: the live progress line, one line per message, the final report.
// Portable text formatting; drawing on the console is the program's part.
#pragma once

#include <cstdint>
#include <string>

#include "tools/slot/slot_messages.h"

struct PROGRESS_VIEW {
    bool has_status = false;  // a status message has arrived
    STATUS_VALUES status;     // the latest one
    double elapsed = 0;       // seconds since the start
    bool suspended = false;   // we asked for a suspension and no resumption since
    bool exited = false;
};

// "[#########-----------]  45.0%  cpu 0:00:12.3  ckpt 0:00:10.0  elapsed 0:00:31  running"
// `bar_width` characters between the brackets (0 gives the length of the rest). Before the first status message the bar is
// empty and the figures read "--".
std::string progress_line(const PROGRESS_VIEW& view, int bar_width);

// One plain line for a message: "  12.3 s  status_out  fraction 0.4500, cpu 3.21 s, ..." for a
// status message, the raw text (line feeds shown as blanks) otherwise; arrows show direction.
std::string message_line(const SLOT_MESSAGE& message);

// "1:02:03" for 3723 seconds; with `tenths`, "0:00:12.3".
std::string format_duration(double seconds, bool tenths);

// How the application's run ended, for the final report.
struct FINAL_STATE {
    uint32_t exit_code = 0;
    std::string program;     // the application's file name
    double cpu_seconds = 0;  // of the application's own process
    // The CPU time the application last reported (a wrapper reports its tasks' too).
    bool has_reported_cpu = false;
    double reported_cpu = 0;
    bool timed_out = false;
    bool ended_by_force = false;  // still running at the end of the quit's grace
    double timeout = 0;
    SLOT_MARKERS markers;
    // The wrapper's last "job used: ..." line of this run in stderr.txt (empty: none).
    std::string job_usage;
};

// The final report: exit code in decimal and hex, whose CPU time, what the job used, the marker
// files found and, for an absent finish marker, why.
std::string final_report(const FINAL_STATE& state);
