// Shared by the runtime's end-to-end tests: runtime_app run in a test's slot by the slot
// client, and reading what it left there. Win32 only.
#pragma once

#include <string>
#include <vector>

#include "tests/common/slot_fixture.h"
#include "tests/common/text_lines.h"
#include "tests/common/win32_process.h"
#include "tools/slot/slot_client.h"

// runtime_app.exe, which is built next to the test programs.
std::string runtime_app_path();
// Options for running runtime_app in `slot` with the given words.
SLOT_OPTIONS app_options(const std::string& slot, const std::vector<std::string>& words);

// Lines of runtime_app.log in the slot.
std::vector<std::string> app_log(const SLOT_CLIENT& client);
// Wall times (seconds) written by the app's tick actions into a file of the slot.
std::vector<double> tick_times(const SLOT_CLIENT& client, const std::string& name);
// Largest gap between successive ticks whose gap starts within [from, to] (wall times).
double largest_gap(const std::vector<double>& ticks, double from, double to);
// Starts a program without keeping any handle to it; its process id, 0 on failure.
unsigned long start_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir);
