// What the wrapper reads from files and text: the command line, its own checkpoint, and the
// checkpoint and fraction-done files of a task. Portable.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runner/job.h"
#include "runner/task.h"
#include "runner/wrapper.h"
#include "support/errors.h"

int parse_command_line(char* text, std::vector<char*>& words) {
    words.clear();
    enum {
        BETWEEN,
        SINGLE,
        DOUBLE,
        PLAIN,
    } state = BETWEEN;
    for (char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (state) {
        case BETWEEN:
            if (isspace(c)) break;
            if (c == '\'') {
                state = SINGLE;
                words.push_back(p + 1);
            } else if (c == '"') {
                state = DOUBLE;
                words.push_back(p + 1);
            } else {
                state = PLAIN;
                words.push_back(p);
            }
            break;
        case SINGLE:
            if (c == '\'') *p = 0, state = BETWEEN;
            break;
        case DOUBLE:
            if (c == '"') *p = 0, state = BETWEEN;
            break;
        case PLAIN:
            if (isspace(c)) *p = 0, state = BETWEEN;
            break;
        }
    }
    int count = static_cast<int>(words.size());
    words.push_back(nullptr);
    return count;
}

int nthreads_from_args(int argc, char** argv) {
    int nthreads = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--nthreads") != 0) continue;
        // A trailing "--nthreads" has no value to take: the default stands.
        if (i + 1 >= argc) break;
        nthreads = atoi(argv[++i]);
    }
    return nthreads;
}

int read_checkpoint_file(const char* path, int& ntasks_completed, double& cpu) {
    ntasks_completed = 0;
    cpu = 0.0;
    FILE* f = fopen(path, "r");
    if (!f) return ERR_FOPEN;
    int n;
    double seconds;
    if (fscanf(f, "%d %lf", &n, &seconds) == 2) {
        // Taken as it is, an infinite or negative time would reach the client's reports and
        // every later checkpoint; a negative count would skip no task yet pass for progress.
        if (n >= 0 && std::isfinite(seconds) && seconds >= 0) {
            ntasks_completed = n;
            cpu = seconds;
        } else {
            runner_log("%s: %d tasks and %f seconds cannot be, starting from the first task\n",
                       path, n, seconds);
        }
    }
    fclose(f);
    return 0;
}

int read_checkpoint(int& ntasks_completed, double& cpu) {
    return read_checkpoint_file(WRAPPER_CHECKPOINT_FILE, ntasks_completed, cpu);
}

double job_fraction_done(double weight_done, double task_fraction, double task_weight,
                         double weight_sum) {
    // All weights 0 (or cancelling out): no share of the job can be told, so none is claimed.
    if (weight_sum == 0) return 0;
    return (weight_done + task_fraction * task_weight) / weight_sum;
}

const char* project_dir_or_dot(const char* project_dir) {
    return project_dir[0] ? project_dir : ".";
}

void slash_to_backslash(char* path) {
    for (; *path; ++path) {
        if (*path == '/') *path = '\\';
    }
}

namespace {

// Windows takes file extensions in any case: RUN.BAT and Job.Cmd are batch files to it.
bool ends_with_ignoring_case(const char* text, const char* suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    if (n < m) return false;
    for (size_t i = 0; i < m; ++i) {
        if (tolower(static_cast<unsigned char>(text[n - m + i])) !=
            tolower(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool runs_through_shell(const char* path) {
    return ends_with_ignoring_case(path, ".bat") || ends_with_ignoring_case(path, ".cmd");
}

namespace {

// The longest the driver's own work holds it from its next duty while the task runs on: a
// checkpoint written within the file retries' 5 s budget, a walk of the process list. A wake
// a few milliseconds late, or held that long, is run time like any other.
constexpr double LONGEST_HELD_DUTY = 10.0;

}  // namespace

void count_run_time(TASK& t, double now) {
    // A machine that sleeps or hibernates stops the clock, but a stall of the machine's own (a
    // virtual machine paused, say) would still add the whole gap. A gap longer than anything of
    // ours holds the driver means nothing of ours ran: it counts as one duty period.
    if (t.run_clock > 0 && now > t.run_clock) {
        const double gap = now - t.run_clock;
        (t.is_suspended ? t.suspended_seconds : t.run_seconds) +=
            gap <= LONGEST_HELD_DUTY ? gap : DUTY_SECONDS;
    }
    t.run_clock = now;
}

std::string task_command(const char* path, const std::string& command_line,
                         const std::string& shell) {
    std::string command = '"' + std::string(path) + "\" " + command_line;
    if (runs_through_shell(path)) {
        // With /s, cmd.exe removes exactly the outer pair of quotes and keeps the rest as it
        // is; without it, a command line holding quotes of its own loses the last of them and
        // the batch file is not found.
        command = '"' + shell + "\" /s /c \"" + command + '"';
    }
    return command;
}

std::string build_environment(const TASK& task) {
    std::string block;
    for (const std::string& entry : task.environment) {
        block += entry;
        block += '\0';
    }
    if (!block.empty()) block += '\0';
    return block;
}

bool TASK::checkpoint_changed() {
    if (checkpoint_filename.empty()) return false;
    struct stat st;
    if (stat(checkpoint_filename.c_str(), &st) != 0) return false;
    const int64_t mtime = static_cast<int64_t>(st.st_mtime);
    const bool changed = !checkpoint_unseen && mtime != checkpoint_mtime;
    checkpoint_unseen = false;
    checkpoint_mtime = mtime;
    return changed;
}

double TASK::read_fraction_done() {
    if (fraction_done_filename.empty()) return 0;
    FILE* f = fopen(fraction_done_filename.c_str(), "r");
    if (!f) return 0;
    // Only the tail is read: the newest value is the last line, and the file may grow long.
    if (fseek(f, -32, SEEK_END) != 0) fseek(f, 0, SEEK_SET);
    double value = 0;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        double v;
        // "nan" and "inf" convert but say nothing about progress: such a line counts as none.
        if (sscanf(line, "%lf", &v) == 1 && std::isfinite(v)) value = v;
    }
    fclose(f);
    if (value < 0) value = 0;
    if (value > 1) value = 1;
    return value;
}

int read_temporary_exit_count(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    int count = 0;
    if (fscanf(f, "%d", &count) != 1 || count < 0) count = 0;
    fclose(f);
    return count;
}
