// What a task and the job used (run and suspended seconds, CPU, peak memory, processes, bytes
// read and written), and the line that says so in stderr.txt when each ends.
//
// Portable: the decision from readings to figures, the line's wording, the samples taken from
// a process table, and finding the job's line in a log. The Win32 half (usage_win.cpp) takes the
// readings and writes the lines.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/job_accounting.h"
#include "support/proc_tree.h"

struct TASK;

// What the process-list walks saw of a task's processes while it ran. The walks are the CPU
// samples' own (only where the job's accounting is not seen counting); nothing is walked for
// this alone.
struct USAGE_SAMPLES {
    double peak_memory = 0;                       // bytes, the largest sample
    std::set<std::pair<int32_t, uint64_t>> seen;  // id and creation time of each process seen
};

// Adds one sample: the process root, its descendants in the table and the listed members of
// its job (orphans among them), each counted once, the system's console hosts (conhost.exe)
// left out. The sample's memory is the larger of the sums of their working sets and of their
// page-file use.
void take_usage_sample(USAGE_SAMPLES& samples, const process_table& table, int32_t root,
                       const std::vector<int32_t>& members);

enum class FIGURE_SOURCE { not_known,
                           exact,
                           sampled };

struct USAGE_FIGURE {
    double value = 0;
    FIGURE_SOURCE source = FIGURE_SOURCE::not_known;
};

struct USAGE {
    double run_seconds = 0;
    double suspended_seconds = 0;
    USAGE_FIGURE cpu_seconds, peak_memory, processes, read_bytes, written_bytes;
};

// Everything known of a task once it has ended.
struct TASK_END_READINGS {
    double run_seconds = 0;
    double suspended_seconds = 0;
    double reported_cpu = 0;  // what the wrapper credits the task with and reports to the client
    JOB_ACCOUNTING job;       // its job object's, read once now (all below 0: no job)
    USAGE_SAMPLES samples;
    double own_peak_memory = -1;  // its own process's peak (working set or page file), bytes
    // Of the processes the wrapper put into the job (a task's one), those for which the system
    // started a console host inside it (console_host_joins_job): the job's count holds the hosts.
    int started = 1;
    int console_hosts = 0;
};

// The figures a task's readings give. A job figure above 0 is exact; one that reads 0 or could
// not be read gives way to what the samples saw ("sampled"), and with nothing seen is not known.
// The bytes are exact where the job's accounting is seen counting (any CPU or I/O above 0), a
// true 0 included; they have no stand-in. The processes are those of the task's programs: the
// console hosts the system started are left out.
USAGE task_usage(const TASK_END_READINGS& readings);
// The daemons' figures, from their shared job alone: `started` daemons, `console_hosts` of them
// with a host inside it.
USAGE daemons_usage(const JOB_ACCOUNTING& job, int started, int console_hosts);
// The job's figures: its tasks of this run added up (one at a time, so the peak is the largest
// task's), the daemons' (which run beside them) added to that; run seconds are the wall seconds
// of this run less the suspended ones. A figure is exact when every part of it is, not known when
// none is known, otherwise sampled. Daemons null: the job has none.
USAGE job_usage(const std::vector<USAGE>& tasks, const USAGE* daemons, double wall_seconds);

enum class USAGE_END { exited,
                       time_limit,
                       quitting };

// "run 12.0 s, suspended 0.0 s, CPU 11.52 s, peak memory 207.4 MiB (sampled), processes 3,
// read 1.2 MiB, written not known"
std::string format_usage(const USAGE& usage);
// "task 1 (worker.exe) used: FIGURES; it exited with status 0x0\n"; number counts from 1.
std::string task_usage_line(int number, const std::string& application, USAGE_END end,
                            int status, double time_limit, const USAGE& usage);
// "job used: FIGURES; 2 tasks and 1 daemon in this run\n"
std::string job_usage_line(const USAGE& usage, size_t tasks, size_t daemons);

// The job's line ("job used: ..." without the prefix and line end) that process pid wrote
// last into a log's text; empty when there is none.
std::string find_job_usage(const std::string& log, int32_t pid);

// ---- Win32 (usage_win.cpp) -------------------------------------------------------------------
// The sample a CPU-time walk of the task gives, from the walk's own table.
void sample_task_usage(TASK& task, const process_table& table);
// At a task's end, while its job object is still held: reads it once and logs the task's line.
void log_task_usage(const TASK& task, USAGE_END end, int status);
// Logs the job's line, once: the tasks logged so far and the daemons' job.
void log_job_usage();
