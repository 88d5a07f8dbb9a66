// Job objects (Win32 only): a kernel-kept group of processes that takes in every process its
// members start, whether or not their parents still live, and that ends them all when the last
// handle to it closes, which Windows does for us however our process ends (a hard kill or a
// crash included).
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "support/job_accounting.h"
#include "support/win_handle.h"

class JOB_OBJECT {
public:
    // Creates the job with kill-on-close and die-on-unhandled-exception. 0, or the Windows
    // error code.
    int create();
    bool valid() const { return job_.valid(); }
    HANDLE get() const { return job_.get(); }
    // Puts a process (best created suspended) into the job; 0 or the Windows error code.
    // Refused where we ourselves run inside a job that allows neither nesting nor breakaway.
    int assign(HANDLE process);
    bool holds(HANDLE process) const;
    // Ends every member with exit code 0; the job stays usable.
    void terminate();
    // Ids of the processes that are members now; empty when none or when the list cannot be read.
    std::vector<int32_t> member_pids() const;
    // Kernel plus user CPU seconds of every process that ever belonged to the job, ended ones
    // included. Negative when the figure cannot be read.
    double cpu_seconds() const;
    // Its basic and I/O accounting and its peak memory, for the figures of a task's end.
    JOB_ACCOUNTING accounting() const;
    // Closes our handle; with no other handle open the members end.
    void close() { job_.reset(); }

private:
    WIN_HANDLE job_;
};

// Test seam: the environment variable VORNA_TEST_REFUSE_JOB_ASSIGNMENT makes assignments fail
// as they do where we run inside a job that does not let its members nest jobs (Windows 7):
// "nesting" refuses a process that already belongs to a job, any other non-empty value every
// process (an enclosing job that allows neither nesting nor breakaway). So the fallbacks can be
// exercised on systems that nest jobs. Never set outside tests.
bool job_assignment_refused_for_test(HANDLE process);

// Whether the process belongs to a job (any job).
bool in_some_job(HANDLE process);

// Whether the system starts a console host (conhost.exe) for `process`, created by us without
// a console window (CREATE_NO_WINDOW) and not yet run, inside the process's job: it is a console
// program, so it gets a console of its own, and Windows 8 and later, and Wine, start the host
// from the program itself, as its first child, before any of the program's code runs. Windows 7
// starts it from outside the job.
bool console_host_joins_job(HANDLE process);

// How create_process_in_job started a process.
struct PROCESS_START {
    bool in_job = false;          // it already belongs to the job (else the caller assigns it)
    bool handles_listed = false;  // it inherited exactly the listed handles
};

// Starts a process suspended and, where the system allows it, inside the job in the same call
// (Windows 10 and later), so no moment exists in which it runs, or could be orphaned, outside
// the job. It inherits the handles in `inherit` (inheritable ones) and no other, where the
// system can be told so (Windows Vista and later); otherwise every inheritable handle. The
// other arguments are CreateProcessA's; creation_flags gains CREATE_SUSPENDED. Returns what
// CreateProcessA returns, with the last error set on failure.
BOOL create_process_in_job(const JOB_OBJECT& job, char* command,
                           const std::vector<HANDLE>& inherit, DWORD creation_flags,
                           void* environment, const char* directory, STARTUPINFOA& startup,
                           PROCESS_INFORMATION& info, PROCESS_START& how);
