// Win32 only: the daemons, and ending everything the wrapper started.
#include <vector>

#include "runner/job.h"
#include "runner/task_process.h"
#include "runner/wrapper.h"
#include "support/proc_tree.h"

int start_daemons(int argc, char** argv) {
    for (TASK& d : job.daemons) {
        int rc = d.run(argc, argv);
        if (rc) return rc;
    }
    return 0;
}

void kill_daemons() {
    // The daemons' job ends what they started too, orphans included; the ids serve the daemons
    // that could not be put into it. Their handles stay open for the whole run, so these ids
    // cannot have been reused.
    daemons_job().terminate();
    std::vector<int32_t> pids;
    for (const TASK& d : job.daemons) {
        if (d.process_id) pids.push_back(d.process_id);
    }
    kill_processes(pids);
}

void kill_job_processes() {
    // One snapshot of the whole tree before anything ends: once a daemon or task is gone, its
    // own children are orphans and could no longer be found.
    kill_own_descendants();
    for (TASK& t : job.tasks) {
        if (t.process) t.process->job.terminate();
    }
    kill_daemons();
}
