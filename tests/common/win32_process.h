// Starting and watching the programs under test (Win32).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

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

bool process_alive(int pid);

// The system clock in milliseconds since 1601, the clock of task_app's tick lines.
long long now_ms();
// The system clock in seconds since 1970, the time base of runtime_app's tick files.
double wall_now();
