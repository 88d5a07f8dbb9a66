// What the wrapper keeps to contain a job's processes: the record of the processes it started
// (so that a wrapper restarted after a hard kill can end what its predecessor left running)
// and the rule that combines a task's CPU-time readings.
//
// Portable: the record's text form and the CPU rule. The Win32 half (process_record.cpp)
// writes the record and ends recorded processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The record, in the slot directory beside the wrapper's checkpoint.
constexpr const char* PROCESS_RECORD_FILE = "wrapper_processes.txt";
constexpr const char* PROCESS_RECORD_TEMP = "wrapper_processes.txt.tmp";

// A process as the record names it: ids are reused, an id together with the process's creation
// time (100 ns units since 1601, as the system gives it) is not.
struct PROCESS_STAMP {
    int32_t pid = 0;
    uint64_t create_time = 0;
    bool operator==(const PROCESS_STAMP& o) const {
        return pid == o.pid && create_time == o.create_time;
    }
};

// One line per process, "<pid> <creation time>\n".
std::string format_process_record(const std::vector<PROCESS_STAMP>& stamps);
// The stamps of a record's text; a line that does not hold two positive numbers is skipped (a
// record is written whole or not at all, so such a line is never ours).
std::vector<PROCESS_STAMP> parse_process_record(const std::string& text);

// The readings of one measurement of a task's CPU seconds. A reading below 0 could not be
// taken. The job object's accounting counts every process that ever belonged to the task, ended
// ones included, but reads 0 under Wine; the tree walk sees only the processes alive now that
// descend from the task; the task's own process is exact, also after it has ended (on Windows:
// Wine gives the reader's own times for another process).
struct CPU_READINGS {
    double job_accounting = -1;
    double tree = -1;
    double own = -1;
};
// The task's CPU time after a measurement: the largest reading, and never below what was
// credited before (previous), so a child that ends between two measurements is not lost.
double combined_cpu_time(double previous, const CPU_READINGS& readings);

// Whether a measurement walks the system's process list as well. The walk snapshots every
// process and thread of the machine (milliseconds where there are many, and under Wine, which
// fills the list from /proc); the job's accounting is one call and exact. The walk is needed
// where no job holds the task (no accounting to read, below 0) and while the accounting has not
// yet been seen to count: it reads 0 under Wine, and so it does for a task that has used no
// CPU yet. Counting is a property of the system, so what was seen holds for every later task.
class ACCOUNTING_TRUST {
public:
    explicit ACCOUNTING_TRUST(bool seen_counting = false) : seen_counting_(seen_counting) {}
    bool walk_needed(double job_accounting) {
        if (job_accounting > 0) seen_counting_ = true;
        return !(job_accounting >= 0 && seen_counting_);
    }

private:
    bool seen_counting_;
};

// Win32: the record and the restart clean-up (process_record.cpp).
class JOB_OBJECT;
// Adds a started process to the record and rewrites it (aside, then moved over the old one).
void record_process(void* process_handle);
// Adds the members of a job object that are not yet in the record.
void record_job_members(const JOB_OBJECT& job);
// Adds the descendants of a process that are not yet in the record (where no job object holds
// them, a walk finds them only while their parents live).
void record_descendants(int32_t root);
// Before anything is launched: ends every process of the record left by an earlier wrapper in
// this slot that still runs (same id and creation time), with its descendants, logs how many
// when any were ended, and starts a new record. Returns that number.
int end_recorded_processes();
