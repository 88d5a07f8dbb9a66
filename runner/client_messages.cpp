// Win32 only: applying the client's requests to the running task.
#include "runner/usage.h"
#include "runner/wrapper.h"
#include "runtime/runtime.h"
#include "support/errors.h"

void poll_client_messages(TASK& task) {
    RUNTIME_STATUS status;
    get_runtime_status(status);
    if (status.client_lost || status.quit_requested || status.abort_requested) {
        // wrapper_checkpoint.txt is left as it is: a restarted wrapper resumes from it.
        task.kill();
        kill_job_processes();
        log_task_usage(task, USAGE_END::quitting, 0);
        log_job_usage();
        plain_exit(0);
    }
    if (status.suspended && !task.is_suspended) {
        task.stop();
    } else if (!status.suspended && task.is_suspended) {
        task.resume();
    }
}
