// The client's suspend, resume, quit and abort requests, the time limit and the daemons.
#include "tests/common/wrapper_run.h"

namespace {

// Ticks come every 100 ms; a paused process adds none.
constexpr double SETTLE = 2.5;  // seconds for a request to take effect, generously
constexpr double WATCH = 2.0;   // seconds a paused file is watched for growth

class Suspend : public WrapperRun, public ::testing::WithParamInterface<bool> {};

// Each check compares tick counts taken at two moments: an unchanged count means paused, a higher
// one running. The parameter decides whether the task is multi_process, and so whether its child
// and the daemon must stand still too.
TEST_P(Suspend, PausesTheTaskAndOnlyAMultiProcessTaskPausesTheDaemons) {
    const bool multi = GetParam();
    write_job(app_daemon("pid:d.pid ticks:d.ticks sleep:600") +
              app_task("pid:t.pid ticks:t.ticks chain:t:1 sleep:600",
                       multi ? "<multi_process/>" : ""));
    start();
    // All three files must be growing before the request, or a standstill later could simply mean
    // a process that had not started.
    ASSERT_TRUE(wait_for([&] {
        return tick_count("t.ticks") >= 3 && tick_count("d.ticks") >= 3 &&
               tick_count("tc.ticks") >= 3;
    })) << log();

    const long long sent = now_ms();
    slot().send_control("<suspend/>");
    slot().run_for(SETTLE);
    const size_t task_ticks = tick_count("t.ticks");
    const size_t child_ticks = tick_count("tc.ticks");
    const size_t daemon_ticks = tick_count("d.ticks");
    ASSERT_FALSE(ticks("t.ticks").empty());
    // A task that ignored the request would have ticked until about 2500 ms after it, the length
    // of SETTLE, and so fail the 2000 ms bound.
    EXPECT_LT(ticks("t.ticks").back() - sent, 2000) << "the task went on ticking";
    slot().run_for(WATCH);
    // A running task would add about 20 ticks in these two seconds, so equality is a firm sign of
    // a pause.
    EXPECT_EQ(tick_count("t.ticks"), task_ticks);
    if (multi) {
        EXPECT_EQ(tick_count("d.ticks"), daemon_ticks);
        EXPECT_EQ(tick_count("tc.ticks"), child_ticks);
    } else {
        // Without multi_process only the task's own process stops.
        EXPECT_GT(tick_count("d.ticks"), daemon_ticks);
        EXPECT_GT(tick_count("tc.ticks"), child_ticks);
    }
    // The client hears from the wrapper while it is suspended.
    const int before = slot().status_count();
    // Reports come about once a second, so 1.5 s has room for at least one.
    slot().run_for(1.5);
    EXPECT_GT(slot().status_count(), before);

    slot().send_control("<resume/>");
    // Three new ticks are asked for, so that a single late one does not pass for a resumption.
    EXPECT_TRUE(wait_for([&] { return tick_count("t.ticks") > task_ticks + 2; }, 10));
    if (multi) {
        EXPECT_GT(tick_count("d.ticks"), daemon_ticks);
    }

    // A quit while suspended ends the paused processes too.
    slot().send_control("<suspend/>");
    // The quit has to find the processes already paused, hence the wait between the two requests.
    slot().run_for(SETTLE);
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30));
    EXPECT_EQ(slot().exit_code(), 0u);
    for (const char* pid : {"t.pid", "tc", "d.pid"}) {
        EXPECT_FALSE(process_alive(pid_in(pid))) << pid;
    }
}

INSTANTIATE_TEST_SUITE_P(Tasks, Suspend, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "multi_process" : "single_process";
                         });

