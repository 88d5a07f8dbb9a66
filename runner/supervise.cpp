// Win32 only: watching, pausing, metering and ending a running task.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runner/containment.h"
#include "runner/job.h"
#include "runner/task.h"
#include "runner/task_process.h"
#include "runner/usage.h"
#include "runtime/runtime.h"
#include "support/job_object.h"
#include "support/proc_time.h"
#include "support/proc_tree.h"

namespace {

// The readings that need no snapshot of the system: the task's own process, exact from its
// handle also once it has exited, and its job's accounting, which keeps the time of every
// member that has ended.
CPU_READINGS handle_readings(const TASK& t) {
    CPU_READINGS r;
    if (!t.process) return r;
    double own;
    if (process_cpu_seconds(t.process->process.get(), own) == 0) r.own = own;
    r.job_accounting = t.process->job.cpu_seconds();
    return r;
}

// The tree is sampled only every tenth pass, so a task that ends in between would be credited
// with the CPU time of an old sample (none at all for a short task).
void take_final_cpu_time(TASK& t) {
    t.peak_cpu_time = combined_cpu_time(t.peak_cpu_time, handle_readings(t));
}

// Test seam: VORNA_TEST_ACCOUNTING_COUNTS set takes the job's accounting as counting from the
// start, as it is seen to on Windows, so that the cost of the path Windows takes can be measured
// under Wine (where the accounting reads 0, so the figures it gives are not the task's). Never set
// outside tests and benchmarks.
ACCOUNTING_TRUST& accounting_trust() {
    static ACCOUNTING_TRUST trust([] {
        const char* value = getenv("VORNA_TEST_ACCOUNTING_COUNTS");
        return value && *value;
    }());
    return trust;
}

void append(std::vector<int32_t>& to, const std::vector<int32_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The processes a suspension acts on, as ids of `table`. A job object's members include orphans
// whose parents have ended, which no walk of parent links can find; the walks still serve where
// no job object could be had.
std::vector<int32_t> suspension_set(const TASK& t, process_table& table) {
    build_process_table(table);
    std::vector<int32_t> pids{t.process_id};
    if (!t.multi_process && !t.runs_through_shell) return pids;
    std::vector<int32_t> walked;
    collect_descendants(table,
                        t.multi_process ? static_cast<int32_t>(GetCurrentProcessId())
                                        : t.process_id,
                        walked);
    append(pids, walked);
    if (t.process) append(pids, t.process->job.member_pids());
    if (t.multi_process) append(pids, daemons_job().member_pids());
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

// Enough for processes that start processes while the suspension takes them in; bounded so
// that a tree growing faster than we can stop it cannot hold us forever.
constexpr int MAX_SET_PASSES = 16;

}  // namespace

double task_clock() {
    // The tick count goes on while the machine sleeps: a laptop that slept through the night
    // would wake with a task past its time limit, ended and counted as done.
    ULONGLONG unbiased = 0;
    QueryUnbiasedInterruptTime(&unbiased);
    return static_cast<double>(unbiased) * 1e-7;
}

bool TASK::poll(int& status, bool may_have_ended) {
    count_run_time(*this, task_clock());
    // A task that has ended is judged by its exit code, also in the moment its limit passes.
    if (time_limit != 0 && run_seconds >= time_limit &&
        !(process && WaitForSingleObject(process->process.get(), 0) == WAIT_OBJECT_0)) {
        runner_log("task %s reached time limit %.0f\n", application.c_str(), time_limit);
        // The tree is measured while it still stands, the task's own process once it has
        // ended (kill waits for that), when its times are final.
        cpu_time();
        kill();
        take_final_cpu_time(*this);
        exit_cpu_time = peak_cpu_time;
        status = 0;
        log_task_usage(*this, USAGE_END::time_limit, status);
        process.reset();
        return true;
    }
    // The exit code alone cannot tell a task that returned 259 (STILL_ACTIVE) from a running
    // one; the handle is signalled only once the process has ended.
    if (!may_have_ended || !process || WaitForSingleObject(process->process.get(), 0) != WAIT_OBJECT_0) return false;
    DWORD code;
    if (!GetExitCodeProcess(process->process.get(), &code)) return false;
    status = static_cast<int>(code);
    take_final_cpu_time(*this);
    exit_cpu_time = peak_cpu_time;
    log_task_usage(*this, USAGE_END::exited, status);
    process.reset();
    return true;
}

void TASK::kill() {
    if (!process_id) return;
    // The job takes in every process of the task at once, orphans included. The walk below
    // is the whole story only without a job object, and costs little beside it.
    if (process) process->job.terminate();
    // One snapshot first, then the task itself, so it cannot start more while its tree falls.
    process_table table;
    build_process_table(table);
    std::vector<int32_t> descendants;
    collect_descendants(table, process_id, descendants);
    if (process) {
        TerminateProcess(process->process.get(), 0);
    } else {
        kill_processes(table, {process_id});
    }
    kill_processes(table, descendants);
    if (process) WaitForSingleObject(process->process.get(), 5000);
}

namespace {

// A process the task starts while its others are being stopped would run on in a task counted
// as suspended: the set is read again until it has no new member. A thread stopped stops its
// process from starting more.
void take_into_suspension(const TASK& t) {
    TREE_SUSPENSION& held = t.process->suspension;
    for (int pass = 0; pass < MAX_SET_PASSES; ++pass) {
        process_table table;
        if (held.add(table, suspension_set(t, table)) == 0) break;
    }
}

// Whether the task's set may hold a process the suspension has not taken in. With job objects
// the member lists say so without a snapshot of the system; without them only the walk can.
bool set_may_have_grown(const TASK& t) {
    if (!t.multi_process && !t.runs_through_shell) return false;
    const TREE_SUSPENSION& held = t.process->suspension;
    auto unheld = [&held](const JOB_OBJECT& job) {
        if (!job.valid()) return true;
        const std::vector<int32_t> members = job.member_pids();
        return std::any_of(members.begin(), members.end(),
                           [&held](int32_t pid) { return !held.holds(pid); });
    };
    return unheld(t.process->job) || (t.multi_process && unheld(daemons_job()));
}

}  // namespace

void TASK::stop() {
    if (!process) return;
    take_into_suspension(*this);
    is_suspended = true;
}

void TASK::keep_stopped() {
    if (!process || !is_suspended) return;
    // What appeared after the last pass of the stop computes through the whole suspension
    // otherwise: a thread another process starts in the task, a worker the system adds to a
    // pool, a child whose creation was under way.
    if (set_may_have_grown(*this)) take_into_suspension(*this);
    process->suspension.stop_new_threads();
}

void TASK::resume() {
    if (process) process->suspension.resume();
    is_suspended = false;
}

double TASK::cpu_time() {
    CPU_READINGS readings = handle_readings(*this);
    if (accounting_trust().walk_needed(readings.job_accounting)) {
        // The walk's one table also gives the task's memory and processes where the job cannot.
        process_table table;
        build_process_table(table);
        sample_task_usage(*this, table);
        readings.tree = tree_cpu_time(table, process_id);
    }
    peak_cpu_time = combined_cpu_time(peak_cpu_time, readings);
    // A sampling pass is when the record learns of the processes the task started itself.
    // Without job objects only a walk finds them, and only while their parents live: each
    // sample records what it finds, so that a restart ends what a finished task left running.
    if (process) record_job_members(process->job);
    record_job_members(daemons_job());
    if (!(process && process->job.valid()) || (!job.daemons.empty() && !daemons_job().valid())) {
        record_descendants(static_cast<int32_t>(GetCurrentProcessId()));
    }
    return peak_cpu_time;
}
