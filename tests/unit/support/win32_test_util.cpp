/*
 * Gives a test a directory of its own, named from the process id and a counter so that neither
 * parallel processes nor several objects in one process share it, and writes its files byte for
 * byte.
 */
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
    // fclose comes first in the expression, so the file is closed even after a short write.
    return fclose(f) == 0 && ok;
}
