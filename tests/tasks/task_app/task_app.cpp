// A task for the wrapper's tests. Its arguments are actions, done in order:
//
//   sleep:S             sleep S seconds
//   await:FILE          wait until FILE exists
//   burn:S              use S seconds of CPU
//   ticks:FILE          from now on, append "tick <ms>" to FILE every 100 ms (own thread)
//   fraction:FILE:V     append the line V to FILE
//   progress:FILE:N:S   append 1/N, 2/N, ... 1 to FILE, S seconds apart
//   checkpoint:FILE     rewrite FILE (a new modification time)
//   pid:FILE            write this process's id to FILE
//   priority:FILE       write the scheduling priority of this, the process's first, thread
//   chain:NAME:N        start a child "pid:NAMEc ticks:NAMEc.ticks chain:NAMEc:N-1 sleep:3600",
//                       so N levels of descendants below this process
//   hold:MB             allocate MB MiB, touch every page and hold it to the end
//   run:ACTIONS         run a child with ACTIONS (commas for blanks) and wait for its end
//   orphan:NAME         start a child "pid:NAMEm chain:NAMEm:1" that ends once it has started
//                       its own child (NAMEmc): a grandchild whose parent is gone
//   print               print the arguments, current directory and environment on stdout
//   cat                 copy standard input to standard output
//   write:FILE:TEXT     write TEXT and a line feed to FILE
//   append:FILE:TEXT    append TEXT and a line feed to FILE
//   stderr:TEXT         write TEXT and a line feed to standard error
//   errticks:N          write "errtick PID K" to standard error N times, 100 ms apart
//   remove:FILE         delete FILE; exit with 93 when that fails
//   cpu:FILE            write this process's CPU seconds so far to FILE
//   remote:FILE         write "SPIN START" to FILE, the addresses (hexadecimal) of two thread
//                       routines for a test that starts threads in this process from outside:
//                       SPIN uses the CPU for ever, START starts a child with the arguments
//                       its parameter points to
//   await:FILE          wait until FILE exists
//   exit:CODE           exit now with CODE
//   report:FILE         write to FILE what the task was given: "error_mode 0x..", "priority N"
//                       (its thread's), "show_window FLAGS N" (its start-up information), for
//                       each stream "stream NAME fstat ok|failed access 0x.." (the rights its
//                       handle carries), then "file PATH" for every file it holds, "folder
//                       PATH" for every folder (its current one among them) and "object NAME"
//                       for every other named object, before FILE itself is opened
// Started under the name cmd.exe (a copy planted where a search would find it), it writes
// planted_cmd_ran.txt into its current folder and exits with 77.
// Other words are ignored (noted on standard error). Without exit the program ends with 0
// after the last action.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string after(const std::string& word, size_t n) { return word.substr(n); }

// FILE:REST split at the first colon after a drive letter's, if any ("C:\x:1").
bool split2(const std::string& text, std::string& a, std::string& b) {
    const bool drive = text.size() > 2 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    size_t from = drive ? 2 : 0;
    size_t colon = text.find(':', from);
    if (colon == std::string::npos) return false;
    a = text.substr(0, colon);
    b = text.substr(colon + 1);
    return true;
}

long long now_ms() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return static_cast<long long>(t.QuadPart / 10000);
}

void write_line(const std::string& path, const std::string& text, const char* mode) {
    FILE* f = fopen(path.c_str(), mode);
    if (!f) {
        fprintf(stderr, "task_app: can't open %s\n", path.c_str());
        exit(90);
    }
    fprintf(f, "%s\n", text.c_str());
    fclose(f);
}

DWORD WINAPI tick_thread(void* arg) {
    std::string path = *static_cast<std::string*>(arg);
    for (;;) {
        write_line(path, "tick " + std::to_string(now_ms()), "a");
        Sleep(100);
    }
    return 0;
}

