// Win32 only: applying the client's requests to the running task.
#include <string>

#include "runner/job.h"
#include "runner/usage.h"
#include "runner/wrapper.h"
#include "runtime/runtime.h"
#include "support/errors.h"

namespace {

const char* request_text(const RUNTIME_STATUS& status) {
    // The first match wins: with several flags set, a lost client is named before a quit. Abort is
    // what remains, since poll_client_messages gets here only with at least one of the three set.
    if (status.client_lost) return "the client is gone";
    if (status.quit_requested) return "quit requested by the client";
    return "abort requested by the client";
}

std::string task_named(size_t index) {
    return "task " + std::to_string(index + 1) + " of " + std::to_string(job.tasks.size()) +
           " (" + job.tasks[index].application + ")";
}

}  // namespace

void log_job_stop(const RUNTIME_STATUS& status, const TASK* ended) {
    std::string line = request_text(status);
    for (size_t i = 0; ended && i < job.tasks.size(); ++i) {
        // Matched by address, so ended must point into job.tasks; null or any other TASK adds
        // nothing to the line.
        if (&job.tasks[i] == ended) line += ": ended " + task_named(i);
    }
    // Where a restart goes on is what wrapper_checkpoint.txt says now, which the exit leaves.
    int done = 0;
    double cpu = 0;
    // done counts finished tasks and so is also the index of the next one: of 3 tasks, 1 gives
    // "task 2 of 3", while 3 leaves only the packing.
    if (read_checkpoint(done, cpu) == ERR_FOPEN) {
        line += "; no wrapper_checkpoint.txt yet: a restart begins with the first task";
    } else if (done < static_cast<int>(job.tasks.size())) {
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.1f", cpu);
        line += "; a restart resumes at " + task_named(static_cast<size_t>(done)) + ", " +
                seconds + " CPU seconds done (wrapper_checkpoint.txt)";
    } else {
        line += "; every task is done: a restart packs the outputs and finishes";
    }
    runner_log("wrapper: %s\n", line.c_str());
}

void poll_client_messages(TASK& task) {
    RUNTIME_STATUS status;
    get_runtime_status(status);
    if (status.client_lost || status.quit_requested || status.abort_requested) {
        // wrapper_checkpoint.txt is left as it is: a restarted wrapper resumes from it.
        task.kill();
        // Also ends the daemons and remaining descendants, before the log lines are written,
        // because plain_exit ends the wrapper here.
        kill_job_processes();
        log_job_stop(status, &task);
        log_task_usage(task, USAGE_END::quitting, 0);
        log_job_usage();
        plain_exit(0);
    }
    // run_task calls this on every wake, so it acts only where the client's request and the task's
    // state differ.
    if (status.suspended && !task.is_suspended) {
        task.stop();
    } else if (!status.suspended && task.is_suspended) {
        task.resume();
    }
}
