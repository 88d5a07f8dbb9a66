// Helpers shared by the Win32 support tests.
#pragma once

#include <windows.h>

#include <string>

#include "tests/common/win32_process.h"

// A fresh directory under the temporary folder, removed with everything in it afterwards.
struct SCRATCH_DIR {
    std::string path;
    SCRATCH_DIR();
    ~SCRATCH_DIR();
    std::string operator/(const std::string& name) const { return path + "\\" + name; }
};

bool write_file(const std::string& path, const std::string& content);
