// The driver's loop as the client sees it: it wakes when a task ends or a request arrives, keeps
// its once-a-second reports, counts a time limit in seconds of the clock while the task is not
// suspended, and leaves its own thread and the tasks' first threads at their normal level.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>

#include "tests/common/wrapper_run.h"

namespace {

// Gaps between ticks (100 ms apart while the task runs) longer than this mean it was paused.
constexpr long long PAUSE_MS = 500;

class Driver : public WrapperRun {
protected:
    // Waits until the tick file has not grown for a second.
    bool ticks_stop(const std::string& name, double seconds = 15) {
        size_t last = tick_count(name);
        long long since = now_ms();
        return wait_for(
            [&] {
                const size_t n = tick_count(name);
                if (n != last) {
                    last = n;
                    since = now_ms();
                }
                return now_ms() - since >= 1000;
            },
            seconds);
    }
};

TEST_F(Driver, TasksThatEndAtOnceFollowEachOtherWithoutWaitingOutASecond) {
    constexpr int TASKS = 12;
    std::string body;
    for (int k = 0; k < TASKS; ++k) body += app_task("append:order.txt:" + std::to_string(k));
    write_job(body);
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    std::vector<std::string> expected;
    for (int k = 0; k < TASKS; ++k) expected.push_back(std::to_string(k));
    EXPECT_EQ(lines("order.txt"), expected);
    // A loop that slept a second per pass could not end sooner than a second per task plus
    // the finish's two: the driver saw each task's end as it came.
    EXPECT_LT(slot().elapsed(), TASKS + 2.0) << log();
}

TEST_F(Driver, EachRequestReachesATaskInItsLongSleep) {
    write_job(app_task("pid:t.pid ticks:t.ticks sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return tick_count("t.ticks") >= 3; })) << log();

    slot().send_control("<suspend/>");
    ASSERT_TRUE(ticks_stop("t.ticks")) << "the task went on ticking";
    const size_t paused = tick_count("t.ticks");
    slot().send_control("<resume/>");
    ASSERT_TRUE(wait_for([&] { return tick_count("t.ticks") >= paused + 3; }, 15))
        << "no ticks after resume";
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30));
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_FALSE(process_alive(pid_in("t.pid")));
}

TEST_F(Driver, TimeLimitCountsClockSecondsWhileTheTaskIsNotSuspended) {
    write_job(app_task("pid:t.pid ticks:t.ticks burn:0.2 cpu:own.cpu sleep:600",
                       "<time_limit>3</time_limit>"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("own.cpu"); })) << log();
    slot().send_control("<suspend/>");
    slot().run_for(2.0);
    slot().send_control("<resume/>");
    ASSERT_TRUE(finish(60)) << log();
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_NE(log().find("reached time limit 3\n"), std::string::npos) << log();

    // The task's own ticks show how long it ran: 3 s of running (less its start-up) around a
    // 2 s pause. Counting passes of a one-second loop would give it 4 s or more.
    const std::vector<long long> t = ticks("t.ticks");
    ASSERT_GE(t.size(), 10u) << log();
    long long paused_ms = 0;
    for (size_t k = 1; k < t.size(); ++k) {
        if (t[k] - t[k - 1] > PAUSE_MS) paused_ms += t[k] - t[k - 1];
    }
    const double span = (t.back() - t.front()) / 1000.0;
    const double running = span - paused_ms / 1000.0;
    EXPECT_GT(paused_ms, 1500) << "the task was not paused";
    EXPECT_GT(running, 1.5);
    EXPECT_LT(running, 3.3) << "time counted while suspended, or a limit passed late";
    EXPECT_GT(span, 4.0);
    EXPECT_LT(span, 6.5);

    // The CPU time credited is the task's own, measured before it was ended.
    const double own = atof(read("own.cpu").c_str());
    int n = -1;
    double cpu = -1;
    ASSERT_TRUE(checkpoint(n, cpu)) << read("wrapper_checkpoint.txt");
    EXPECT_EQ(n, 1);
    EXPECT_GE(cpu, own);
    EXPECT_LT(cpu, own + 1.0);
}

// Under Wine priorities do not schedule, but they read back as they were set.
TEST_F(Driver, DriverAndTaskThreadsRunAtTheNormalLevel) {
    write_job(app_task("priority:priority.txt sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return !read("priority.txt").empty(); })) << log();
    EXPECT_EQ(atoi(read("priority.txt").c_str()), THREAD_PRIORITY_NORMAL) << "the first thread";

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    std::vector<int> priorities;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != slot().pid()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        priorities.push_back(GetThreadPriority(thread));
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    // The driver's, the timer's and the crash monitor's threads at least.
    ASSERT_GE(priorities.size(), 2u);
    for (int p : priorities) EXPECT_EQ(p, THREAD_PRIORITY_NORMAL) << "a thread of the wrapper";

    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30));
}

TEST_F(Driver, ProgressReportsComeOnceASecond) {
    write_job(app_task("sleep:10"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    // The reports while the task runs carry fraction 0; its end and the finish carry 1.
    std::vector<double> times;
    for (const SLOT_MESSAGE& m : slot().messages_on(SLOT_CHANNEL::status_out)) {
        const STATUS_VALUES v = parse_status_values(m.text);
        if (v.has_fraction_done && v.fraction_done == 0) times.push_back(m.time);
    }
    ASSERT_GE(times.size(), 8u) << log();
    EXPECT_LE(times.size(), 12u);
    std::vector<double> gaps;
    for (size_t k = 1; k < times.size(); ++k) gaps.push_back(times[k] - times[k - 1]);
    for (double gap : gaps) EXPECT_GT(gap, 0.5) << "two reports in one second";
    std::sort(gaps.begin(), gaps.end());
    EXPECT_NEAR(gaps[gaps.size() / 2], 1.0, 0.2);
}

}  // namespace
