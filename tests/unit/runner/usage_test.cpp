// The usage lines: from the readings a task's end gives (Windows' exact job accounting, Wine's
// that reads 0, none at all) to the words in stderr.txt, the job's sum, and the samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runner/usage.h"

namespace {

constexpr double MiB = 1024.0 * 1024;

// What Windows gives at a task's end: every figure of the job object.
JOB_ACCOUNTING windows_job(double cpu, double processes, double peak, double read,
                           double written) {
    return {cpu, processes, peak, read, written};
}
// What Wine gives: the basic accounting with no times, no I/O class, a peak of 0.
JOB_ACCOUNTING wine_job(double processes) { return {0, processes, 0, -1, -1}; }

USAGE_SAMPLES samples(double peak, int processes) {
    USAGE_SAMPLES s;
    s.peak_memory = peak;
    for (int k = 0; k < processes; ++k) s.seen.insert({100 + k, 7});
    return s;
}

TEST(Usage, FromTheReadingsOfATasksEndToItsLine) {
    struct CASE {
        const char* what;
        TASK_END_READINGS readings;
        USAGE_END end;
        int status;
        const char* line;
    } cases[] = {
        {"exact job accounting",
         {12.04, 0, 11.5, windows_job(11.52, 4, 300 * MiB, 1.5 * MiB, 5 * 1024), {}, 290 * MiB,
          1,  // the task's process, and the console host the system started in its job
          1},
         USAGE_END::exited,
         0,
         "task 2 (worker.exe) used: run 12.0 s, suspended 0.0 s, CPU 11.52 s, peak memory 300.0 "
         "MiB, processes 3, read 1.5 MiB, written 5.0 KiB; it exited with status 0x0\n"},
        // Counting is seen in the CPU times, so a task that read nothing read 0 bytes.
        {"exact accounting, nothing read",
         {3, 0, 2, windows_job(2, 1, 2 * MiB, 0, 300), {}, -1},
         USAGE_END::exited,
         1,
         "task 2 (worker.exe) used: run 3.0 s, suspended 0.0 s, CPU 2.00 s, peak memory 2.0 MiB, "
         "processes 1, read 0 B, written 300 B; it exited with status 0x1\n"},
        // Wine: the processes count, the times and the peak read 0, there is no I/O class; the
        // walks' samples and the task's own peak stand in, the reported CPU is what it is.
        {"accounting that reads 0",
         {15.2, 0, 0.18, wine_job(4), samples(237 * MiB, 3), 12 * MiB, 1, 1},
         USAGE_END::exited,
         0,
         "task 2 (worker.exe) used: run 15.2 s, suspended 0.0 s, CPU 0.18 s (sampled), peak "
         "memory 237.0 MiB (sampled), processes 3, read not known, written not known; it exited "
         "with status 0x0\n"},
        {"no job object",
         {5, 0, 4.25, {}, samples(40 * MiB, 2), 50 * MiB},
         USAGE_END::exited,
         static_cast<int>(0xC0000005u),
         "task 2 (worker.exe) used: run 5.0 s, suspended 0.0 s, CPU 4.25 s (sampled), peak memory "
         "50.0 MiB (sampled), processes 2 (sampled), read not known, written not known; it exited "
         "with status 0xc0000005 (access violation)\n"},
        // A short task without a job: no sample was taken and nothing could be read.
        {"nothing to go by",
         {0.3, 0, 0, {}, {}, -1},
         USAGE_END::exited,
         0,
         "task 2 (worker.exe) used: run 0.3 s, suspended 0.0 s, CPU not known, peak memory not "
         "known, processes not known, read not known, written not known; it exited with status "
         "0x0\n"},
        // Windows 7 starts the console host outside the job: the count is the programs'.
        {"host outside the job",
         {4, 0, 3, windows_job(3, 3, 8 * MiB, 0, 0), {}, -1},
         USAGE_END::exited,
         0,
         "task 2 (worker.exe) used: run 4.0 s, suspended 0.0 s, CPU 3.00 s, peak memory 8.0 MiB, "
         "processes 3, read 0 B, written 0 B; it exited with status 0x0\n"},
        // Ended before it ran, so before its console host was started.
        {"ended at once as the job quit",
         {0.1, 0, 0, wine_job(1), {}, -1, 1, 1},
         USAGE_END::quitting,
         0,
         "task 2 (worker.exe) used: run 0.1 s, suspended 0.0 s, CPU not known, peak memory not "
         "known, processes 1, read not known, written not known; it was ended as the job quit\n"},
        {"ended at its time limit",
         {10.0, 0, 9.9, windows_job(9.9, 2, 3.5 * 1024 * MiB, 0, 0), {}, -1},
         USAGE_END::time_limit,
         0,
         "task 2 (worker.exe) used: run 10.0 s, suspended 0.0 s, CPU 9.90 s, peak memory 3.50 "
         "GiB, processes 2, read 0 B, written 0 B; it was stopped at its time limit of 10 s\n"},
        // The job's quitting ends a task before its final reading was credited: the job's
        // accounting, read now, is above what was last measured.
        {"suspended part of its run, ended as the job quit",
         {8.0, 4.5, 6.0, windows_job(7.25, 1, 10 * MiB, 100, 100), {}, -1},
         USAGE_END::quitting,
         0,
         "task 2 (worker.exe) used: run 8.0 s, suspended 4.5 s, CPU 7.25 s, peak memory 10.0 "
         "MiB, processes 1, read 100 B, written 100 B; it was ended as the job quit\n"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(task_usage_line(2, "worker.exe", c.end, c.status, 10,
                                  task_usage(c.readings)),
                  c.line)
            << c.what;
    }
}

TEST(Usage, TheJobAddsItsTasksAndTheDaemonsBesideThem) {
    const USAGE exact1 = task_usage({10, 1, 9, windows_job(9, 3, 100 * MiB, MiB, MiB), {}, -1});
    const USAGE exact2 = task_usage({20, 2, 19, windows_job(19, 1, 300 * MiB, 0, MiB), {}, -1});
    // One daemon, a console program, and the host the system started for it.
    const USAGE daemons = daemons_usage(windows_job(2, 3, 50 * MiB, 0, 1024), 1, 1);
    const USAGE wine = task_usage({5, 0, 0.2, wine_job(2), samples(30 * MiB, 2), -1});
    // Two console daemons, one ended before its host was started.
    const USAGE wine_daemons = daemons_usage(wine_job(3), 2, 2);
    struct CASE {
        const char* what;
        std::vector<USAGE> tasks;
        const USAGE* daemons;
        size_t daemon_count;
        const char* line;
    } cases[] = {
        // Run is the wall time less the suspended seconds; one task runs at a time, so the
        // peak is the largest task's, plus the daemons' that run beside it.
        {"every part exact",
         {exact1, exact2},
         &daemons,
         1,
         "job used: run 37.0 s, suspended 3.0 s, CPU 30.00 s, peak memory 350.0 MiB, processes "
         "6, read 1.0 MiB, written 2.0 MiB; 2 tasks and 1 daemon in this run\n"},
        {"no daemons",
         {exact1},
         nullptr,
         0,
         "job used: run 39.0 s, suspended 1.0 s, CPU 9.00 s, peak memory 100.0 MiB, processes 3, "
         "read 1.0 MiB, written 1.0 MiB; 1 task and no daemons in this run\n"},
        // Wine: a daemon's processes count exactly, its times and memory are not known.
        {"sampled tasks, daemons partly known",
         {wine},
         &wine_daemons,
         2,
         "job used: run 40.0 s, suspended 0.0 s, CPU 0.20 s (sampled), peak memory 30.0 MiB "
         "(sampled), processes 4, read not known, written not known; 1 task and 2 daemons in this "
         "run\n"},
        {"exact and sampled parts",
         {exact1, wine},
         nullptr,
         0,
         "job used: run 39.0 s, suspended 1.0 s, CPU 9.20 s (sampled), peak memory 100.0 MiB "
         "(sampled), processes 5, read 1.0 MiB (sampled), written 1.0 MiB (sampled); 2 tasks and "
         "no daemons in this run\n"},
        // Every task done in an earlier run.
        {"nothing ran",
         {},
         nullptr,
         0,
         "job used: run 40.0 s, suspended 0.0 s, CPU not known, peak memory not known, processes "
         "not known, read not known, written not known; no tasks and no daemons in this run\n"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(job_usage_line(job_usage(c.tasks, c.daemons, 40), c.tasks.size(),
                                 c.daemon_count),
                  c.line)
            << c.what;
    }
}

process_entry entry(int32_t pid, double working_set, double page_file) {
    process_entry e;
    e.pid = pid;
    e.create_time = 1000 + pid;
    e.working_set_bytes = working_set;
    e.pagefile_bytes = page_file;
    return e;
}

TEST(Usage, ASampleTakesTheTreeAndTheJobsOrphansOnce) {
    process_table table;
    table[10] = entry(10, 20 * MiB, 5 * MiB);  // the task
    table[11] = entry(11, 200 * MiB, 210 * MiB);
    table[12] = entry(12, 1 * MiB, 1 * MiB);      // a grandchild
    table[30] = entry(30, 4 * MiB, 4 * MiB);      // an orphan: its parent has ended
    table[40] = entry(40, 900 * MiB, 900 * MiB);  // another program's
    table[14] = entry(14, 7 * MiB, 7 * MiB);      // the console host of the task's console
    snprintf(table[14].image_name, sizeof table[14].image_name, "ConHost.exe");
    table[10].child_pids = {14, 11};
    table[11].child_pids = {12};
    USAGE_SAMPLES s;
    take_usage_sample(s, table, 10, {10, 11, 30});
    // Working sets 225 MiB, page file 220 MiB: the larger; the host is none of the task's.
    EXPECT_EQ(s.peak_memory, 225 * MiB);
    EXPECT_EQ(s.seen.size(), 4u);

    // A later, smaller sample keeps the peak; a new process is counted, an old one once.
    table.erase(11);
    table.erase(12);
    table[10].child_pids = {13};
    table[13] = entry(13, 1 * MiB, 1 * MiB);
    take_usage_sample(s, table, 10, {});
    EXPECT_EQ(s.peak_memory, 225 * MiB);
    EXPECT_EQ(s.seen.size(), 5u);
    // An id given again to a new process is another process.
    table[13].create_time += 1;
    take_usage_sample(s, table, 10, {});
    EXPECT_EQ(s.seen.size(), 6u);
}

TEST(Usage, TheJobsLineIsFoundByTheWrappersProcessId) {
    const std::string log =
        "10:00:01 (356): wrapper: starting\r\n"
        "10:00:09 (356): job used: run 1.0 s, old run; 1 task and no daemons in this run\r\n"
        "10:01:00 (412): task 1 (a.exe) used: run 3.0 s; it exited with status 0x0\r\n"
        "10:01:01 (412): job used: run 4.0 s, suspended 0.0 s; 1 task and no daemons in this "
        "run\r\n"
        "a task's own text: (412): job used: not ours\n"
        "10:01:02 (412): task 1 says job used: not ours either\n"
        "10:01:02 (5412): job used: another wrapper's\n";
    EXPECT_EQ(find_job_usage(log, 412),
              "job used: run 4.0 s, suspended 0.0 s; 1 task and no daemons in this run");
    EXPECT_EQ(find_job_usage(log, 356),
              "job used: run 1.0 s, old run; 1 task and no daemons in this run");
    EXPECT_EQ(find_job_usage(log, 41), "");
    EXPECT_EQ(find_job_usage("", 412), "");
}

}  // namespace