double own_cpu_seconds() {
    FILETIME c, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
    auto s = [](FILETIME f) {
        ULARGE_INTEGER t;
        t.LowPart = f.dwLowDateTime;
        t.HighPart = f.dwHighDateTime;
        return t.QuadPart * 1e-7;
    };
    return s(k) + s(u);
}

void burn(double seconds) {
    const double until = own_cpu_seconds() + seconds;
    volatile double x = 1;
    while (own_cpu_seconds() < until) {
        for (int i = 0; i < 100000; ++i) x = x * 1.0000001 + 1e-9;
    }
}

// The child's process handle when `wait`, else none (null). A waited-for child shares our
// console, as a program's helpers do; the others get one of their own.
HANDLE start_child(const std::string& self, const std::string& args, bool wait = false) {
    std::string command = "\"" + self + "\" " + args;
    std::vector<char> buffer(command.begin(), command.end());
    buffer.push_back(0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // Wine may refuse a process creation under heavy load with this one error; it passes.
    for (int attempt = 0;; ++attempt) {
        if (CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE,
                           wait ? 0 : CREATE_NO_WINDOW,
                           nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            if (wait) return pi.hProcess;
            CloseHandle(pi.hProcess);
            return nullptr;
        }
        if (GetLastError() != 1359 || attempt == 20) break;
        Sleep(100);
    }
    fprintf(stderr, "task_app: can't start %s (%lu)\n", command.c_str(), GetLastError());
    exit(91);
}

std::string self_path;

DWORD WINAPI spin_for_a_remote_caller(void*) {
    volatile double x = 1;
    for (;;) x = x * 1.0000001 + 1e-9;
}

DWORD WINAPI start_child_for_a_remote_caller(void* arguments) {
    start_child(self_path, static_cast<const char*>(arguments));
    return 0;
}

void print_all(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) printf("arg %d: %s\n", i, argv[i]);
    char dir[MAX_PATH];
    GetCurrentDirectoryA(sizeof dir, dir);
    printf("cwd: %s\n", dir);
    char* block = GetEnvironmentStringsA();
    for (char* p = block; *p; p += strlen(p) + 1) printf("env: %s\n", p);
    FreeEnvironmentStringsA(block);
    fflush(stdout);
}

// What NtQueryObject tells of a handle; none of it is in the headers under these names.
constexpr int OBJECT_BASIC_INFORMATION_CLASS = 0;
constexpr int OBJECT_NAME_INFORMATION_CLASS = 1;
struct OBJECT_BASIC_INFO {
    ULONG attributes;
    ACCESS_MASK granted_access;
    ULONG handle_count, pointer_count;
    ULONG reserved[10];
};
using nt_query_object_fn = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

nt_query_object_fn nt_query_object() {
    static const auto fn = reinterpret_cast<nt_query_object_fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    return fn;
}

// The access rights a handle carries, or 0 when the system does not say.
ACCESS_MASK granted_access(HANDLE h) {
    OBJECT_BASIC_INFO info = {};
    if (!nt_query_object() ||
        nt_query_object()(h, OBJECT_BASIC_INFORMATION_CLASS, &info, sizeof info, nullptr) < 0)
        return 0;
    return info.granted_access;
}

std::string object_name(HANDLE h) {
    alignas(8) char buffer[2048];
    if (!nt_query_object() ||
        nt_query_object()(h, OBJECT_NAME_INFORMATION_CLASS, buffer, sizeof buffer, nullptr) < 0)
        return "";
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    if (!name->Buffer || name->Length == 0) return "";
    char text[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, name->Buffer, name->Length / 2, text, sizeof text - 1,
                                nullptr, nullptr);
    return std::string(text, n > 0 ? n : 0);
}

