// Win32 only: watching, pausing, metering and ending a running task.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "runner/job.h"
#include "runner/task.h"
#include "runner/task_process.h"
#include "runtime/runtime.h"
#include "support/proc_time.h"
#include "support/proc_tree.h"

namespace {

// The tree is sampled only every tenth pass, so a task that ends in between would be credited
// with the CPU time of an old sample (none at all for a short task). Its own process's time is
// known exactly from its handle, also once it has exited.
void raise_to_own_time(TASK& t) {
    double own;
    if (t.process && process_cpu_seconds(t.process->process.get(), own) == 0 &&
        own > t.peak_cpu_time) {
        t.peak_cpu_time = own;
    }
}

}  // namespace

bool TASK::poll(int& status) {
    // A task that has ended is judged by its exit code, also in the second its limit passes.
    if (time_limit != 0 && run_seconds > time_limit &&
        !(process && WaitForSingleObject(process->process.get(), 0) == WAIT_OBJECT_0)) {
        runner_log("task %s reached time limit %.0f\n", application.c_str(), time_limit);
        // The tree is measured while it still stands, the task's own process once it has
        // ended (kill waits for that), when its times are final.
        cpu_time();
        kill();
        raise_to_own_time(*this);
        exit_cpu_time = peak_cpu_time;
        status = 0;
        process.reset();
        return true;
    }
    // The exit code alone cannot tell a task that returned 259 (STILL_ACTIVE) from a running
    // one; the handle is signalled only once the process has ended.
    if (!process || WaitForSingleObject(process->process.get(), 0) != WAIT_OBJECT_0) return false;
    DWORD code;
    if (!GetExitCodeProcess(process->process.get(), &code)) return false;
    status = static_cast<int>(code);
    raise_to_own_time(*this);
    exit_cpu_time = peak_cpu_time;
    process.reset();
    return true;
}

void TASK::kill() {
    if (!process_id) return;
    // One snapshot first, then the task itself, so it cannot start more while its tree falls.
    std::vector<int32_t> descendants;
    collect_descendants(process_id, descendants);
    if (process) {
        TerminateProcess(process->process.get(), 0);
    } else {
        kill_processes({process_id});
    }
    kill_processes(descendants);
    if (process) WaitForSingleObject(process->process.get(), 5000);
}

void TASK::stop() {
    if (multi_process) {
        toggle_descendants(false);
    } else {
        toggle_process(process_id, false);
    }
    is_suspended = true;
}

void TASK::resume() {
    if (multi_process) {
        toggle_descendants(true);
    } else {
        toggle_process(process_id, true);
    }
    is_suspended = false;
}

double TASK::cpu_time() {
    double measured = tree_cpu_time(process_id);
    if (measured > peak_cpu_time) peak_cpu_time = measured;
    return peak_cpu_time;
}
