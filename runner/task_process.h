// Win32 only: what a launched task holds of the system, kept out of task.h so that the
// job-description grammar stays portable.
#pragma once

#include <windows.h>

#include "runner/task.h"
#include "support/win_handle.h"

struct TASK_PROCESS {
    WIN_HANDLE process;
    WIN_HANDLE thread;
};

// The owner a launch stores in TASK::process; the handles close when it is reset or the task
// goes away.
inline TASK::PROCESS_PTR make_task_process(HANDLE process, HANDLE thread) {
    return TASK::PROCESS_PTR(new TASK_PROCESS{WIN_HANDLE(process), WIN_HANDLE(thread)},
                             [](TASK_PROCESS* p) { delete p; });
}
