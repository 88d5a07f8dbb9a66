// The wrapper's costs as the client sees them.
//
//   runner_bench cost [SECONDS]      the wrapper supervising a task that sleeps SECONDS (60),
//                                    on Wine's path and on the one Windows takes, against the
//                                    runtime alone with the wrapper's options and the same
//                                    sleeping program without either
//   runner_bench reaction [TRIALS]   from a suspend, resume or quit request to the task's threads
//                                    all stopped, all running again, or its process's end (20
//                                    trials each)
//   runner_bench tasks [ROUNDS]      a task's cost to the job: a job of 30 tasks that end at
//                                    once against a job of one, beside the cost of starting the
//                                    same program from cmd.exe (3 rounds)
//
// Needs vorna_wrapper.exe and task_app.exe next to it.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/slot/slot_client.h"

namespace fs = std::filesystem;

namespace {

long long now_ms() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return static_cast<long long>(t.QuadPart / 10000);
}

std::string bin_dir() {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    return fs::path(self).parent_path().string();
}

std::string fresh_dir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / "vorna_runner_bench" /
                   (name + "_" + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir.string();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<long long> ticks_in(const std::string& path) {
    std::vector<long long> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("tick ", 0) == 0) out.push_back(atoll(line.c_str() + 5));
    }
    return out;
}

std::string job_for(const std::string& actions, int tasks = 1) {
    std::string job = "<job_desc>\n";
    for (int i = 0; i < tasks; ++i) {
        job += "<task>\n<application>" + bin_dir() + "\\task_app.exe</application>\n" +
               "<command_line>" + actions + "</command_line>\n</task>\n";
    }
    return job + "</job_desc>\n";
}

bool start_wrapper(SLOT_CLIENT& slot, const std::string& dir, const std::string& actions,
                   int tasks = 1) {
    write_file(dir + "\\job.xml", job_for(actions, tasks));
    SLOT_OPTIONS o;
    o.slot_dir = dir;
    o.program = bin_dir() + "\\vorna_wrapper.exe";
    if (slot.start(o) != SLOT_OK) {
        fprintf(stderr, "runner_bench: can't start the wrapper: %s\n", slot.error().c_str());
        return false;
    }
    return true;
}

// Under Wine the times the system gives for another process are not to be trusted, so each
// side reports its own: the wrapper's runtime puts its process's CPU time into the status
// message it sends as it finishes, the others write theirs at their end.
struct COSTS {
    // The wrapper supervising a sleeping task, as it does under Wine, where the job's accounting
    // reads 0 and each CPU sample walks the system's process list.
    double wrapper = 0;
    // The same on the path Windows takes, where the accounting is seen counting and no sample
    // walks the list (set by the wrapper's test seam; the task's CPU figures it reports under
    // Wine are then not the task's, its own cost is what this measures).
    double wrapper_windows_path = 0;
    double runtime = 0;  // the runtime alone, with the wrapper's options (runtime_app)
    double plain = 0;    // the sleeping program alone
};

bool start_program(SLOT_CLIENT& slot, const std::string& dir, const std::string& program,
                   const std::vector<std::string>& args) {
    SLOT_OPTIONS o;
    o.slot_dir = dir;
    o.program = bin_dir() + "\\" + program;
    o.args = args;
    if (slot.start(o) == SLOT_OK) return true;
    fprintf(stderr, "runner_bench: can't start %s: %s\n", program.c_str(), slot.error().c_str());
    return false;
}

// A wrapper started with the seam set in its environment (children inherit ours).
bool start_wrapper_on_windows_path(SLOT_CLIENT& slot, const std::string& dir,
                                   const std::string& actions) {
    SetEnvironmentVariableA("VORNA_TEST_ACCOUNTING_COUNTS", "1");
    const bool started = start_wrapper(slot, dir, actions);
    SetEnvironmentVariableA("VORNA_TEST_ACCOUNTING_COUNTS", nullptr);
    return started;
}

double wrapper_cpu(const SLOT_CLIENT& slot) {
    const STATUS_VALUES& last = slot.last_status();
    if (slot.running() || slot.exit_code() != 0 || !last.has_current_cpu_time) return -1;
    return last.current_cpu_time;
}

