/*
 * Builds the options for a runtime_app run and turns the files it leaves in the slot into log
 * lines and tick times. A test passes app_options to a slot client, lets the job run, then reads
 * the results through that client's slot path; largest_gap works on the times from tick_times.
 */
#include "tests/e2e/runtime/runtime_app_run.h"

#include <cstdlib>

std::string runtime_app_path() { return program_dir() + "\\runtime_app.exe"; }

SLOT_OPTIONS app_options(const std::string& slot, const std::vector<std::string>& words) {
    SLOT_OPTIONS o;
    o.slot_dir = slot;
    o.program = runtime_app_path();
    o.args = words;
    return o;
}

std::vector<std::string> app_log(const SLOT_CLIENT& client) {
    return lines_of(read_text(client.slot_path("runtime_app.log")));
}

std::vector<double> tick_times(const SLOT_CLIENT& client, const std::string& name) {
    std::vector<double> ticks;
    for (const std::string& l : lines_of(read_text(client.slot_path(name))))
        if (!l.empty()) ticks.push_back(std::atof(l.c_str()) / 1000.0);
    return ticks;
}

// Measures from tick to tick, so a thread that stops for good shows no gap; check the last tick as
// well.
double largest_gap(const std::vector<double>& ticks, double from, double to) {
    double gap = 0;
    for (size_t i = 1; i < ticks.size(); ++i)
        if (ticks[i - 1] >= from && ticks[i - 1] <= to && ticks[i] - ticks[i - 1] > gap)
            gap = ticks[i] - ticks[i - 1];
    return gap;
}

unsigned long start_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir) {
    PROCESS_INFORMATION pi;
    if (!start_process(program, args, 0, dir.c_str(), pi)) return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}
