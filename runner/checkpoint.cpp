// Win32 only: replacing the wrapper's checkpoint file, and the temporary exit that a file which
// cannot be written for now ends a run with.
#include <windows.h>

#include <cstdio>
#include <string>

#include "runner/job.h"
#include "runner/wrapper.h"
#include "runtime/runtime.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/proc_time.h"

void write_checkpoint(int ntasks_completed, double cpu) {
    enter_critical_section();
    // Written aside, forced to disk, then moved over the old file: a crash or power loss at any
    // moment leaves either the old checkpoint or the new one, never an empty or partial file.
    // The text mode line end of earlier versions stays.
    char text[64];
    snprintf(text, sizeof text, "%d %f\r\n", ntasks_completed, cpu);
    FILE_FAILURE failure;
    if (write_state_file(WRAPPER_CHECKPOINT_FILE, WRAPPER_CHECKPOINT_TEMP, text, failure) != 0) {
        temporary_exit_on(failure);
        // The critical section is left all the same, so the client's requests are not held
        // back for the rest of the job.
        runner_log("can't write %s\n", WRAPPER_CHECKPOINT_FILE);
        leave_critical_section();
        return;
    }
    // Progress is recorded: whatever stopped earlier runs has been passed, so their count of
    // temporary exits in a row ends here.
    vorna_delete_file(TEMPORARY_EXITS_FILE);
    // A quit or abort pending here ends the process inside the runtime, which ends our children
    // first (kill_tree_on_exit).
    RUNTIME_STATUS status;
    get_runtime_status(status);
    if (status.quit_requested || status.abort_requested) {
        const bool running = ntasks_completed < static_cast<int>(job.tasks.size()) &&
                             job.tasks[static_cast<size_t>(ntasks_completed)].process;
        log_job_stop(status, running ? &job.tasks[static_cast<size_t>(ntasks_completed)] : nullptr);
    }
    checkpoint_done();
}

void keep_disk_reserve() {
    double size = 0;
    if (get_file_size(DISK_RESERVE_FILE, size) == 0 && size >= DISK_RESERVE_BYTES) return;
    FILE* f = fopen(DISK_RESERVE_FILE, "wb");
    if (!f) return;
    static const char zeros[DISK_RESERVE_BYTES] = {};
    fwrite(zeros, 1, sizeof zeros, f);
    fclose(f);
}

void release_disk_reserve() { DeleteFileA(DISK_RESERVE_FILE); }

void temporary_exit_on(const FILE_FAILURE& failure) {
    if (!file_failure_passes(failure.code, failure.made_by_us)) return;
    // Nothing of the job may go on writing into the slot while the run ends.
    kill_job_processes();
    // Its room takes the line, the count and the marker below when the disk is full.
    release_disk_reserve();
    char text[512];
    system_error_text(static_cast<unsigned long>(failure.code), text, sizeof text);
    runner_log("can't write %s: %s; the job stops for now and starts again in %d s\n",
               failure.file.c_str(), text, TEMPORARY_EXIT_DELAY);
    const int before = read_temporary_exit_count(TEMPORARY_EXITS_FILE);
    if (before >= TEMPORARY_EXIT_LIMIT) {
        runner_log("wrapper: %d temporary exits in a row have not helped: the job ends\n",
                   before);
        vorna_finish(EXIT_FILE_TROUBLE);
    }
    // A count that cannot be written is lost, not fatal: this exit is still a temporary one.
    FILE_FAILURE ignored;
    write_state_file(TEMPORARY_EXITS_FILE, TEMPORARY_EXITS_TEMP,
                     std::to_string(before + 1) + "\n", ignored);
    const std::string reason =
        std::string(file_failure_kind(failure.code)) + ": can't write " + failure.file;
    temporary_exit(TEMPORARY_EXIT_DELAY, reason.c_str());
    // Without the marker the client still restarts a job that exits with 0 unfinished; a
    // failure status would discard its work.
    runner_log("can't write vorna_temporary_exit\n");
    runtime_exit(0);
}