bool run_sides(double seconds, COSTS& out) {
    const std::string wrapper_dir = fresh_dir("cost_wrapper");
    const std::string windows_path_dir = fresh_dir("cost_wrapper_windows_path");
    const std::string runtime_dir = fresh_dir("cost_runtime");
    const std::string plain_dir = fresh_dir("cost_plain");
    const std::string sleep = "sleep:" + std::to_string(seconds);
    SLOT_CLIENT wrapped, windows_path, runtime, plain;
    if (!start_wrapper(wrapped, wrapper_dir, sleep) ||
        !start_wrapper_on_windows_path(windows_path, windows_path_dir, sleep) ||
        !start_program(runtime, runtime_dir, "runtime_app.exe", {sleep, "cpu", "exit:0"}) ||
        !start_program(plain, plain_dir, "task_app.exe", {sleep, "cpu:cpu.txt"})) {
        return false;
    }
    // All at once, so they share whatever load the machine has.
    SLOT_CLIENT* sides[] = {&wrapped, &windows_path, &runtime, &plain};
    const double deadline = seconds + 60;
    auto any_running = [&] {
        return std::any_of(std::begin(sides), std::end(sides),
                           [](SLOT_CLIENT* s) { return s->running(); });
    };
    while (any_running() && wrapped.elapsed() < deadline) {
        for (SLOT_CLIENT* s : sides) s->poll();
        Sleep(100);
    }
    double plain_cpu = -1, runtime_cpu = -1;
    std::ifstream(plain_dir + "\\cpu.txt") >> plain_cpu;
    std::ifstream log(runtime_dir + "\\runtime_app.log");
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("cpu ", 0) == 0) runtime_cpu = atof(line.c_str() + 4);
    }
    out.wrapper = wrapper_cpu(wrapped);
    out.wrapper_windows_path = wrapper_cpu(windows_path);
    out.runtime = runtime_cpu;
    out.plain = plain_cpu;
    if (any_running() || out.wrapper < 0 || out.wrapper_windows_path < 0 || plain_cpu < 0 ||
        runtime_cpu < 0) {
        fprintf(stderr, "runner_bench: a run did not end cleanly (wrapper exits %u and %u)\n",
                wrapped.exit_code(), windows_path.exit_code());
        return false;
    }
    return true;
}

int cost(double seconds) {
    // Start-up costs differ (the wrapper reads its job, sets up diagnostics and the client
    // link); a short run beside the long one takes them out of the per-minute figures.
    const double short_seconds = 10;
    COSTS brief, full;
    if (!run_sides(short_seconds, brief) || !run_sides(seconds, full)) return 1;
    const double minutes = (seconds - short_seconds) / 60.0;
    auto per_minute = [&](double COSTS::*side) { return (full.*side - brief.*side) / minutes; };
    const double wrapper = per_minute(&COSTS::wrapper);
    const double windows_path = per_minute(&COSTS::wrapper_windows_path);
    const double runtime = per_minute(&COSTS::runtime);
    const double plain = per_minute(&COSTS::plain);
    printf("supervision cost (CPU seconds each process reports for itself)\n");
    for (const auto& [run, c] : {std::make_pair(short_seconds, brief), std::make_pair(seconds, full)}) {
        printf("  %4.0f s task: wrapper %.3f (on the path Windows takes %.3f), runtime alone "
               "%.3f, plain sleeping program %.3f\n",
               run, c.wrapper, c.wrapper_windows_path, c.runtime, c.plain);
    }
    printf("  per minute of task: wrapper %.4f (on the path Windows takes %.4f), runtime alone "
           "%.4f, plain %.4f\n",
           wrapper, windows_path, runtime, plain);
    printf("  supervision, the wrapper over the runtime alone: %.4f CPU s per minute on the path "
           "Windows takes (target at most 0.02), %.4f with Wine's walk of the process list\n",
           windows_path - runtime, wrapper - runtime);
    printf("  the wrapper over the plain program: %.4f CPU s per minute (Windows path %.4f)\n",
           wrapper - plain, windows_path - plain);
    return 0;
}

