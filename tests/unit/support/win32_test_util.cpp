#include "win32_test_util.h"

#include <cstdio>
#include <filesystem>

SCRATCH_DIR::SCRATCH_DIR() {
    static int serial = 0;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    path = (base / ("support_" + std::to_string(GetCurrentProcessId()) + "_" +
                    std::to_string(++serial)))
               .string();
    std::filesystem::create_directories(path);
}

SCRATCH_DIR::~SCRATCH_DIR() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool write_file(const std::string& path, const std::string& content) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    return fclose(f) == 0 && ok;
}

std::string program_dir() {
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string path(exe, n);
    return path.substr(0, path.find_last_of("\\/"));
}

bool start_program(const std::string& exe, const std::string& arguments, PROCESS_INFORMATION& pi) {
    std::string line = "\"" + exe + "\" " + arguments;
    for (int attempt = 0; attempt < 50; attempt++) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        if (CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &si, &pi)) {
            return true;
        }
        if (GetLastError() != 1359) return false;
        Sleep(100);
    }
    return false;
}
