// Win32 code only: interruption trials of a job under the slot client.
#include "tools/slot/slot_interrupt.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runner/wrapper.h"
#include "runtime/runtime.h"
#include "support/proc_tree.h"
#include "tools/slot/job_process_set.h"
#include "tools/slot/shell_words.h"
#include "tools/slot/slot_client.h"
#include "tools/slot/slot_compare.h"
#include "tools/slot/slot_template.h"

namespace {

// The wrapper answers a quit or abort at its next once-a-second poll; a wrapper still running
// this long after one has hung, which is a fault of its own.
constexpr double QUIT_WAIT = 30;
// A terminated process can stay in the system's list for a moment after its end was asked for;
// a task left behind by its killed wrapper, though, must be caught before it finishes its work
// on its own, so the wait is short.
constexpr double LEFTOVER_WAIT = 1;
// Under Wine a process ended while it starts a child leaves that child half-started for good,
// holding whatever it inherited (a test harness's output pipe among them); no stop lands
// within this long of a job process's start there. Windows has no such hazard, and a stop at
// that very moment is one worth trying, so there the moments stay as drawn.
constexpr double WINE_BIRTH_SETTLE = 0.3;
constexpr double WINE_BIRTH_WAIT_MAX = 1.5;
// Without --timeout, a run may take this many times the reference run (at least the minimum)
// before it counts as hung: restarts repeat work, and parallel trials share the processor.
constexpr double RUN_LIMIT_FACTOR = 10;
constexpr double RUN_LIMIT_MIN = 60;
// A job that keeps asking for temporary exits would be started without end: past its planned
// restarts, the last run and this many more, it counts as never finishing.
constexpr int EXTRA_RUNS = 5;

bool under_wine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version");
    }();
    return wine;
}

