// Win32 only: the wrapper's start-up sequence and task loop.
#include <windows.h>

#include <cstdio>

#include "archives/archive_steps.h"
#include "archives/pattern.h"
#include "diagnostics/early_lines.h"
#include "runner/containment.h"
#include "runner/job.h"
#include "runner/wrapper.h"
#include "runtime/runtime.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/proc_time.h"
#include "vorna_version.h"

namespace {

// Runs task i to its end and returns its exit status.
int run_task(size_t i, int argc, char** argv, double& checkpoint_cpu, double weight_done,
             double weight_sum) {
    TASK& task = job.tasks[i];
    task.base_cpu_time = checkpoint_cpu;
    double cpu_sample = 0;
    int poll_count = 0;

    int rc = task.run(argc, argv);
    if (rc) {
        kill_daemons();
        vorna_finish(rc);
    }
    int status = 0;
    while (!task.poll(status)) {
        poll_client_messages(task);
        const double f = task.read_fraction_done();
        // A process-tree walk snapshots the whole system: only every tenth pass.
        if (poll_count % 10 == 0) cpu_sample = task.cpu_time();
        report_progress(cpu_sample + task.base_cpu_time, checkpoint_cpu,
                        job_fraction_done(weight_done, f, task.weight, weight_sum));
        if (task.checkpoint_changed()) {
            cpu_sample = task.cpu_time();
            checkpoint_cpu = cpu_sample + task.base_cpu_time;
            // The task is still unfinished, so the checkpoint names it as the one to rerun.
            write_checkpoint(static_cast<int>(i), checkpoint_cpu);
        }
        sleep_seconds(1.0);
        if (!task.is_suspended) task.run_seconds += 1.0;
        ++poll_count;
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
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    early_lines_start();
    set_pattern_error_writer(runner_log_plain);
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
        vorna_finish(rc);
    }

    double weight_done = 0;
    for (int i = 0; i < ntasks; ++i) {
        TASK& task = job.tasks[i];
        if (i < ntasks_completed) {
            weight_done += task.weight;
            continue;
        }
        int status = run_task(i, argc, argv, checkpoint_cpu, weight_done, weight_sum);
        if (status) {
            runner_log("app exit status: 0x%x\n", static_cast<unsigned>(status));
            kill_daemons();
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
    vorna_finish(0);
}
