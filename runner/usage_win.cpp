// Win32 only: taking a task's readings at its end and writing the usage lines.
#include <windows.h>
// psapi.h needs the base types of windows.h first.
#include <psapi.h>

#include <algorithm>
#include <vector>

#include "runner/job.h"
#include "runner/task.h"
#include "runner/task_process.h"
#include "runner/usage.h"

namespace {

// The usage lines of this run: the tasks' figures as they ended, for the job's line.
struct USAGE_LOG {
    std::vector<USAGE> tasks;
    bool job_logged = false;
};

USAGE_LOG& usage_log() {
    static USAGE_LOG log;
    return log;
}

// The most the process held, in either measure, as the system kept it; below 0 when it cannot
// be read.
double own_peak_memory(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return -1;
    return static_cast<double>(std::max(counters.PeakWorkingSetSize, counters.PeakPagefileUsage));
}

uint64_t as_number(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Since this process was created, unpacking and packing included.
double wrapper_wall_seconds() {
    FILETIME created, ended, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    GetSystemTimeAsFileTime(&now);
    const uint64_t start = as_number(created), end = as_number(now);
    return end > start ? static_cast<double>(end - start) * 1e-7 : 0;
}

int task_number(const TASK& task) {
    for (size_t i = 0; i < job.tasks.size(); ++i) {
        if (&job.tasks[i] == &task) return static_cast<int>(i) + 1;
    }
    return 0;
}

}  // namespace

void sample_task_usage(TASK& task, const process_table& table) {
    const std::vector<int32_t> members =
        task.process ? task.process->job.member_pids() : std::vector<int32_t>();
    take_usage_sample(task.usage_samples, table, task.process_id, members);
}

void log_task_usage(const TASK& task, USAGE_END end, int status) {
    TASK_END_READINGS readings;
    readings.run_seconds = task.run_seconds;
    readings.suspended_seconds = task.suspended_seconds;
    // A task the job's quitting ends is credited with what was last measured.
    readings.reported_cpu = std::max(task.exit_cpu_time, task.peak_cpu_time);
    readings.samples = task.usage_samples;
    readings.console_hosts = task.console_host_in_job ? 1 : 0;
    if (task.process) {
        readings.job = task.process->job.accounting();
        readings.own_peak_memory = own_peak_memory(task.process->process.get());
    }
    const USAGE usage = task_usage(readings);
    usage_log().tasks.push_back(usage);
    runner_log("%s", task_usage_line(task_number(task), task.application, end, status,
                                     task.time_limit, usage)
                         .c_str());
}

void log_job_usage() {
    USAGE_LOG& log = usage_log();
    if (log.job_logged) return;
    log.job_logged = true;
    USAGE daemons;
    if (!job.daemons.empty()) {
        int started = 0, hosts = 0;
        for (const TASK& d : job.daemons) {
            started += d.process_id != 0;
            hosts += d.console_host_in_job;
        }
        daemons = daemons_usage(daemons_job().accounting(), started, hosts);
    }
    const USAGE usage = job_usage(log.tasks, job.daemons.empty() ? nullptr : &daemons,
                                  wrapper_wall_seconds());
    runner_log("%s", job_usage_line(usage, log.tasks.size(), job.daemons.size()).c_str());
}
