#include "tests/common/win32_process.h"

namespace {

// What Wine answers now and then to a process creation under heavy parallel load.
constexpr DWORD WINE_TRANSIENT_ERROR = 1359;

unsigned long long filetime_now() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return t.QuadPart;
}

}  // namespace

std::string program_dir() {
    char exe[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string path(exe, n);
    return path.substr(0, path.find_last_of("\\/"));
}

bool start_process_line(const std::string& program, const std::string& arguments, DWORD flags,
                        const char* dir, PROCESS_INFORMATION& pi, const STARTUPINFOA* si) {
    STARTUPINFOA plain = {};
    plain.cb = sizeof plain;
    STARTUPINFOA start = si ? *si : plain;
    const BOOL inherit = si && (si->dwFlags & STARTF_USESTDHANDLES) ? TRUE : FALSE;
    std::string line = "\"" + program + "\"";
    if (!arguments.empty()) line += " " + arguments;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        if (CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, inherit, flags,
                           nullptr, dir, &start, &pi)) {
            return true;
        }
        if (GetLastError() != WINE_TRANSIENT_ERROR) return false;
        Sleep(100);
    }
    return false;
}

bool start_process(const std::string& program, const std::vector<std::string>& args, DWORD flags,
                   const char* dir, PROCESS_INFORMATION& pi, const STARTUPINFOA* si) {
    std::string arguments;
    for (const std::string& a : args) arguments += (arguments.empty() ? "\"" : " \"") + a + "\"";
    return start_process_line(program, arguments, flags, dir, pi, si);
}

bool process_alive(int pid) {
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

long long now_ms() { return static_cast<long long>(filetime_now() / 10000); }

double wall_now() { return static_cast<double>(filetime_now() - 116444736000000000ULL) / 1e7; }
