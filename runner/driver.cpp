// Win32 only: the wrapper's start-up sequence and task loop.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "archives/archive_steps.h"
#include "archives/pattern.h"
#include "diagnostics/early_lines.h"
#include "runner/containment.h"
#include "runner/job.h"
#include "runner/log_texts.h"
#include "runner/task_process.h"
#include "runner/usage.h"
#include "runner/wrapper.h"
#include "runtime/runtime.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/log_line.h"
#include "support/proc_time.h"
#include "vorna_version.h"

namespace {

// Beside the duties of every DUTY_SECONDS, a sample of the task's CPU time every ten seconds.
constexpr double CPU_SAMPLE_SECONDS = 10.0;
// WaitForMultipleObjects takes at most 64 handles: the task's, the control event's, and the
// first 62 daemons'.
constexpr size_t MAX_WATCHED_DAEMONS = MAXIMUM_WAIT_OBJECTS - 2;

// The next moment of a period's grid after now: a driver held up for longer than a period (a
// slow checkpoint write) goes on in step rather than running the missed duties back to back.
double next_on_grid(double next, double period, double now) {
    while (next <= now) next += period;
    return next;
}

// The daemons still running, whose ends the driver waits for beside the task's.
using DAEMON_WATCH = std::vector<const TASK*>;

DAEMON_WATCH started_daemons() {
    DAEMON_WATCH watched;
    for (const TASK& d : job.daemons) {
        if (d.process && watched.size() < MAX_WATCHED_DAEMONS) watched.push_back(&d);
    }
    return watched;
}

// A daemon's end is no failure of the job, which goes on without it; the line says when it left.
void daemon_ended(DAEMON_WATCH& watched_daemons, size_t index) {
    const TASK& d = *watched_daemons[index];
    DWORD code = 0;
    GetExitCodeProcess(d.process->process.get(), &code);
    runner_log("daemon %s ended with status 0x%x\n", d.application.c_str(),
               static_cast<unsigned>(code));
    watched_daemons.erase(watched_daemons.begin() + static_cast<std::ptrdiff_t>(index));
}

// Waits, without polling, for whatever the driver acts on: the task's end, a daemon's end, a
// change of the client's requests, or the deadline `until` (the next duty), brought forward to
// the moment the task reaches its time limit. False when the wait says the task's process has
// not ended, so that poll need not ask the system again on every wake.
bool wait_for_change(const TASK& task, DAEMON_WATCH& watched_daemons, double until) {
    if (task.time_limit > 0 && !task.is_suspended) {
        until = std::min(until, task.run_clock + task.time_limit - task.run_seconds);
    }
    // On the stack: the driver wakes every second for as long as the task runs.
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    handles[count++] = task.process->process.get();
    if (HANDLE event = runtime_control_event()) handles[count++] = event;
    const DWORD first_daemon = count;
    for (const TASK* d : watched_daemons) handles[count++] = d->process->process.get();

    const double seconds = until - task_clock();
    const DWORD ms = seconds > 0 ? static_cast<DWORD>(std::ceil(seconds * 1000)) : 0;
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, ms);
    if (woke >= WAIT_OBJECT_0 + first_daemon && woke < WAIT_OBJECT_0 + count) {
        daemon_ended(watched_daemons, woke - WAIT_OBJECT_0 - first_daemon);
    } else if (woke == WAIT_FAILED) {
        // Never a busy loop: without a wait the driver sleeps to its deadline, as it would
        // have with nothing to wake it.
        sleep_seconds(seconds);
    }
    return woke == WAIT_OBJECT_0 || woke == WAIT_FAILED;
}

// Runs task i to its end and returns its exit status.
int run_task(size_t i, int argc, char** argv, double& checkpoint_cpu, double weight_done,
             double weight_sum, DAEMON_WATCH& daemons) {
    TASK& task = job.tasks[i];
    task.base_cpu_time = checkpoint_cpu;
    double cpu_sample = 0;

    int rc = task.run(argc, argv);
    if (rc) {
        kill_daemons();
        log_job_usage();
        vorna_finish(rc);
    }
    const double start = task_clock();
    double next_duty = start;
    double next_cpu_sample = start;
    int status = 0;
    bool may_have_ended = true;
    while (!task.poll(status, may_have_ended)) {
        // On every wake: a change of the client's requests may be what woke the driver.
        poll_client_messages(task);
        const double now = task_clock();
        if (now >= next_duty) {
            next_duty = next_on_grid(next_duty, DUTY_SECONDS, now);
            task.keep_stopped();
            const double f = task.read_fraction_done();
            // Where the job's accounting does not count, a sample walks the whole system's
            // process list: only every ten seconds.
            if (now >= next_cpu_sample) {
                next_cpu_sample = next_on_grid(next_cpu_sample, CPU_SAMPLE_SECONDS, now);
                cpu_sample = task.cpu_time();
            }
            report_progress(cpu_sample + task.base_cpu_time, checkpoint_cpu,
                            job_fraction_done(weight_done, f, task.weight, weight_sum));
            if (task.checkpoint_changed()) {
                cpu_sample = task.cpu_time();
                checkpoint_cpu = cpu_sample + task.base_cpu_time;
                // The task is still unfinished, so the checkpoint names it as the one to rerun.
                write_checkpoint(static_cast<int>(i), checkpoint_cpu);
            }
        }
        may_have_ended = wait_for_change(task, daemons, next_duty);
    }
    return status;
}

