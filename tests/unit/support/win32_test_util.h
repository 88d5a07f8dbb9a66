// Helpers shared by the Win32 support tests.
#pragma once

#include <windows.h>

#include <string>

// A fresh directory under the temporary folder, removed with everything in it afterwards.
struct SCRATCH_DIR {
    std::string path;
    SCRATCH_DIR();
    ~SCRATCH_DIR();
    std::string operator/(const std::string& name) const { return path + "\\" + name; }
};

bool write_file(const std::string& path, const std::string& content);

// The directory of the running test program.
std::string program_dir();

// Starts a program (retrying Wine's transient error 1359); false when it cannot be started.
bool start_program(const std::string& exe, const std::string& arguments, PROCESS_INFORMATION& pi);
