// Starting and watching the programs under test (Win32).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/proc_time.h"

// The folder of the running test program, where the programs it starts are built.
std::string program_dir();

// CreateProcessA with the command line `"program" arguments`, retried while Wine refuses it with
// its transient error under load; false when it cannot be started. With `si`, the child gets its
// standard handles from it (and inherits the handles marked inheritable).
bool start_process_line(const std::string& program, const std::string& arguments, DWORD flags,
                        const char* dir, PROCESS_INFORMATION& pi,
                        const STARTUPINFOA* si = nullptr);
// The same with each of `args` quoted.
bool start_process(const std::string& program, const std::vector<std::string>& args, DWORD flags,
                   const char* dir, PROCESS_INFORMATION& pi, const STARTUPINFOA* si = nullptr);

// Runs the program as start_process_line does, in `dir`, with its standard output and error
// written to `out_path` and no standard input, and waits for it at most `wait_ms`. Its exit
// code; 0xFFFFFFFF when `out_path` cannot be created, 0xFFFFFFFE when it does not start.
DWORD run_to_file(const std::string& program, const std::string& arguments, const char* dir,
                  const std::string& out_path, DWORD wait_ms);
// Each of `args` quoted, as start_process does.
std::string quoted_arguments(const std::vector<std::string>& args);

bool process_alive(int pid);

// The system clock in milliseconds since 1601, the clock of task_app's tick lines.
long long now_ms();
