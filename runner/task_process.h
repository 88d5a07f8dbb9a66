// Win32 only: what a launched task holds of the system, kept out of task.h so that the
// job-description grammar stays portable.
#pragma once

#include <windows.h>

#include "runner/task.h"
#include "support/job_object.h"
#include "support/proc_tree.h"
#include "support/win_handle.h"

struct TASK_PROCESS {
    WIN_HANDLE process;
    WIN_HANDLE thread;
    // A task's own job object; none for a daemon (the daemons share one, daemons_job()) and
    // none where no job object could be had. Closing it ends whatever the task left running.
    JOB_OBJECT job;
    // What TASK::stop holds stopped until TASK::resume.
    TREE_SUSPENSION suspension;
};

// The owner a launch stores in TASK::process; the handles close when it is reset or the task
// goes away.
inline TASK::PROCESS_PTR make_task_process(HANDLE process, HANDLE thread, JOB_OBJECT job) {
    return TASK::PROCESS_PTR(
        new TASK_PROCESS{WIN_HANDLE(process), WIN_HANDLE(thread), std::move(job), {}},
        [](TASK_PROCESS* p) { delete p; });
}

// The one job object of all daemons, created with the first daemon's launch.
JOB_OBJECT& daemons_job();