uint64_t system_time_now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::string format(const char* fmt, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string absolute_dir(const std::string& dir) {
    char buf[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(dir.c_str(), sizeof buf, buf, nullptr);
    std::string path = n == 0 || n >= sizeof buf ? dir : std::string(buf);
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

// What every trial shares: the options, the comparison's rules, the reference and the output.
struct SETUP {
    const SLOT_CLI& cli;
    std::string work_dir;
    OUTPUT_RULES rules;
    NAME_PATTERNS ignore;
    int ntasks = 0;
    std::string reference_dir;
    double duration = 0;   // of the reference run, seconds
    double run_limit = 0;  // seconds one run may take
    FILE* events = nullptr;
    std::mutex lock;  // the output and the events file

    explicit SETUP(const SLOT_CLI& c) : cli(c) {}

    void print(const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    void event(double t, const char* name, const std::string& fields) {
        if (!events) return;
        std::lock_guard<std::mutex> hold(lock);
        std::fprintf(events, "%s\n", json_lifecycle_line(t, name, fields).c_str());
        std::fflush(events);
    }
};

struct LEFT_PROCESS {
    int32_t pid = 0;
    std::string name;
};

// The processes of one trial's job (JOB_PROCESS_SET), and any process whose program lives in
// the slot.
class JOB_PROCESSES {
public:
    explicit JOB_PROCESSES(const std::string& slot_dir)
        : slot_prefix_(lower(absolute_dir(slot_dir)) + "\\") {}

    void add(uint32_t pid, uint64_t created) { known_.add(static_cast<int32_t>(pid), created); }

    // The job's processes that run now. Each call also learns the descendants of those known,
    // so a child whose parent has gone since is still recognised later.
    std::vector<LEFT_PROCESS> running() {
        process_table table;
        learn(table);
        std::vector<LEFT_PROCESS> left;
        for (const auto& [pid, e] : table) {
            // The system's console host, which it starts beside a console task and ends by
            // itself once the task is gone (on a loaded machine, a moment later): no program of
            // the job, and outside its job object.
            if (lower(e.image_name) == "conhost.exe") continue;
            if (known_.holds(pid, e.create_time) || program_in_slot(pid)) {
                left.push_back({pid, e.image_name});
            }
        }
        return left;
    }

    // Seconds since the youngest running process of the job started (a large number when none
    // runs).
    double youngest_age() {
        process_table table;
        learn(table);
        uint64_t youngest = 0;
        for (const auto& [pid, e] : table) {
            if (known_.holds(pid, e.create_time) && e.create_time > youngest) youngest = e.create_time;
        }
        if (youngest == 0) return 1e9;
        uint64_t now = system_time_now();
        return now > youngest ? static_cast<double>(now - youngest) / 1e7 : 0;
    }

private:
    void learn(process_table& table) {
        // Taken before the snapshot, so that a child started in the moment the snapshot takes
        // is at worst missed, never adopted from a new holder of a gone process's id: the
        // tester ends what it takes for the job's.
        const uint64_t now = system_time_now();
        build_process_table(table);
        known_.learn(table, now);
    }

    bool program_in_slot(int32_t pid) const {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
        if (!h) return false;
        char path[MAX_PATH * 4];
        DWORD size = sizeof path;
        bool in_slot = QueryFullProcessImageNameA(h, 0, path, &size) &&
                       lower(std::string(path, size)).compare(0, slot_prefix_.size(), slot_prefix_) == 0;
        CloseHandle(h);
        return in_slot;
    }

    std::string slot_prefix_;
    JOB_PROCESS_SET known_;
};

// An interruption as it was made: in which run, and when it was sent.
struct MADE {
    INTERRUPTION interruption;
    int run = 0;
    double sent = 0;    // seconds after that run's start
    bool late = false;  // the job had already written its finish marker
};

struct TRIAL {
    int number = 0;  // counted from 1; 0: the reference run
    uint64_t seed = 0;
    int draw = 0;  // schedules drawn before this one (each came after the job had finished)
    std::string slot;
    std::vector<INTERRUPTION> schedule;
    size_t next = 0;  // the first interruption not yet made
    std::vector<MADE> made;
    std::string earlier_draws;  // what the draws before this one made
    int runs = 0;
    int restarts = 0;
    double cpu_lost = 0;
    double last_run_seconds = 0;
    double seconds = 0;
    bool finished = false;
    uint32_t exit_code = 0;
    std::vector<std::string> faults;  // empty: passed

    void fault(const std::string& what) { faults.push_back(what); }
    std::string run_name() const { return "run " + std::to_string(runs); }
    std::string fields() const {
        return ",\"trial\":" + std::to_string(number) + ",\"run\":" + std::to_string(runs);
    }
    // Whether an interruption reached the job before it had finished: a trial without one
    // has tested nothing.
    bool interrupted() const {
        return std::any_of(made.begin(), made.end(), [](const MADE& m) { return !m.late; });
    }
    // The draw again: everything of the last one is set aside but what it made.
    void draw_again(const std::vector<INTERRUPTION>& next_schedule, const std::string& made_text) {
        earlier_draws += "draw " + std::to_string(draw + 1) + ": " + made_text + "; ";
        ++draw;
        schedule = next_schedule;
        next = 0;
        made.clear();
        runs = restarts = 0;
        cpu_lost = 0;
        finished = false;
        exit_code = 0;
    }
};

enum class RUN_END { finished,
                     restart,
                     failed };

void suspend_burst(SLOT_CLIENT& slot, const INTERRUPTION& burst) {
    for (const SUSPENSION& s : burst.burst) {
        slot.send_control("<suspend/>");
        slot.run_for(s.hold);
        slot.send_control("<resume/>");
        slot.run_for(s.gap);
    }
}

// Stops the run the way `kind` does; false (with the fault recorded) when it did not stop.
bool stop_run(SLOT_CLIENT& slot, INTERRUPT_KIND kind, TRIAL& trial) {
    if (kind == INTERRUPT_KIND::kill) {
        slot.kill_application();
        return true;
    }
    slot.send_control(kind == INTERRUPT_KIND::quit ? "<quit/>" : "<abort/>");
    if (slot.wait_exit(QUIT_WAIT)) return true;
    slot.terminate();
    trial.fault(trial.run_name() + " still ran " + format("%g", QUIT_WAIT) + " s after the " +
                interrupt_kind_name(kind));
    return false;
}

// Waits for the run's next interruption and makes it; suspension bursts are made on the way.
// True when an interruption stopped the run (its kind in `stopped_by`); false when the run ended
// on its own, or when it failed (the fault is recorded).
bool interrupt_run(SETUP& setup, SLOT_CLIENT& slot, TRIAL& trial, JOB_PROCESSES& processes,
                   INTERRUPT_KIND& stopped_by) {
    double anchor = 0;
    for (;;) {
        const INTERRUPTION* due = trial.next < trial.schedule.size() ? &trial.schedule[trial.next] : nullptr;
        bool reached = slot.wait_until([&] { return due && slot.elapsed() - anchor >= due->at; },
                                       setup.run_limit - slot.elapsed());
        if (!slot.running()) return false;
        if (!reached) {
            slot.terminate();
            trial.fault(trial.run_name() + " still ran after " + format("%g", setup.run_limit) + " s");
            return false;
        }
        ++trial.next;
        const bool stops = interrupt_ends_run(due->kind);
        if (stops && under_wine()) {
            for (double waited = 0; slot.running() && waited < WINE_BIRTH_WAIT_MAX &&
                                    processes.youngest_age() < WINE_BIRTH_SETTLE;
                 waited += POLL_PERIOD)
                slot.run_for(POLL_PERIOD);
        }
        MADE made;
        made.interruption = *due;
        made.run = trial.runs;
        made.sent = slot.elapsed();
        made.late = slot.markers().finish_called;
        trial.made.push_back(made);
        setup.event(made.sent, "interrupt",
                    trial.fields() + ",\"kind\":\"" + interrupt_kind_name(due->kind) + "\"" +
                        format(",\"drawn\":%.3f", due->at));
        if (!stops) {
            suspend_burst(slot, *due);
            anchor = slot.elapsed();
            continue;
        }
        stopped_by = due->kind;
        return stop_run(slot, due->kind, trial);
    }
}

// One start of the job in the trial's slot, until the wrapper has exited.
RUN_END run_once(SETUP& setup, TRIAL& trial, JOB_PROCESSES& processes) {
    SLOT_OPTIONS o = setup.cli.options;
    o.slot_dir = trial.slot;
    o.comm_obj_name.clear();  // a segment of its own for every start, as a client makes
    o.schedule.clear();
    o.timeout = 0;
    ++trial.runs;
    const size_t faults_before = trial.faults.size();
    SLOT_CLIENT slot;
    slot.on_event = [&](double t, const char* event, const std::string& detail) {
        std::string e = event;
        if (e == "start") setup.event(t, event, trial.fields() + ",\"pid\":" + detail);
        if (e == "exit") setup.event(t, event, trial.fields() + ",\"exit_code\":" + detail);
    };
    if (slot.start(o) != SLOT_OK) {
        trial.fault(trial.run_name() + ": " + slot.error());
        return RUN_END::failed;
    }
    processes.add(slot.pid(), slot.creation_time());
    INTERRUPT_KIND stopped_by = INTERRUPT_KIND::suspend;
    bool stopped = interrupt_run(setup, slot, trial, processes, stopped_by);
    trial.last_run_seconds = slot.elapsed();
    if (trial.faults.size() != faults_before) return RUN_END::failed;

    SLOT_MARKERS markers = slot.markers();
    if (markers.finish_called) {
        // A stop that came once the job had written its finish marker (during the finish's
        // last seconds, say) ended a finished job: the status it left is the stop's, not the
        // job's, which had succeeded.
        if (stopped) trial.made.back().late = true;
        trial.finished = true;
        trial.exit_code = stopped ? 0 : slot.exit_code();
        return RUN_END::finished;
    }
    if (stopped) {
        // The work done since the job's last checkpoint is done again after the restart.
        const STATUS_VALUES& s = slot.last_status();
        if (s.has_current_cpu_time && s.has_checkpoint_cpu_time && s.current_cpu_time > s.checkpoint_cpu_time)
            trial.cpu_lost += s.current_cpu_time - s.checkpoint_cpu_time;
        // An abort that the runtime ends itself, inside a checkpoint, exits with its own status.
        bool stop_status = slot.exit_code() == 0 ||
                           (stopped_by == INTERRUPT_KIND::abort &&
                            slot.exit_code() == static_cast<uint32_t>(RUNTIME_ABORT_EXIT_STATUS));
        if (stopped_by == INTERRUPT_KIND::kill || stop_status) return RUN_END::restart;
    }
    // A client starts a job again later when it asks for that itself.
    if (markers.temporary_exit) return RUN_END::restart;
    trial.fault(trial.run_name() + " ended with exit status " + std::to_string(slot.exit_code()) +
                (stopped ? std::string(" after the ") + interrupt_kind_name(stopped_by) : " without finishing"));
    return RUN_END::failed;
}

void check_wrapper_checkpoint(SETUP& setup, TRIAL& trial) {
    std::string text, why;
    // Not written yet: the job starts from its beginning, as it should.
    if (!read_whole_file(trial.slot + "\\" + WRAPPER_CHECKPOINT_FILE, text)) return;
    if (!wrapper_checkpoint_well_formed(text, setup.ntasks, why))
        trial.fault("wrapper_checkpoint.txt after " + trial.run_name() + " is malformed: " + why);
}

// Every process of the job must be gone once a run of it has ended, however it ended: a task
// that outlives its wrapper runs beside the restarted job's own copy of it, both writing the
// same files. Whatever is left is named and then ended, so it disturbs neither the rest of the
// trial nor the next one.
void check_leftovers(TRIAL& trial, JOB_PROCESSES& processes) {
    std::vector<LEFT_PROCESS> left = processes.running();
    for (double waited = 0; !left.empty() && waited < LEFTOVER_WAIT; waited += POLL_PERIOD) {
        Sleep(static_cast<DWORD>(POLL_PERIOD * 1000));
        left = processes.running();
    }
    if (left.empty()) return;
    std::string names;
    std::vector<int32_t> pids;
    for (const LEFT_PROCESS& p : left) {
        names += (names.empty() ? "" : ", ") + p.name + " (pid " + std::to_string(p.pid) + ")";
        pids.push_back(p.pid);
    }
    kill_processes(pids);
    trial.fault("after " + trial.run_name() + " still running: " + names);
}

// A trial whose interruptions all came after the job had finished is drawn again, this many
// times at most, so that it tests what it is meant to.
constexpr int MAX_DRAWS = 3;

// "run 1: abort at 10.1 s; run 2: kill at 3.4 s, suspend x2 at 1.0 s; run 3: finished".
std::string made_text(const TRIAL& trial) {
    std::string text;
    for (int run = 1; run <= trial.runs; ++run) {
        std::string part;
        for (const MADE& m : trial.made) {
            if (m.run != run) continue;
            part += part.empty() ? "" : ", ";
            part += interrupt_kind_name(m.interruption.kind);
            if (m.interruption.burst.size() > 1)
                part += " x" + std::to_string(m.interruption.burst.size());
            part += format(" at %.1f s", m.sent);
            if (m.late) part += " (after the job had finished)";
        }
        if (run == trial.runs && trial.finished) part += part.empty() ? "finished" : ", finished";
        text += (text.empty() ? "" : "; ") + ("run " + std::to_string(run) + ": ") + part;
    }
    return text;
}

void run_draw(SETUP& setup, TRIAL& trial) {
    std::string error;
    if (!copy_slot_template(setup.cli.interrupt.template_dir, trial.slot, error)) {
        trial.fault(error);
        return;
    }
    JOB_PROCESSES processes(trial.slot);
    const int max_runs = setup.cli.interrupt.max_restarts + 1 + EXTRA_RUNS;
    for (RUN_END end = run_once(setup, trial, processes); end == RUN_END::restart;
         end = run_once(setup, trial, processes)) {
        ++trial.restarts;
        check_leftovers(trial, processes);
        check_wrapper_checkpoint(setup, trial);
        if (trial.runs >= max_runs) {
            trial.fault("not finished after " + std::to_string(trial.runs) + " runs");
            break;
        }
    }
    if (trial.finished && trial.exit_code != 0)
        trial.fault("finished with exit status " + std::to_string(trial.exit_code));
    check_leftovers(trial, processes);
    if (trial.finished && trial.exit_code == 0 && !setup.reference_dir.empty()) {
        for (const std::string& d : output_differences(setup.reference_dir, trial.slot, setup.rules))
            trial.fault(d);
    }
}

void run_trial(SETUP& setup, TRIAL& trial) {
    auto begin = std::chrono::steady_clock::now();
    const INTERRUPT_CLI& t = setup.cli.interrupt;
    for (;;) {
        run_draw(setup, trial);
        if (trial.number == 0 || !trial.faults.empty() || trial.interrupted() ||
            trial.draw + 1 >= MAX_DRAWS)
            break;
        trial.draw_again(interruption_schedule(trial.seed, t.kinds, setup.duration,
                                               t.max_restarts, trial.draw + 1),
                         made_text(trial));
    }
    trial.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

std::string joined_faults(const TRIAL& trial) {
    std::string text;
    for (const std::string& f : trial.faults) text += (text.empty() ? "" : "; ") + f;
    return text;
}

void report_trial(SETUP& setup, const TRIAL& trial, int width) {
    std::string made = trial.earlier_draws + made_text(trial);
    if (!trial.interrupted())
        made += "; no interruption came before the job had finished, in " +
                std::to_string(trial.draw + 1) + " draw" + (trial.draw ? "s" : "");
    char head[128];
    std::snprintf(head, sizeof head, "trial %*d  seed %llu  ", width, trial.number,
                  static_cast<unsigned long long>(trial.seed));
    std::string line = head + made + "  restarts " + std::to_string(trial.restarts) +
                       format("  cpu lost %.1f s", trial.cpu_lost) + format("  %.1f s  ", trial.seconds) +
                       (trial.faults.empty() ? "passed" : "FAILED: " + joined_faults(trial));
    setup.print(line);
    std::string faults = "[";
    for (const std::string& f : trial.faults) faults += (faults.size() > 1 ? "," : "") + json_string(f);
    setup.event(trial.seconds, "trial",
                ",\"trial\":" + std::to_string(trial.number) + ",\"seed\":" + std::to_string(trial.seed) +
                    ",\"draw\":" + std::to_string(trial.draw + 1) +
                    ",\"passed\":" + (trial.faults.empty() ? "true" : "false") +
                    ",\"schedule\":" + json_string(schedule_text(trial.schedule)) +
                    ",\"interruptions\":" + json_string(made) + ",\"runs\":" + std::to_string(trial.runs) +
                    ",\"restarts\":" + std::to_string(trial.restarts) + format(",\"cpu_lost\":%.3f", trial.cpu_lost) +
                    ",\"faults\":" + faults + "]");
}

// How long a finished slot's run took: from the init data the client wrote before the start
// to the marker the job wrote at its end.
bool finished_slot_duration(const std::string& dir, double& seconds) {
    namespace fs = std::filesystem;
    std::error_code a, b;
    auto started = fs::last_write_time(fs::u8path(dir) / "init_data.xml", a);
    auto ended = fs::last_write_time(fs::u8path(dir) / "vorna_finish_called", b);
    if (a || b) return false;
    seconds = std::chrono::duration<double>(ended - started).count();
    return seconds > 0;
}

// The reference: a finished slot given, or one run of the job without interruption.
int prepare_reference(SETUP& setup) {
    const INTERRUPT_CLI& t = setup.cli.interrupt;
    if (!t.reference_dir.empty()) {
        setup.reference_dir = absolute_dir(t.reference_dir);
        if (!finished_slot_duration(setup.reference_dir, setup.duration)) {
            std::fprintf(stderr, "vorna_slot: %s is no finished slot (init_data.xml and "
                                 "vorna_finish_called tell how long its run took)\n",
                         t.reference_dir.c_str());
            return SLOT_BAD_USAGE;
        }
    } else {
        TRIAL reference;
        reference.slot = setup.work_dir + "\\reference";
        setup.run_limit = setup.cli.options.timeout > 0 ? setup.cli.options.timeout : 1e9;
        run_trial(setup, reference);
        if (!reference.faults.empty()) {
            setup.print("reference run FAILED: " + joined_faults(reference));
            return 1;
        }
        setup.reference_dir = reference.slot;
        setup.duration = reference.last_run_seconds;
    }
    std::string outputs;
    for (const std::string& name : reference_outputs(setup.reference_dir, setup.rules))
        outputs += (outputs.empty() ? "" : ", ") + name;
    setup.print("reference " + setup.reference_dir + format(": %.1f s, outputs: ", setup.duration) +
                (outputs.empty() ? "none" : outputs));
    return 0;
}

int prepare(SETUP& setup) {
    const SLOT_CLI& cli = setup.cli;
    std::string error;
    if (!job_output_rules(cli.interrupt.template_dir, setup.rules, setup.ntasks, error)) {
        std::fprintf(stderr, "vorna_slot: %s\n", error.c_str());
        return SLOT_INIT_DATA_FAILED;
    }
    for (const std::string& p : cli.interrupt.ignore) {
        if (!setup.ignore.add(p, error)) {
            std::fprintf(stderr, "vorna_slot: --ignore: %s\n", error.c_str());
            return SLOT_BAD_USAGE;
        }
    }
    setup.rules.ignore = &setup.ignore;
    setup.work_dir = absolute_dir(cli.options.slot_dir.empty() ? "vorna_interrupt" : cli.options.slot_dir);
    // Checked before anything is made: a slot folder in the template would be copied into
    // every trial, one around it removed with the first.
    if (directories_nest(setup.work_dir, cli.interrupt.template_dir)) {
        std::fprintf(stderr, "vorna_slot: the trial folder %s and the template %s lie inside one another\n",
                     setup.work_dir.c_str(), cli.interrupt.template_dir.c_str());
        return SLOT_BAD_USAGE;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(setup.work_dir), ec);
    if (!cli.events_file.empty() && !(setup.events = std::fopen(cli.events_file.c_str(), "wb"))) {
        std::fprintf(stderr, "vorna_slot: cannot write the events file %s\n", cli.events_file.c_str());
        return SLOT_INIT_DATA_FAILED;
    }
    return 0;
}

// Where a repeat runs: a folder "repeat" in the trials' folder, or that same folder when the
// trials are a repeat already, so that repeating a repeat does not nest.
std::string repeat_dir(const std::string& work_dir) {
    const size_t cut = work_dir.find_last_of("\\/");
    const std::string last = cut == std::string::npos ? work_dir : work_dir.substr(cut + 1);
    return lower(last) == "repeat" ? work_dir : work_dir + "\\repeat";
}

// The command that repeats one trial alone, against the same reference, in a folder of its own.
std::string repeat_command(const SETUP& setup, uint64_t seed) {
    const SLOT_CLI& cli = setup.cli;
    const INTERRUPT_CLI& t = cli.interrupt;
    char self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::vector<std::string> words = {n > 0 && n < sizeof self ? self : "vorna_slot",
                                      "--interrupt", "1", "--template", absolute_dir(t.template_dir),
                                      "--reference", setup.reference_dir, "--seed",
                                      std::to_string(seed), "--slot", repeat_dir(setup.work_dir)};
    // Under Wine the user is at a POSIX shell, which would take the backslashes of every path
    // for escapes; Wine itself has to be named there.
    if (under_wine()) words.insert(words.begin(), "wine");
    if (t.kinds.size() != 4) {
        std::string kinds;
        for (INTERRUPT_KIND k : t.kinds) kinds += (kinds.empty() ? "" : ",") + std::string(interrupt_kind_name(k));
        words.insert(words.end(), {"--kinds", kinds});
    }
    if (t.max_restarts != INTERRUPT_CLI().max_restarts)
        words.insert(words.end(), {"--max-restarts", std::to_string(t.max_restarts)});
    for (const std::string& p : t.ignore) words.insert(words.end(), {"--ignore", p});
    if (cli.options.timeout > 0) words.insert(words.end(), {"--timeout", format("%g", cli.options.timeout)});
    words.push_back("--");
    words.push_back(cli.options.program);
    words.insert(words.end(), cli.options.args.begin(), cli.options.args.end());
    return shell_command(words, under_wine() ? SHELL::POSIX : SHELL::WINDOWS);
}

std::string trials_text(int n) { return std::to_string(n) + (n == 1 ? " trial" : " trials"); }

// The trials, `parallel` at a time, each reported as it ends. The number of those that failed.
int run_trials(SETUP& setup, uint64_t seed) {
    const INTERRUPT_CLI& t = setup.cli.interrupt;
    const int width = static_cast<int>(std::to_string(t.trials).size());
    setup.run_limit = setup.cli.options.timeout > 0
                          ? setup.cli.options.timeout
                          : std::max(RUN_LIMIT_MIN, RUN_LIMIT_FACTOR * setup.duration);
    std::vector<TRIAL> trials(static_cast<size_t>(t.trials));
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i = next++; i < t.trials; i = next++) {
            TRIAL& trial = trials[static_cast<size_t>(i)];
            trial.number = i + 1;
            trial.seed = trial_seed(seed, trial.number);
            trial.slot = setup.work_dir + "\\trial-" + std::to_string(trial.number);
            trial.schedule = interruption_schedule(trial.seed, t.kinds, setup.duration, t.max_restarts);
            run_trial(setup, trial);
            report_trial(setup, trial, width);
        }
    };
    std::vector<std::thread> pool;
    for (int k = 1; k < std::min(t.parallel, t.trials); ++k) pool.emplace_back(worker);
    worker();
    for (std::thread& th : pool) th.join();

    int failed = 0;
    for (const TRIAL& trial : trials) failed += trial.faults.empty() ? 0 : 1;
    setup.print(trials_text(t.trials) + ": " + std::to_string(t.trials - failed) + " passed, " +
                std::to_string(failed) + " failed");
    for (const TRIAL& trial : trials) {
        if (trial.faults.empty()) continue;
        setup.print("repeat trial " + std::to_string(trial.number) + " alone: " +
                    repeat_command(setup, trial.seed));
    }
    setup.event(0, "summary", ",\"trials\":" + std::to_string(t.trials) + ",\"failed\":" + std::to_string(failed) + ",\"seed\":" + std::to_string(seed) + format(",\"reference_seconds\":%.3f", setup.duration));
    return failed;
}

uint64_t clock_seed() {
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007ull;
}

}  // namespace

int run_interrupt_trials(const SLOT_CLI& cli) {
    SETUP setup(cli);
    int r = prepare(setup);
    const uint64_t seed = cli.interrupt.seed_given ? cli.interrupt.seed : clock_seed();
    if (r == 0) {
        std::string kinds;
        for (INTERRUPT_KIND k : cli.interrupt.kinds) kinds += (kinds.empty() ? "" : ",") + std::string(interrupt_kind_name(k));
        setup.print("vorna_slot: " + trials_text(cli.interrupt.trials) + " from seed " +
                    std::to_string(seed) + ", kinds " + kinds + ", up to " +
                    std::to_string(cli.interrupt.max_restarts) + " restarts each, slots in " + setup.work_dir);
        r = prepare_reference(setup);
    }
    if (r == 0) r = run_trials(setup, seed) == 0 ? 0 : 1;
    if (setup.events) std::fclose(setup.events);
    return r;
}