class Stop : public WrapperRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(Stop, EndsTaskTreeAndDaemonsAndLeavesTheCheckpoint) {
    // A checkpoint from an earlier run: no task completed, 5 seconds of CPU time. The job
    // therefore begins at its first task, and since that never completes, the file must read the
    // same after the stop.
    write("wrapper_checkpoint.txt", "0 5.000000\n");
    write_job(app_daemon("pid:d.pid sleep:600") + app_task("pid:t.pid chain:t:2 sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("d.pid") && exists("tcc"); })) << log();
    const int pids[] = {pid_in("d.pid"), pid_in("t.pid"), pid_in("tc"), pid_in("tcc")};
    slot().send_control(GetParam());
    ASSERT_TRUE(finish(30));
    EXPECT_EQ(slot().exit_code(), 0u);
    // Exit code 0 also ends a completed job; the missing finish marker is what shows that this one
    // was merely stopped.
    EXPECT_FALSE(slot().markers().finish_called);
    EXPECT_EQ(read("wrapper_checkpoint.txt"), "0 5.000000\n");
    for (int pid : pids) EXPECT_FALSE(process_alive(pid)) << pid;
}

INSTANTIATE_TEST_SUITE_P(Requests, Stop, ::testing::Values("<quit/>", "<abort/>"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The angle brackets cannot be kept, because GoogleTest allows only
                             // letters, digits and underscores in these names.
                             return std::string(info.param).find("quit") != std::string::npos
                                        ? "quit"
                                        : "abort";
                         });

using LostClient = WrapperRun;

TEST_F(LostClient, EndsTaskTreeAndDaemons) {
    // This process plays the client whose pid the wrapper is given. The options must be set before
    // start(), and no request is sent later: the end of the process is the sole signal.
    HANDLE client = start_stand_in(task_app());
    ASSERT_NE(client, nullptr) << GetLastError();
    options_.client_pid_mode = CLIENT_PID_MODE::given;
    options_.client_pid = static_cast<int>(GetProcessId(client));
    write_job(app_daemon("pid:d.pid sleep:600") + app_task("pid:t.pid chain:t:1 sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("d.pid") && exists("tc"); })) << log();
    const int pids[] = {pid_in("d.pid"), pid_in("t.pid"), pid_in("tc")};
    TerminateProcess(client, 0);
    // While a handle is open, Windows keeps the ended process's object and its pid, so the handle
    // is closed before waiting for the wrapper to notice.
    CloseHandle(client);
    ASSERT_TRUE(finish(60)) << log();
    EXPECT_EQ(slot().exit_code(), 0u);
    EXPECT_FALSE(slot().markers().finish_called);
    for (int pid : pids) EXPECT_FALSE(process_alive(pid)) << pid;
}

using TimeLimit = WrapperRun;

TEST_F(TimeLimit, StopsTheTaskTreeAndTheJobGoesOnWithItsDaemons) {
    write_job(app_daemon("pid:d.pid ticks:d.ticks sleep:600") +
              app_task("pid:t.pid chain:t:2 sleep:600", "<time_limit>8</time_limit>") +
              app_task("write:second.txt:started await:go.txt"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("tcc"); })) << log();
    const int task_pids[] = {pid_in("t.pid"), pid_in("tc"), pid_in("tcc")};
    ASSERT_TRUE(wait_for([&] { return exists("second.txt"); }, 30)) << log();
    for (int pid : task_pids) EXPECT_FALSE(process_alive(pid)) << pid;
    EXPECT_TRUE(process_alive(pid_in("d.pid")));
    const size_t daemon_ticks = tick_count("d.ticks");
    slot().run_for(1.0);
    EXPECT_GT(tick_count("d.ticks"), daemon_ticks) << "the daemon stopped with the task";

    // The second task waits for this: the job would end its daemons with it.
    write("go.txt", "go");
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_NE(log().find("reached time limit 8\n"), std::string::npos) << log();
    // And the daemons end with the job.
    EXPECT_FALSE(process_alive(pid_in("d.pid")));
}

TEST_F(TimeLimit, SecondsSpentSuspendedDoNotCount) {
    write_job(app_task("pid:t.pid ticks:t.ticks sleep:600", "<time_limit>6</time_limit>"));
    start();
    // One tick is enough here: a longer wait would use up more of the 6 seconds before the
    // suspension.
    ASSERT_TRUE(wait_for([&] { return tick_count("t.ticks") >= 1; })) << log();
    slot().send_control("<suspend/>");
    // Counting these seconds would reach the limit well within them.
    slot().run_for(9.0);
    EXPECT_TRUE(process_alive(pid_in("t.pid"))) << log();
    EXPECT_EQ(log().find("reached time limit"), std::string::npos) << log();
    slot().send_control("<resume/>");
    // The task would sleep for 600 s, so an end within 60 s has to come from the limit, once the
    // seconds left over from before the suspension have run out.
    ASSERT_TRUE(finish(60)) << log();
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_NE(log().find("reached time limit 6\n"), std::string::npos) << log();
}

using Daemons = WrapperRun;

TEST_F(Daemons, JobWithoutTasksStartsAndEndsItsDaemons) {
    write_job(app_daemon("pid:d.pid sleep:600"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(slot().markers().finish_called);
    // With no task to wait for, the job may end before the daemon has written its pid, so a
    // missing file is accepted.
    if (exists("d.pid")) {
        EXPECT_FALSE(process_alive(pid_in("d.pid")));
    }
}

TEST_F(Daemons, DaemonThatCannotStartEndsTheJobAndTheOthers) {
    write_job(app_daemon("pid:d.pid sleep:600") +
              "<task><application>" + task_app() +
              "</application><exec_dir>no_such_dir</exec_dir><daemon/></task>\n" +
              app_task("write:task_ran.txt:yes"));
    start();
    ASSERT_TRUE(finish());
    // The exit code is unsigned, so -148 is compared as 4294967148.
    EXPECT_EQ(slot().exit_code(), static_cast<uint32_t>(-148)) << log();
    EXPECT_NE(log().find("start_daemons(): -148"), std::string::npos) << log();
    EXPECT_NE(log().find("Error: exec_dir is 'no_such_dir'"), std::string::npos) << log();
    // Daemons start before the first task, so a failure there must leave no trace of the task.
    EXPECT_FALSE(exists("task_ran.txt"));
    if (exists("d.pid")) {
        EXPECT_FALSE(process_alive(pid_in("d.pid")));
    }
}

TEST_F(Daemons, DaemonThatEndsByItselfLeavesTheJobRunningAndGetsTheWrappersWords) {
    write_job(app_task("print", "<daemon/><append_cmdline_args/>"
                                "<stdout_filename>d.txt</stdout_filename>") +
              app_task("sleep:4 write:done.txt:yes"));
    // These three words go to the wrapper itself; append_cmdline_args passes them on after the
    // daemon's own word, print.
    start({"--nthreads", "2", "w"});
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(slot().markers().finish_called);
    EXPECT_TRUE(exists("done.txt"));
    const std::vector<std::string> out = lines("d.txt");
    // The range below reaches to begin() + 5, which would be invalid with fewer lines. It skips
    // the first line and takes the daemon's own argument and the three appended ones.
    ASSERT_GE(out.size(), 5u) << read("d.txt");
    const std::vector<std::string> words(out.begin() + 1, out.begin() + 5);
    EXPECT_EQ(words, (std::vector<std::string>{"arg 1: print", "arg 2: --nthreads", "arg 3: 2",
                                               "arg 4: w"}))
        << read("d.txt");
}

}  // namespace
