// Portable half of the containment record and the CPU-time rule.
#include "runner/containment.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

std::string format_process_record(const std::vector<PROCESS_STAMP>& stamps) {
    std::string text;
    char line[64];
    for (const PROCESS_STAMP& s : stamps) {
        snprintf(line, sizeof line, "%" PRId32 " %" PRIu64 "\n", s.pid, s.create_time);
        text += line;
    }
    return text;
}

std::vector<PROCESS_STAMP> parse_process_record(const std::string& text) {
    std::vector<PROCESS_STAMP> stamps;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        long long pid = 0;
        unsigned long long created = 0;
        char rest = 0;
        if (sscanf(line.c_str(), "%lld %llu %c", &pid, &created, &rest) != 2) continue;
        // %llu takes a sign and wraps; no field of ours has one.
        if (line.find('-') != std::string::npos || pid <= 0 || pid > INT32_MAX || created == 0) {
            continue;
        }
        stamps.push_back({static_cast<int32_t>(pid), static_cast<uint64_t>(created)});
    }
    return stamps;
}

double combined_cpu_time(double previous, const CPU_READINGS& readings) {
    double result = previous;
    for (double r : {readings.job_accounting, readings.tree, readings.own}) {
        // A NaN compares false and so is dropped like a reading that could not be taken.
        if (r > result) result = r;
    }
    return result;
}