struct FIGURES {
    std::vector<double> seconds;
    void add(double s) { seconds.push_back(std::max(0.0, s)); }
    double at(double q) const {
        std::vector<double> v = seconds;
        std::sort(v.begin(), v.end());
        if (v.empty()) return 0;
        size_t i = static_cast<size_t>(q * (v.size() - 1) + 0.5);
        return v[std::min(i, v.size() - 1)];
    }
    void print(const char* what) const {
        printf("  %-8s n=%2zu  median %.3f s  p95 %.3f s  max %.3f s  (target p95 at most 0.2 s)\n",
               what, seconds.size(), at(0.5), at(0.95), at(1.0));
    }
};

// The threads of a process, opened to read their suspend counts.
std::vector<HANDLE> threads_of(DWORD pid) {
    std::vector<HANDLE> threads;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return threads;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        if (HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            threads.push_back(t);
        }
    }
    CloseHandle(snapshot);
    return threads;
}

// Whether every thread is suspended (or, with suspended false, every one runs). A suspend count
// is read by a suspension of our own, undone at once: counts add up, so the reading never
// changes what the wrapper did.
bool all_suspended(const std::vector<HANDLE>& threads, bool suspended) {
    for (HANDLE t : threads) {
        const DWORD before = SuspendThread(t);
        if (before == static_cast<DWORD>(-1)) return false;
        ResumeThread(t);
        if ((before > 0) != suspended) return false;
    }
    return true;
}

// Seconds from `sent` (ms) until done() holds, looked at every millisecond while the slot client
// goes on with its 100 ms polls; negative when 10 s pass first.
double seconds_until(SLOT_CLIENT& slot, long long sent, const std::function<bool()>& done) {
    long long next_poll = now_ms() + 100;
    while (now_ms() - sent < 10000) {
        if (done()) return (now_ms() - sent) / 1000.0;
        if (now_ms() >= next_poll) {
            slot.poll();
            next_poll += 100;
        }
        Sleep(1);
    }
    return -1;
}

// The request leaves in the first poll after it is queued; that moment is the start. The slot
// client and the runtime's timer both keep a 100 ms beat, so the request is first held back for
// a random part of one: it then meets the timer's tick at any point of the beat.
long long send_now(SLOT_CLIENT& slot, const char* text, double beat_phase) {
    Sleep(static_cast<DWORD>(beat_phase * 100));
    slot.send_control(text);
    slot.poll();
    return now_ms();
}

int reaction(int trials) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    FIGURES suspend, resume, quit;

    {
        const std::string dir = fresh_dir("reaction_pause");
        const std::string ticks = dir + "\\t.ticks";
        const std::string pid_file = dir + "\\t.pid";
        SLOT_CLIENT slot;
        if (!start_wrapper(slot, dir, "pid:t.pid ticks:t.ticks sleep:3600")) return 1;
        // The tick thread runs once the first tick is written: both threads are there.
        slot.wait_until([&] { return ticks_in(ticks).size() >= 3; }, 30);
        int pid = 0;
        std::ifstream(pid_file) >> pid;
        const std::vector<HANDLE> threads = threads_of(static_cast<DWORD>(pid));
        if (threads.size() < 2) {
            fprintf(stderr, "runner_bench: can't open the task's threads\n");
            return 1;
        }
        for (int i = 0; i < trials; ++i) {
            // Requests land anywhere in the wrapper's second of periodic duties.
            slot.run_for(0.5 + phase(random));
            long long sent = send_now(slot, "<suspend/>", phase(random));
            const double stopped = seconds_until(slot, sent, [&] { return all_suspended(threads, true); });
            if (stopped >= 0) suspend.add(stopped);
            slot.run_for(0.5 + phase(random));
            sent = send_now(slot, "<resume/>", phase(random));
            const double running = seconds_until(slot, sent, [&] { return all_suspended(threads, false); });
            if (running >= 0) resume.add(running);
        }
        for (HANDLE t : threads) CloseHandle(t);
        slot.send_control("<quit/>");
        slot.wait_exit(30);
    }

    for (int i = 0; i < trials; ++i) {
        const std::string dir = fresh_dir("reaction_quit");
        SLOT_CLIENT slot;
        if (!start_wrapper(slot, dir, "pid:t.pid sleep:3600")) return 1;
        const std::string pid_file = dir + "\\t.pid";
        slot.wait_until([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }, 30);
        int pid = 0;
        std::ifstream(pid_file) >> pid;
        HANDLE task = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!task) {
            fprintf(stderr, "runner_bench: can't open the task\n");
            return 1;
        }
        slot.run_for(0.5 + phase(random));
        const long long sent = send_now(slot, "<quit/>", phase(random));
        slot.wait_until([&] { return WaitForSingleObject(task, 0) == WAIT_OBJECT_0; }, 30);
        FILETIME created, exited, kernel, user;
        if (WaitForSingleObject(task, 0) == WAIT_OBJECT_0 &&
            GetProcessTimes(task, &created, &exited, &kernel, &user)) {
            ULARGE_INTEGER t;
            t.LowPart = exited.dwLowDateTime;
            t.HighPart = exited.dwHighDateTime;
            quit.add((static_cast<long long>(t.QuadPart / 10000) - sent) / 1000.0);
        }
        CloseHandle(task);
        slot.wait_exit(30);
    }

    printf("reaction to the client's requests (%d trials)\n", trials);
    suspend.print("suspend");
    resume.print("resume");
    quit.print("quit");
    return 0;
}


