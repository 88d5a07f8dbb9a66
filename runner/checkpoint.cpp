// Win32 only: replacing the wrapper's checkpoint file.
#include <io.h>

#include <cstdio>

#include "runner/job.h"
#include "runner/wrapper.h"
#include "runtime/runtime.h"
#include "support/filesys.h"

void write_checkpoint(int ntasks_completed, double cpu) {
    enter_critical_section();
    // Written aside, forced to disk, then moved over the old file: a crash or power loss at any
    // moment leaves either the old checkpoint or the new one, never an empty or partial file.
    bool ok = false;
    if (FILE* f = fopen(WRAPPER_CHECKPOINT_TEMP, "w")) {
        ok = fprintf(f, "%d %f\n", ntasks_completed, cpu) > 0;
        ok = fflush(f) == 0 && ok;
        ok = _commit(_fileno(f)) == 0 && ok;
        ok = fclose(f) == 0 && ok;
        if (ok) ok = vorna_rename(WRAPPER_CHECKPOINT_TEMP, WRAPPER_CHECKPOINT_FILE) == 0;
        if (!ok) remove(WRAPPER_CHECKPOINT_TEMP);
    }
    // Either way the critical section is left, so the client's requests are not held back for
    // the rest of the job. A quit or abort pending here ends the process inside the runtime,
    // which ends our children first (kill_tree_on_exit).
    if (ok) {
        checkpoint_done();
    } else {
        runner_log("can't write %s\n", WRAPPER_CHECKPOINT_FILE);
        leave_critical_section();
    }
}
