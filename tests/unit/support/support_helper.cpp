// A second process for the support tests.
//   support_helper chain N [burn_ms]  start "chain N-1" (when N > 0), the last one burns burn_ms
//                                     of CPU; then each waits until killed (at most 120 s)
//   support_helper orphan PIDFILE     start "chain 0", write its id to PIDFILE, exit 0
//   support_helper lock PATH          exit with the result of taking the lock on PATH
//   support_helper spin T [L]         let threads come and go, then burn CPU on T threads (the
//                                     main one among them) until killed (at most 120 s); with
//                                     L > 0 first start "spin T L-1"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// Threads that have ended, some of them still held by a handle, are what unsettles a
// process's thread list; a snapshot must still show every live thread.
void churn_threads() {
    std::vector<HANDLE> held;
    for (int i = 0; i < 8; i++) {
        HANDLE t = CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
        if (!t) continue;
        WaitForSingleObject(t, INFINITE);
        if (i % 2) {
            CloseHandle(t);
        } else {
            held.push_back(t);  // kept open until the process ends
        }
    }
    for (int i = 0; i < 8; i++) std::thread([] {}).join();
}

[[noreturn]] void spin_forever() {
    DWORD start = GetTickCount();
    volatile unsigned long x = 0;
    while (GetTickCount() - start < 120000) x = x + 1;
    ExitProcess(0);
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
    if (argc >= 3 && strcmp(argv[1], "spin") == 0) {
        int threads = atoi(argv[2]);
        int levels = argc >= 4 ? atoi(argv[3]) : 0;
        if (levels > 0 &&
            start_self("spin " + std::to_string(threads) + " " + std::to_string(levels - 1)) == 0) {
            return 3;
        }
        churn_threads();
        // Threads come and go between the spinning ones, so a suspension that arrives while
        // the process is still starting its threads meets threads that start meanwhile.
        for (int i = 1; i < threads; i++) {
            std::thread(spin_forever).detach();
            churn_threads();
        }
        spin_forever();
    }
    return 2;
}