// Seconds from a process's creation to its exit, as the system recorded them; negative when
// they cannot be read.
double lifetime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    auto count = [](FILETIME t) {
        ULARGE_INTEGER u;
        u.LowPart = t.dwLowDateTime;
        u.HighPart = t.dwHighDateTime;
        return static_cast<double>(u.QuadPart) * 1e-7;
    };
    return count(exited) - count(created);
}

// The wrapper's run, start to exit, of a job of `tasks` tasks that end at once.
double job_seconds(int tasks) {
    const std::string dir = fresh_dir("tasks_" + std::to_string(tasks));
    SLOT_CLIENT slot;
    if (!start_wrapper(slot, dir, "exit:0", tasks)) return -1;
    HANDLE wrapper = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, slot.pid());
    slot.wait_exit(tasks * 5.0 + 60);
    const double seconds = wrapper && slot.exit_code() == 0 ? lifetime(wrapper) : -1;
    if (wrapper) CloseHandle(wrapper);
    return seconds;
}

// cmd.exe starting the same program `starts` times one after another, start to exit.
double shell_seconds(int starts) {
    std::string command = "cmd.exe /c \"for /L %i in (1,1," + std::to_string(starts) +
                          ") do @\"" + bin_dir() + "\\task_app.exe\" exit:0\"";
    std::vector<char> buffer(command.begin(), command.end());
    buffer.push_back(0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi)) {
        return -1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    const double seconds = lifetime(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return seconds;
}

int tasks(int rounds) {
    const int many = 30;
    FIGURES per_task, per_start;
    for (int r = 0; r < rounds; ++r) {
        const double job_many = job_seconds(many), job_one = job_seconds(1);
        const double shell_many = shell_seconds(many), shell_one = shell_seconds(1);
        if (job_many < 0 || job_one < 0 || shell_many < 0 || shell_one < 0) {
            fprintf(stderr, "runner_bench: a run did not end cleanly\n");
            return 1;
        }
        const double task = (job_many - job_one) / (many - 1);
        const double start = (shell_many - shell_one) / (many - 1);
        printf("  round %d: job of %d %.3f s, of one %.3f s; cmd.exe %d starts %.3f s, one %.3f s\n",
               r + 1, many, job_many, job_one, many, shell_many, shell_one);
        per_task.add(task);
        per_start.add(start);
    }
    printf("a task's cost to the job (%d rounds, medians)\n", rounds);
    printf("  per task %.3f s, per process start (cmd.exe) %.3f s, ratio %.2f\n",
           per_task.at(0.5), per_start.at(0.5), per_task.at(0.5) / per_start.at(0.5));
    printf("  over the floor: %.3f s per task (target at most 0.05)\n",
           per_task.at(0.5) - per_start.at(0.5));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "cost") return cost(argc > 2 ? atof(argv[2]) : 60);
    if (what == "reaction") return reaction(argc > 2 ? atoi(argv[2]) : 20);
    if (what == "tasks") return tasks(argc > 2 ? atoi(argv[2]) : 3);
    fprintf(stderr, "usage: runner_bench cost [SECONDS] | reaction [TRIALS] | tasks [ROUNDS]\n");
    return 2;
}
