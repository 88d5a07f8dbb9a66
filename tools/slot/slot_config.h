// What a slot run is made of: the init data values to write, the heartbeat, the scheduled
// control requests and the time limit. Portable: the command-line parser of vorna_slot fills
// these, and so do the end-to-end tests directly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct APP_INIT_DATA;

// One control request sent to the application on `control_in`, `at` seconds after it started.
struct SLOT_REQUEST {
    double at = 0;
    std::string text;  // the message as sent, e.g. "<suspend/>"
};

// Turns "suspend", "resume", "quit", "abort", "reread", "network" or "text:RAW" into the
// message text; false (and `text` untouched) for anything else.
bool request_text_for(const std::string& word, std::string& text);

// Parses "T:REQUEST" (T in seconds, a decimal number >= 0) as given to `--at`. On failure
// returns false and puts a one-line reason into `error`.
bool parse_scheduled_request(const std::string& arg, SLOT_REQUEST& out, std::string& error);

// The next due time of something done every `period` seconds that was due at `due` and has
// just been done at `now`: kept on its own grid, so a 100 ms poll does not stretch a 1 s period
// to 1.1 s, but never in the past, so a stalled client does not burst to catch up.
double next_periodic_due(double due, double period, double now);

enum class CLIENT_PID_MODE {
    own,    // the slot client's own process id: the application watches us
    given,  // `client_pid` below
    none,   // 0: the application judges us by heartbeats alone
};

struct SLOT_OPTIONS {
    // The slot directory: the application's current directory, where init_data.xml and the
    // marker files live. Created when missing. Empty means the current directory.
    std::string slot_dir;

    // The application and its arguments (argv[0] is `program`; quoting is done for you).
    std::string program;
    std::vector<std::string> args;

    // init_data.xml: written from defaults unless `write_init_data` is false; an existing file
    // named by `init_data_file` replaces the defaults; the optional values below override both.
    bool write_init_data = true;
    std::string init_data_file;
    std::string comm_obj_name;  // empty: a name unique to this run is made up
    std::optional<std::string> project_dir;
    std::optional<double> wu_cpu_time;
    std::optional<double> checkpoint_period;
    std::optional<double> fraction_done_start;
    std::optional<double> fraction_done_end;
    CLIENT_PID_MODE client_pid_mode = CLIENT_PID_MODE::own;
    int client_pid = 0;
    // Last word on the record before it is written (tests set fields not covered above).
    std::function<void(APP_INIT_DATA&)> adjust_init_data;

    // The segment is created in the global namespace first (the bare name when that is
    // refused); `global_segment` false creates it under the bare name only.
    bool global_segment = true;

    // Heartbeat period in seconds; 0 or less sends none.
    double heartbeat_period = 1.0;

    // Control requests, sent in order of `at` (ties keep their given order).
    std::vector<SLOT_REQUEST> schedule;

    // End the application after this many seconds (0: no limit): "<quit/>" first, then, if it
    // is still running `quit_grace` seconds later, it and its descendants are terminated.
    double timeout = 0;
    double quit_grace = 5.0;
};
