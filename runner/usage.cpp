// Portable half of the usage figures: from readings to figures, and the lines.
#include "runner/usage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>

#include "runner/log_texts.h"

namespace {

USAGE_FIGURE exact(double value) { return {value, FIGURE_SOURCE::exact}; }

// A stand-in above 0 is sampled; 0 only says that nothing was seen.
USAGE_FIGURE exact_or_sampled(double job_value, double sampled_value) {
    if (job_value > 0) return exact(job_value);
    if (sampled_value > 0) return {sampled_value, FIGURE_SOURCE::sampled};
    return {};
}

// A job's I/O accounting that reads 0 on a system that counts nothing (as the CPU times show)
// says nothing; on one that counts, 0 bytes is what was read.
void take_bytes(const JOB_ACCOUNTING& job, USAGE& usage) {
    const bool counting = job.read_bytes >= 0 && job.written_bytes >= 0 &&
                          (job.cpu_seconds > 0 || job.read_bytes > 0 || job.written_bytes > 0);
    if (!counting) return;
    usage.read_bytes = exact(job.read_bytes);
    usage.written_bytes = exact(job.written_bytes);
}

// A job's count of processes less the console hosts the system started in it. Each host is its
// program's first child, started before any code of the program runs, so a count with nothing
// beyond the processes started holds no host: those were ended before they ran (a quit right
// after the launch).
double programs_in_job(double processes, int started, int console_hosts) {
    if (processes <= 0) return processes;
    return processes - std::min<double>(console_hosts, std::max(0.0, processes - started));
}

bool console_host(const process_entry& entry) {
    std::string name = entry.image_name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "conhost.exe";
}

// Parts of a job figure: their values folded by `fold`, their sources as the header says.
USAGE_FIGURE combine(const std::vector<const USAGE_FIGURE*>& parts, double (*fold)(double, double)) {
    USAGE_FIGURE result;
    bool all_exact = true, any_known = false;
    for (const USAGE_FIGURE* part : parts) {
        if (part->source == FIGURE_SOURCE::not_known) {
            all_exact = false;
            continue;
        }
        if (part->source != FIGURE_SOURCE::exact) all_exact = false;
        result.value = any_known ? fold(result.value, part->value) : part->value;
        any_known = true;
    }
    if (any_known) result.source = all_exact ? FIGURE_SOURCE::exact : FIGURE_SOURCE::sampled;
    return result;
}

double sum(double a, double b) { return a + b; }
double larger(double a, double b) { return std::max(a, b); }

std::string bytes_text(double bytes) {
    char text[32];
    if (bytes < 1024) {
        snprintf(text, sizeof text, "%.0f B", bytes);
    } else if (bytes < 1024.0 * 1024) {
        snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    } else if (bytes < 1024.0 * 1024 * 1024) {
        snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
    } else {
        snprintf(text, sizeof text, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
    }
    return text;
}

std::string figure_text(const USAGE_FIGURE& figure, const std::string& value) {
    switch (figure.source) {
    case FIGURE_SOURCE::not_known: return "not known";
    case FIGURE_SOURCE::sampled: return value + " (sampled)";
    case FIGURE_SOURCE::exact: break;
    }
    return value;
}

std::string count_text(size_t n, const char* one, const char* many) {
    if (n == 0) return std::string("no ") + many;
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

constexpr const char* JOB_LINE_START = "job used: ";

}  // namespace

void take_usage_sample(USAGE_SAMPLES& samples, const process_table& table, int32_t root,
                       const std::vector<int32_t>& members) {
    std::vector<int32_t> pending(members);
    pending.push_back(root);
    std::set<int32_t> counted;
    double working_sets = 0, page_file = 0;
    while (!pending.empty()) {
        const int32_t pid = pending.back();
        pending.pop_back();
        auto it = table.find(pid);
        if (it == table.end() || !counted.insert(pid).second) continue;
        const process_entry& entry = it->second;
        if (console_host(entry)) continue;
        working_sets += entry.working_set_bytes;
        page_file += entry.pagefile_bytes;
        samples.seen.insert({pid, entry.create_time});
        pending.insert(pending.end(), entry.child_pids.begin(), entry.child_pids.end());
    }
    samples.peak_memory = std::max({samples.peak_memory, working_sets, page_file});
}

USAGE task_usage(const TASK_END_READINGS& r) {
    USAGE usage;
    usage.run_seconds = r.run_seconds;
    usage.suspended_seconds = r.suspended_seconds;
    const double cpu = std::max(r.reported_cpu, r.job.cpu_seconds);
    usage.cpu_seconds = exact_or_sampled(r.job.cpu_seconds > 0 ? cpu : 0, cpu);
    usage.processes = exact_or_sampled(programs_in_job(r.job.processes, r.started, r.console_hosts),
                                       static_cast<double>(r.samples.seen.size()));
    usage.peak_memory =
        exact_or_sampled(r.job.peak_memory, std::max(r.samples.peak_memory, r.own_peak_memory));
    take_bytes(r.job, usage);
    return usage;
}

USAGE daemons_usage(const JOB_ACCOUNTING& job, int started, int console_hosts) {
    TASK_END_READINGS readings;
    readings.job = job;
    readings.started = started;
    readings.console_hosts = console_hosts;
    return task_usage(readings);
}

USAGE job_usage(const std::vector<USAGE>& tasks, const USAGE* daemons, double wall_seconds) {
    USAGE usage;
    for (const USAGE& t : tasks) usage.suspended_seconds += t.suspended_seconds;
    usage.run_seconds = std::max(0.0, wall_seconds - usage.suspended_seconds);
    auto parts = [&](USAGE_FIGURE USAGE::*figure, const USAGE* extra) {
        std::vector<const USAGE_FIGURE*> list;
        for (const USAGE& t : tasks) list.push_back(&(t.*figure));
        if (extra) list.push_back(&(extra->*figure));
        return list;
    };
    usage.cpu_seconds = combine(parts(&USAGE::cpu_seconds, daemons), sum);
    usage.processes = combine(parts(&USAGE::processes, daemons), sum);
    usage.read_bytes = combine(parts(&USAGE::read_bytes, daemons), sum);
    usage.written_bytes = combine(parts(&USAGE::written_bytes, daemons), sum);
    // One task at a time: the largest task's peak, with the daemons' beside it.
    usage.peak_memory = combine(parts(&USAGE::peak_memory, nullptr), larger);
    if (daemons) usage.peak_memory = combine({&usage.peak_memory, &daemons->peak_memory}, sum);
    return usage;
}

std::string format_usage(const USAGE& u) {
    char seconds[96], cpu[32], processes[32];
    snprintf(seconds, sizeof seconds, "run %.1f s, suspended %.1f s", u.run_seconds,
             u.suspended_seconds);
    snprintf(cpu, sizeof cpu, "%.2f s", u.cpu_seconds.value);
    snprintf(processes, sizeof processes, "%.0f", u.processes.value);
    return std::string(seconds) + ", CPU " + figure_text(u.cpu_seconds, cpu) + ", peak memory " +
           figure_text(u.peak_memory, bytes_text(u.peak_memory.value)) + ", processes " +
           figure_text(u.processes, processes) + ", read " +
           figure_text(u.read_bytes, bytes_text(u.read_bytes.value)) + ", written " +
           figure_text(u.written_bytes, bytes_text(u.written_bytes.value));
}

std::string task_usage_line(int number, const std::string& application, USAGE_END end,
                            int status, double time_limit, const USAGE& usage) {
    // A code is named as the driver's exit-status line names it.
    std::string how;
    char limit[64];
    switch (end) {
    case USAGE_END::exited:
        how = "it exited with status " + exit_code_text(static_cast<uint32_t>(status));
        break;
    case USAGE_END::time_limit:
        snprintf(limit, sizeof limit, "it was stopped at its time limit of %.0f s", time_limit);
        how = limit;
        break;
    case USAGE_END::quitting: how = "it was ended as the job quit"; break;
    }
    return "task " + std::to_string(number) + " (" + application + ") used: " +
           format_usage(usage) + "; " + how + "\n";
}

std::string job_usage_line(const USAGE& usage, size_t tasks, size_t daemons) {
    return JOB_LINE_START + format_usage(usage) + "; " + count_text(tasks, "task", "tasks") +
           " and " + count_text(daemons, "daemon", "daemons") + " in this run\n";
}

std::string find_job_usage(const std::string& log, int32_t pid) {
    const std::string mark = "(" + std::to_string(pid) + "): " + JOB_LINE_START;
    std::string found;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        // Right after the prefix's time: a task writing into the same file may quote anything.
        const size_t at = line.find(mark);
        if (at != std::string::npos && at == line.find(' ') + 1) {
            found = line.substr(at + mark.size() - std::string(JOB_LINE_START).size());
            if (!found.empty() && found.back() == '\r') found.pop_back();
        }
        start = end + 1;
    }
    return found;
}