void report(const std::string& path) {
    std::vector<std::string> lines;
    char line[1024];
    const UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    snprintf(line, sizeof line, "error_mode 0x%x", mode);
    lines.push_back(line);
    snprintf(line, sizeof line, "priority %d", GetThreadPriority(GetCurrentThread()));
    lines.push_back(line);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    GetStartupInfoA(&si);
    snprintf(line, sizeof line, "show_window 0x%lx %d", si.dwFlags, si.wShowWindow);
    lines.push_back(line);
    const struct {
        const char* name;
        int fd;
        DWORD id;
    } streams[] = {{"stdin", 0, STD_INPUT_HANDLE},
                   {"stdout", 1, STD_OUTPUT_HANDLE},
                   {"stderr", 2, STD_ERROR_HANDLE}};
    for (const auto& s : streams) {
        struct _stat64 st;
        const bool ok = _fstat64(s.fd, &st) == 0;
        snprintf(line, sizeof line, "stream %s fstat %s access 0x%lx", s.name,
                 ok ? "ok" : "failed", granted_access(GetStdHandle(s.id)));
        lines.push_back(line);
    }
    // Handle values are multiples of four; a task's own are few and low.
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        HANDLE h = reinterpret_cast<HANDLE>(value);
        if (GetFileType(h) == FILE_TYPE_DISK) {
            char file[1024];
            DWORD n = GetFinalPathNameByHandleA(h, file, sizeof file, FILE_NAME_NORMALIZED);
            BY_HANDLE_FILE_INFORMATION info = {};
            const bool folder = GetFileInformationByHandle(h, &info) &&
                                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
            if (n > 0 && n < sizeof file) {
                lines.push_back(std::string(folder ? "folder " : "file ") + file);
            }
            continue;
        }
        const std::string name = object_name(h);
        if (!name.empty()) lines.push_back("object " + name);
    }
    FILE* f = fopen(path.c_str(), "w");
    if (!f) exit(90);
    for (const std::string& l : lines) fprintf(f, "%s\n", l.c_str());
    fclose(f);
}

