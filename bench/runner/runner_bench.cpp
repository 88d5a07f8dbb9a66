// The wrapper's costs as the client sees them.
//
//   runner_bench cost [SECONDS]      the wrapper supervising a task that sleeps SECONDS (60),
//                                    against the same sleeping program run without it
//   runner_bench reaction [TRIALS]   from a suspend, resume or quit request to the task's last
//                                    tick, next tick or process end (20 trials each)
//
// Needs vorna_wrapper.exe and task_app.exe next to it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::string job_for(const std::string& actions) {
    return "<job_desc>\n<task>\n<application>" + bin_dir() + "\\task_app.exe</application>\n" +
           "<command_line>" + actions + "</command_line>\n</task>\n</job_desc>\n";
}

bool start_wrapper(SLOT_CLIENT& slot, const std::string& dir, const std::string& actions) {
    write_file(dir + "\\job.xml", job_for(actions));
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
// message it sends as it finishes, and the plain program writes its own at its end.
struct PAIR {
    double wrapper = 0, plain = 0;
};

bool run_pair(double seconds, PAIR& out) {
    const std::string with_dir = fresh_dir("cost_wrapper");
    const std::string plain_dir = fresh_dir("cost_plain");
    const std::string sleep = "sleep:" + std::to_string(seconds);
    SLOT_CLIENT wrapped, plain;
    if (!start_wrapper(wrapped, with_dir, sleep)) return false;
    SLOT_OPTIONS o;
    o.slot_dir = plain_dir;
    o.program = bin_dir() + "\\task_app.exe";
    o.args = {sleep, "cpu:cpu.txt"};
    if (plain.start(o) != SLOT_OK) {
        fprintf(stderr, "runner_bench: can't start task_app: %s\n", plain.error().c_str());
        return false;
    }
    // Both at once, so they share whatever load the machine has.
    const double deadline = seconds + 60;
    while ((wrapped.running() || plain.running()) && wrapped.elapsed() < deadline) {
        wrapped.poll();
        plain.poll();
        Sleep(100);
    }
    const STATUS_VALUES& last = wrapped.last_status();
    double plain_cpu = -1;
    std::ifstream(plain_dir + "\\cpu.txt") >> plain_cpu;
    if (wrapped.running() || plain.running() || wrapped.exit_code() != 0 ||
        !last.has_current_cpu_time || plain_cpu < 0) {
        fprintf(stderr, "runner_bench: a run did not end cleanly (wrapper exit %u)\n",
                wrapped.exit_code());
        return false;
    }
    out.wrapper = last.current_cpu_time;
    out.plain = plain_cpu;
    return true;
}

int cost(double seconds) {
    // Start-up costs differ (the wrapper reads its job, sets up diagnostics and the client
    // link); a short run beside the long one takes them out of the per-minute figure.
    const double short_seconds = 10;
    PAIR brief, full;
    if (!run_pair(short_seconds, brief) || !run_pair(seconds, full)) return 1;
    const double minutes = (seconds - short_seconds) / 60.0;
    const double added = ((full.wrapper - brief.wrapper) - (full.plain - brief.plain)) / minutes;
    printf("supervision cost (CPU seconds each process reports for itself)\n");
    printf("  %4.0f s task: wrapper %.3f, plain sleeping program %.3f\n", short_seconds,
           brief.wrapper, brief.plain);
    printf("  %4.0f s task: wrapper %.3f, plain sleeping program %.3f\n", seconds, full.wrapper,
           full.plain);
    printf("  wrapper adds per minute of task: %.4f CPU s (target at most 0.06)\n", added);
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
        printf("  %-8s n=%2zu  median %.3f s  p95 %.3f s  max %.3f s  (target p95 at most 1.2 s)\n",
               what, seconds.size(), at(0.5), at(0.95), at(1.0));
    }
};

// The request leaves in the first poll after it is queued; that moment is the start.
long long send_now(SLOT_CLIENT& slot, const char* text) {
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
        SLOT_CLIENT slot;
        if (!start_wrapper(slot, dir, "ticks:t.ticks sleep:3600")) return 1;
        slot.wait_until([&] { return ticks_in(ticks).size() >= 3; }, 30);
        for (int i = 0; i < trials; ++i) {
            // Requests land anywhere in the wrapper's one-second cycle.
            slot.run_for(0.5 + phase(random));
            long long sent = send_now(slot, "<suspend/>");
            slot.run_for(2.0);
            std::vector<long long> t = ticks_in(ticks);
            suspend.add((t.back() - sent) / 1000.0);
            const size_t before = t.size();
            slot.run_for(phase(random));
            sent = send_now(slot, "<resume/>");
            slot.wait_until([&] { return ticks_in(ticks).size() > before; }, 10);
            t = ticks_in(ticks);
            if (t.size() > before) resume.add((t[before] - sent) / 1000.0);
        }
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
        const long long sent = send_now(slot, "<quit/>");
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

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "cost") return cost(argc > 2 ? atof(argv[2]) : 60);
    if (what == "reaction") return reaction(argc > 2 ? atoi(argv[2]) : 20);
    fprintf(stderr, "usage: runner_bench cost [SECONDS] | reaction [TRIALS]\n");
    return 2;
}
