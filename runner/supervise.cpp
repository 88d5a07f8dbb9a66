// Win32 only: watching, pausing, metering and ending a running task.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "runner/task.h"
#include "runtime/runtime.h"
#include "support/proc_time.h"
#include "support/proc_tree.h"

namespace {

void close_handles(TASK& t) {
    if (t.process_handle) CloseHandle(t.process_handle);
    if (t.thread_handle) CloseHandle(t.thread_handle);
    t.process_handle = nullptr;
    t.thread_handle = nullptr;
}

// The tree is sampled only every tenth pass, so a task that ends in between would be credited
// with the CPU time of an old sample (none at all for a short task). Its own process's time is
// known exactly from its handle, also once it has exited.
void raise_to_own_time(TASK& t) {
    double own;
    if (t.process_handle && process_cpu_seconds(t.process_handle, own) == 0 &&
        own > t.peak_cpu_time) {
        t.peak_cpu_time = own;
    }
}

}  // namespace

bool TASK::poll(int& status) {
    if (time_limit != 0 && run_seconds > time_limit) {
        char prefix[256];
        fprintf(stderr, "%s task %s reached time limit %.0f\n", log_prefix(prefix, sizeof prefix),
                application.c_str(), time_limit);
        // The tree is measured while it still stands, the task's own process once it has
        // ended (kill waits for that), when its times are final.
        cpu_time();
        kill();
        raise_to_own_time(*this);
        exit_cpu_time = peak_cpu_time;
        status = 0;
        finished = true;
        close_handles(*this);
        return true;
    }
    // The exit code alone cannot tell a task that returned 259 (STILL_ACTIVE) from a running
    // one; the handle is signalled only once the process has ended.
    if (WaitForSingleObject(process_handle, 0) != WAIT_OBJECT_0) return false;
    DWORD code;
    if (!GetExitCodeProcess(process_handle, &code)) return false;
    status = static_cast<int>(code);
    raise_to_own_time(*this);
    exit_cpu_time = peak_cpu_time;
    finished = true;
    close_handles(*this);
    return true;
}

void TASK::kill() {
    if (!process_id) return;
    // One snapshot first, then the task itself, so it cannot start more while its tree falls.
    std::vector<int32_t> descendants;
    collect_descendants(process_id, descendants);
    if (process_handle) {
        TerminateProcess(process_handle, 0);
    } else {
        kill_processes({process_id});
    }
    kill_processes(descendants);
    if (process_handle) WaitForSingleObject(process_handle, 5000);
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
