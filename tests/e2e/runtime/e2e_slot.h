// Shared by the runtime's end-to-end tests: a fresh slot directory per test, the test
// application's path, and reading what it left in the slot. Win32 only.
#pragma once

#include <string>
#include <vector>

#include "tools/slot/slot_client.h"

// An empty directory of its own for the running test under the temporary folder (any earlier
// one of the same name is removed first), so tests can run in parallel.
std::string fresh_slot_dir();
// runtime_app.exe, which is built next to the test programs.
std::string runtime_app_path();
// Options for running runtime_app in `slot` with the given words.
SLOT_OPTIONS app_options(const std::string& slot, const std::vector<std::string>& words);

// The file's text with CR LF read as LF: the runtime writes its markers and log in text mode.
std::string read_text(const std::string& path);
std::string lf_text(const std::string& text);
bool file_present(const std::string& path);
// Lines of runtime_app.log in the slot.
std::vector<std::string> app_log(const SLOT_CLIENT& client);
// True when some line of `lines` contains `text`.
bool has_line(const std::vector<std::string>& lines, const std::string& text);
// Wall times (seconds) written by the app's tick actions into a file of the slot.
std::vector<double> tick_times(const SLOT_CLIENT& client, const std::string& name);
// Largest gap between successive ticks whose gap starts within [from, to] (wall times).
double largest_gap(const std::vector<double>& ticks, double from, double to);
// Seconds since 1970 (the time base of the tick files).
double wall_now();
// Starts a program without keeping any handle to it; its process id, 0 on failure.
unsigned long start_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir);
