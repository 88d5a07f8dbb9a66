// A second process for the support tests.
//   support_helper chain N [burn_ms]  start "chain N-1" (when N > 0), the last one burns burn_ms
//                                     of CPU; then each waits until killed (at most 120 s)
//   support_helper orphan PIDFILE     start "chain 0", write its id to PIDFILE, exit 0
//   support_helper lock PATH          exit with the result of taking the lock on PATH
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/filesys.h"

namespace {

DWORD start_self(const std::string& arguments) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string line = "\"" + std::string(exe) + "\" " + arguments;
    for (int attempt = 0; attempt < 50; attempt++) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (CreateProcessA(exe, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            return pi.dwProcessId;
        }
        // Wine under heavy load sometimes refuses a process start with this one error.
        if (GetLastError() != 1359) break;
        Sleep(100);
    }
    return 0;
}

void burn(int ms) {
    DWORD start = GetTickCount();
    volatile unsigned long x = 0;
    while (GetTickCount() - start < static_cast<DWORD>(ms)) x = x + 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "chain") == 0) {
        int n = atoi(argv[2]);
        int burn_ms = argc >= 4 ? atoi(argv[3]) : 0;
        if (n > 0) {
            if (start_self("chain " + std::to_string(n - 1) + " " + std::to_string(burn_ms)) == 0) {
                return 3;
            }
        } else {
            burn(burn_ms);
        }
        Sleep(120000);
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "orphan") == 0) {
        DWORD child = start_self("chain 0");
        if (child == 0) return 3;
        FILE* f = fopen(argv[2], "w");
        if (!f) return 4;
        fprintf(f, "%lu\n", static_cast<unsigned long>(child));
        fclose(f);
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "lock") == 0) {
        EXCLUSIVE_LOCK lock;
        return lock.lock(argv[2]);
    }
    return 2;
}