bool ends_with_ignoring_case(const char* text, const char* suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && _stricmp(text + n - m, suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    self_path = self;
    if (ends_with_ignoring_case(self, "\\cmd.exe")) {
        write_line("planted_cmd_ran.txt", "ran", "w");
        return 77;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        std::string a, b;
        if (word.rfind("sleep:", 0) == 0) {
            Sleep(static_cast<DWORD>(atof(after(word, 6).c_str()) * 1000));
        } else if (word.rfind("await:", 0) == 0) {
            // Until the test says go by making the file, however long that takes it.
            while (GetFileAttributesA(after(word, 6).c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
        } else if (word.rfind("burn:", 0) == 0) {
            burn(atof(after(word, 5).c_str()));
        } else if (word.rfind("ticks:", 0) == 0) {
            static std::vector<std::string*> paths;
            paths.push_back(new std::string(after(word, 6)));
            CloseHandle(CreateThread(nullptr, 0, tick_thread, paths.back(), 0, nullptr));
        } else if (word.rfind("fraction:", 0) == 0 && split2(after(word, 9), a, b)) {
            write_line(a, b, "a");
        } else if (word.rfind("progress:", 0) == 0 && split2(after(word, 9), a, b)) {
            int n = atoi(b.c_str());
            double gap = atof(b.substr(b.find(':') + 1).c_str());
            for (int k = 1; k <= n; ++k) {
                char value[32];
                snprintf(value, sizeof value, "%.6f", double(k) / n);
                write_line(a, value, "a");
                if (k < n) Sleep(static_cast<DWORD>(gap * 1000));
            }
        } else if (word.rfind("checkpoint:", 0) == 0) {
            write_line(after(word, 11), "checkpoint " + std::to_string(now_ms()), "w");
        } else if (word.rfind("pid:", 0) == 0) {
            write_line(after(word, 4), std::to_string(GetCurrentProcessId()), "w");
        } else if (word.rfind("priority:", 0) == 0) {
            write_line(after(word, 9), std::to_string(GetThreadPriority(GetCurrentThread())), "w");
        } else if (word.rfind("chain:", 0) == 0 && split2(after(word, 6), a, b)) {
            int n = atoi(b.c_str());
            if (n > 0) {
                const std::string c = a + "c";
                start_child(self, "pid:" + c + " ticks:" + c + ".ticks chain:" + c + ":" +
                                      std::to_string(n - 1) + " sleep:3600");
            }
        } else if (word.rfind("hold:", 0) == 0) {
            const size_t bytes = static_cast<size_t>(atof(after(word, 5).c_str()) * 1048576);
            // Volatile: the block is never read, and its pages must be touched all the same.
            volatile char* block = static_cast<char*>(malloc(bytes));
            if (!block) exit(92);
            for (size_t k = 0; k < bytes; k += 4096) block[k] = 1;
        } else if (word.rfind("run:", 0) == 0) {
            std::string actions = after(word, 4);
            std::replace(actions.begin(), actions.end(), ',', ' ');
            HANDLE child = start_child(self, actions, true);
            WaitForSingleObject(child, INFINITE);
            CloseHandle(child);
        } else if (word.rfind("orphan:", 0) == 0) {
            const std::string m = after(word, 7) + "m";
            start_child(self, "pid:" + m + " chain:" + m + ":1");
        } else if (word == "print") {
            print_all(argc, argv);
        } else if (word == "cat") {
            // Byte for byte: no line-end translation either way.
            _setmode(_fileno(stdin), _O_BINARY);
            _setmode(_fileno(stdout), _O_BINARY);
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) fwrite(buffer, 1, n, stdout);
            fflush(stdout);
        } else if (word.rfind("write:", 0) == 0 && split2(after(word, 6), a, b)) {
            write_line(a, b, "w");
        } else if (word.rfind("append:", 0) == 0 && split2(after(word, 7), a, b)) {
            write_line(a, b, "a");
        } else if (word.rfind("stderr:", 0) == 0) {
            fprintf(stderr, "%s\n", after(word, 7).c_str());
            fflush(stderr);
        } else if (word.rfind("errticks:", 0) == 0) {
            const int n = atoi(after(word, 9).c_str());
            for (int k = 1; k <= n; ++k) {
                fprintf(stderr, "errtick %lu %d\n", GetCurrentProcessId(), k);
                fflush(stderr);
                if (k < n) Sleep(100);
            }
        } else if (word.rfind("remove:", 0) == 0) {
            if (!DeleteFileA(after(word, 7).c_str())) {
                fprintf(stderr, "task_app: can't delete %s (%lu)\n", after(word, 7).c_str(),
                        GetLastError());
                return 93;
            }
        } else if (word.rfind("cpu:", 0) == 0) {
            char text[32];
            snprintf(text, sizeof text, "%.6f", own_cpu_seconds());
            write_line(after(word, 4), text, "w");
        } else if (word.rfind("remote:", 0) == 0) {
            char text[64];
            snprintf(text, sizeof text, "%llx %llx",
                     static_cast<unsigned long long>(
                         reinterpret_cast<uintptr_t>(&spin_for_a_remote_caller)),
                     static_cast<unsigned long long>(
                         reinterpret_cast<uintptr_t>(&start_child_for_a_remote_caller)));
            write_line(after(word, 7), text, "w");
        } else if (word.rfind("report:", 0) == 0) {
            report(after(word, 7));
        } else if (word.rfind("await:", 0) == 0) {
            while (GetFileAttributesA(after(word, 6).c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
        } else if (word.rfind("exit:", 0) == 0) {
            fflush(stdout);
            ExitProcess(static_cast<UINT>(strtoul(after(word, 5).c_str(), nullptr, 0)));
        } else {
            // Words the wrapper appends (--nthreads 4, ...) are data for "print", not actions.
            fprintf(stderr, "task_app: ignoring %s\n", word.c_str());
        }
    }
    return 0;
}
