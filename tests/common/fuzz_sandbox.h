// A folder of the fuzz target's own under /tmp, made on first use and removed when the process
// ends, so that the smoke runs of every test run leave nothing behind. Host build only.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline const std::filesystem::path& fuzz_sandbox(const char* target) {
    static const std::filesystem::path dir = [target] {
        std::string name = std::string("/tmp/") + target + "_XXXXXX";
        if (!mkdtemp(&name[0])) std::abort();
        return std::filesystem::path(name);
    }();
    static const int removed_at_exit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    (void)removed_at_exit;
    return dir;
}
