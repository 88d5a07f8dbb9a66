/*
 * Starts child processes and watches them. Both start_process and run_to_file go through
 * start_process_line, which builds the command line and does the retrying. After a successful
 * start the caller owns the two handles in pi and must close them; run_to_file does that itself.
 */
#include "tests/common/win32_process.h"

namespace {

// What Wine answers now and then to a process creation under heavy parallel load.
constexpr DWORD WINE_TRANSIENT_ERROR = 1359;

// Counts in units of 100 ns. The two 32-bit halves are joined through the union.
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
    // Either separator counts and the last one is cut off: "C:\b\t.exe" gives "C:\b".
    return path.substr(0, path.find_last_of("\\/"));
}

bool start_process_line(const std::string& program, const std::string& arguments, DWORD flags,
                        const char* dir, PROCESS_INFORMATION& pi, const STARTUPINFOA* si) {
    STARTUPINFOA plain = {};
    plain.cb = sizeof plain;
    STARTUPINFOA start = si ? *si : plain;
    // Without standard handles to pass on, the child inherits none of this process's handles.
    const BOOL inherit = si && (si->dwFlags & STARTF_USESTDHANDLES) ? TRUE : FALSE;
    std::string line = "\"" + program + "\"";
    if (!arguments.empty()) line += " " + arguments;
    // Up to 50 tries with 100 ms after each refusal, so about 5 seconds of sleeping before giving
    // up; a different error ends the loop at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // CreateProcessA takes a writable, terminated command line, so each attempt gets a new
        // copy.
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

std::string quoted_arguments(const std::vector<std::string>& args) {
    std::string arguments;
    for (const std::string& a : args) arguments += (arguments.empty() ? "\"" : " \"") + a + "\"";
    return arguments;
}

bool start_process(const std::string& program, const std::vector<std::string>& args, DWORD flags,
                   const char* dir, PROCESS_INFORMATION& pi, const STARTUPINFOA* si) {
    return start_process_line(program, quoted_arguments(args), flags, dir, pi, si);
}

DWORD run_to_file(const std::string& program, const std::string& arguments, const char* dir,
                  const std::string& out_path, DWORD wait_ms) {
    // TRUE makes the file handle inheritable, which the child needs to write through it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 0xFFFFFFFF;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    const bool started = start_process_line(program, arguments, CREATE_NO_WINDOW, dir, pi, &si);
    // The child holds its own inherited copy by now. Closing ours before the check covers the
    // failed start as well.
    CloseHandle(out);
    if (!started) return 0xFFFFFFFE;
    if (WaitForSingleObject(pi.hProcess, wait_ms) != WAIT_OBJECT_0) {
        // Ending is asynchronous: wait for it, or the exit code still reads "running".
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    // A program ended for running over wait_ms reports 1, the code given to TerminateProcess.
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// A process handle becomes signalled when its process ends, so a zero wait that times out means it
// still runs. A pid of 0, as atoi gives for an empty pid file, counts as not alive.
bool process_alive(int pid) {
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// 10000 units of 100 ns make one millisecond.
long long now_ms() { return static_cast<long long>(filetime_now() / 10000); }
