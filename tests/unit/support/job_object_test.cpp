// Which processes the system gives a console host inside their job, read from the image before
// the process has run.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/job_object.h"
#include "win32_test_util.h"

namespace {

// Whether the host joins the job of `program` started as the wrapper starts a task (suspended,
// with no console window), asked before it runs; -1 when it cannot be started.
int host_joins(const std::string& program) {
    PROCESS_INFORMATION pi = {};
    if (!start_process(program, {}, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, pi)) return -1;
    const bool joins = console_host_joins_job(pi.hProcess);
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return joins;
}

// Under Wine, which starts every console program's host inside its job (as Windows 8 does).
TEST(JobObject, AConsoleProgramsHostJoinsItsJobAGuiProgramGetsNone) {
    EXPECT_EQ(host_joins(program_dir() + "\\support_helper.exe"), 1);
    // The wrapper is built for the GUI subsystem.
    EXPECT_EQ(host_joins(program_dir() + "\\vorna_wrapper.exe"), 0);
}

}  // namespace