// A job.xml that cannot be used ends the wrapper before the runtime has redirected standard
// error: the lines saying why are put into the slot's stderr.txt all the same, where the client
// picks them up.
[[noreturn]] void refuse_job(int rc) {
    if (rc != JOB_BAD_PATTERN) runner_log("can't parse job file: %d\n", rc);
    early_lines_redirect("stderr.txt");
    if (rc == JOB_BAD_PATTERN) plain_exit(EXIT_JOB_FAILED);
    vorna_finish(rc);
}

// The runtime takes the slot lock: until then this wrapper changes nothing in the slot, which
// may belong to another wrapper still running the job.
void start_runtime() {
    RUNTIME_OPTIONS options = {};
    options.slot_owner = 1;
    options.watch_client = 1;
    options.accept_control = 1;
    // The driver's thread waits nearly all the time, so its normal priority costs the volunteer
    // nothing; at idle priority it would be starved by the idle-class tasks on a busy machine.
    options.keep_worker_priority = 1;
    // A quit or abort that lands inside a checkpoint write ends the process in the runtime;
    // this makes sure no task or daemon outlives it there.
    options.kill_tree_on_exit = 1;
    int rc = runtime_init(options);
    if (rc) runner_log("runtime_init() returned %d\n", rc);
}

// The checkpoint's values, taking the initial file list on a first run that packs outputs.
void restore_checkpoint(int& ntasks_completed, double& checkpoint_cpu) {
    const bool first_run = read_checkpoint(ntasks_completed, checkpoint_cpu) == ERR_FOPEN;
    if (job.zip_output_name.empty()) return;
    if (first_run) {
        // The list before the checkpoint: a run killed between the two then finds no
        // checkpoint and takes the list again, rather than going on without one.
        write_initial_file_list(temporary_exit_on);
        write_checkpoint(0, 0.0);
    } else if (!path_exists(INITIAL_FILE_LIST)) {
        runner_log("%s without %s: every file that matches an output pattern is packed\n",
                   WRAPPER_CHECKPOINT_FILE, INITIAL_FILE_LIST);
    }
}

}  // namespace

int wrapper_main(int argc, char** argv) {
    note_starting_priority_class();
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    early_lines_start();
    set_log_line_writer(runner_log_lines);
    job.nthreads = nthreads_from_args(argc, argv);
    job.log_prefix = log_prefix;

    int rc = parse_job_file();
    if (rc) refuse_job(rc);

    start_runtime();
    runner_log("wrapper: starting\n");
    runner_log("wrapper: version %s\n", VORNA_VERSION);
    copy_init_data(job.init_data);
    // Before the slot changes: what a killed predecessor left running must not write into the
    // unpacked inputs or the file list.
    end_recorded_processes();
    // Room for a temporary exit to write its few bytes should the disk fill up.
    keep_disk_reserve();

    log_absent_inputs();
    unzip_inputs(job.unzip_input_names, job.init_data.rsc_disk_bound, temporary_exit_on);
    int ntasks_completed;
    double checkpoint_cpu;
    restore_checkpoint(ntasks_completed, checkpoint_cpu);

    const int ntasks = static_cast<int>(job.tasks.size());
    if (ntasks_completed > ntasks) {
        runner_log("Checkpoint file: ntasks_completed too large: %d > %d\n", ntasks_completed,
                   ntasks);
        vorna_finish(EXIT_JOB_FAILED);
    }
    double weight_sum = 0;
    for (const TASK& t : job.tasks) weight_sum += t.weight;

    rc = start_daemons(argc, argv);
    if (rc) {
        runner_log("start_daemons(): %d\n", rc);
        kill_daemons();
        log_job_usage();
        vorna_finish(rc);
    }
    DAEMON_WATCH daemons = started_daemons();

    double weight_done = 0;
    for (int i = 0; i < ntasks; ++i) {
        TASK& task = job.tasks[i];
        if (i < ntasks_completed) {
            weight_done += task.weight;
            continue;
        }
        int status = run_task(i, argc, argv, checkpoint_cpu, weight_done, weight_sum, daemons);
        if (status) {
            runner_log("app exit status: %s\n", exit_code_text(static_cast<uint32_t>(status)).c_str());
            kill_daemons();
            log_job_usage();
            vorna_finish(EXIT_TASK_FAILED);
        }
        checkpoint_cpu = task.exit_cpu_time + task.base_cpu_time;
        report_progress(checkpoint_cpu, checkpoint_cpu,
                        job_fraction_done(weight_done, 1, task.weight, weight_sum));
        write_checkpoint(i + 1, checkpoint_cpu);
        weight_done += task.weight;
    }

    kill_daemons();
    std::vector<COMPILED_PATTERN*> patterns;
    for (const PATTERN_PTR& p : job.zip_output_patterns) patterns.push_back(p.get());
    // The archive needs the room more than a temporary exit does: packing that fails removes
    // what it wrote.
    release_disk_reserve();
    zip_outputs(job.zip_output_name, patterns, temporary_exit_on);
    log_job_usage();
    vorna_finish(0);
}
