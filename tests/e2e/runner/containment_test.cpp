// No process of a job outlives the wrapper, whichever way the wrapper ends, and the processes a
// task leaves behind are suspended, resumed and ended with it.
#include "tests/common/wrapper_run.h"

#include <cstdlib>
#include <cstring>

#include "support/proc_tree.h"

namespace {

constexpr double SETTLE = 2.5;  // seconds for a request to take effect, generously
constexpr double WATCH = 2.0;   // seconds a paused file is watched for growth
constexpr double GONE_WITHIN = 2.0;

// Sets a variable of the test process for one test; the wrapper inherits it through the slot
// client.
class SCOPED_ENV {
public:
    SCOPED_ENV(const char* name, const char* value) : name_(name) {
        SetEnvironmentVariableA(name, value);
    }
    ~SCOPED_ENV() { SetEnvironmentVariableA(name_, nullptr); }
    SCOPED_ENV(const SCOPED_ENV&) = delete;
    SCOPED_ENV& operator=(const SCOPED_ENV&) = delete;

private:
    const char* name_;
};

constexpr const char* REFUSE_JOBS = "VORNA_TEST_REFUSE_JOB_ASSIGNMENT";
constexpr const char* LAUNCH_PAUSE = "VORNA_TEST_LAUNCH_PAUSE_MS";
constexpr const char* NO_JOB_LINE = "wrapper: no job object for ";
constexpr const char* ENDED_LINE = "wrapper: ended processes left running by an earlier wrapper: ";

// Under Wine a Windows process is a Linux one whose command line reads as the Windows one; the
// kernel's count of its CPU time is the one that tells, since Wine answers a question about
// another process's times with the asker's own. The id of the Linux process whose command line
// holds `word`, or 0.
int linux_pid_with(const std::string& word) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int pid = 0;
    do {
        const int candidate = atoi(found.cFileName);
        if (candidate <= 0) continue;
        std::string line;
        if (FILE* f = fopen(("Z:\\proc\\" + std::to_string(candidate) + "\\cmdline").c_str(),
                            "rb")) {
            char buffer[4096];
            line.assign(buffer, fread(buffer, 1, sizeof buffer, f));
            fclose(f);
        }
        if (line.find(word) != std::string::npos) pid = candidate;
    } while (pid == 0 && FindNextFileA(search, &found));
    FindClose(search);
    return pid;
}

// User and system seconds the kernel has counted for a Linux process, ended threads included
// (fields 14 and 15 of its stat, in the 100 Hz ticks Linux reports them in); -1 once it is gone.
double kernel_cpu_seconds(int linux_pid) {
    FILE* f = fopen(("Z:\\proc\\" + std::to_string(linux_pid) + "\\stat").c_str(), "rb");
    if (!f) return -1;
    char buffer[1024];
    const std::string stat(buffer, fread(buffer, 1, sizeof buffer - 1, f));
    fclose(f);
    // The name in brackets may hold spaces; the fields after it start with the third.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    unsigned long long utime = 0, stime = 0;
    const char* fields = " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu";
    if (sscanf(stat.c_str() + name_end + 1, fields, &utime, &stime) != 2) {
        return -1;
    }
    return static_cast<double>(utime + stime) / 100.0;
}

// The two routines of task_app's remote: file, SPIN and START.
struct REMOTE_ROUTINES {
    uintptr_t spin = 0;
    uintptr_t start_child = 0;
};

// Starts a thread in another process at `routine`, with a copy of `argument` in that process as
// its parameter when one is given.
bool start_remote_thread(int pid, uintptr_t routine, const std::string& argument = "") {
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                     PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                                 FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    void* parameter = nullptr;
    if (!argument.empty()) {
        parameter = VirtualAllocEx(process, nullptr, argument.size() + 1, MEM_COMMIT | MEM_RESERVE,
                                   PAGE_READWRITE);
        if (!parameter ||
            !WriteProcessMemory(process, parameter, argument.c_str(), argument.size() + 1,
                                nullptr)) {
            CloseHandle(process);
            return false;
        }
    }
    HANDLE thread = CreateRemoteThread(process, nullptr, 0,
                                       reinterpret_cast<LPTHREAD_START_ROUTINE>(routine), parameter,
                                       0, nullptr);
    CloseHandle(process);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

class Containment : public WrapperRun {
protected:
    // What a task manager or a power-saving tool does: the wrapper alone, at once.
    void kill_wrapper_hard() {
        HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, slot().pid());
        ASSERT_NE(h, nullptr) << GetLastError();
        ASSERT_TRUE(TerminateProcess(h, 9));
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
        ASSERT_TRUE(finish(10));
    }
    std::vector<int> pids_in(const std::vector<std::string>& names) const {
        std::vector<int> pids;
        for (const std::string& n : names) pids.push_back(pid_in(n));
        return pids;
    }
    // True once none of the processes runs, false if one still does after the time.
    static bool all_gone(const std::vector<int>& pids, double seconds = GONE_WITHIN) {
        const long long until = now_ms() + static_cast<long long>(seconds * 1000);
        for (;;) {
            if (std::none_of(pids.begin(), pids.end(), process_alive)) return true;
            if (now_ms() > until) return false;
            Sleep(50);
        }
    }
    static std::string alive_list(const std::vector<int>& pids) {
        std::string text;
        for (int pid : pids) {
            if (process_alive(pid)) text += std::to_string(pid) + " ";
        }
        return text.empty() ? "none" : text;
    }
    // A suspension stops the process that ticks into the file, a resumption lets it go on.
    void expect_paused_and_resumed(const std::string& ticks_file) {
        slot().send_control("<suspend/>");
        slot().run_for(SETTLE);
        const size_t paused = tick_count(ticks_file);
        slot().run_for(WATCH);
        EXPECT_EQ(tick_count(ticks_file), paused) << ticks_file << " grew while suspended";
        slot().send_control("<resume/>");
        EXPECT_TRUE(wait_for([&] { return tick_count(ticks_file) > paused + 2; }, 10))
            << ticks_file << " did not grow after the resumption";
    }
    // A task that ends two seconds after starting tc (which starts tcc) leaves both behind; by
    // the time the next task starts, they are gone. The job is left running.
    void expect_what_the_first_task_left_ended_before_the_second() {
        write_job(app_task("pid:t.pid chain:t:2 sleep:2") +
                  app_task("write:second.txt:started sleep:600"));
        start();
        ASSERT_TRUE(wait_for([&] { return exists("second.txt"); })) << log();
        ASSERT_TRUE(exists("tcc")) << log();
        const std::vector<int> left = pids_in({"tc", "tcc"});
        EXPECT_TRUE(all_gone(left)) << "still running: " << alive_list(left);
    }
    // A task whose remote: file is `name`, suspended, with the word `mark` on its command line.
    REMOTE_ROUTINES start_suspended_remote_task(const std::string& name, const std::string& mark,
                                                const std::string& more = "") {
        write_job(app_task("pid:" + name + ".pid remote:" + name + ".remote sleep:600 " + mark,
                           more));
        start();
        REMOTE_ROUTINES routines;
        EXPECT_TRUE(wait_for([&] { return exists(name + ".remote"); })) << log();
        sscanf(read(name + ".remote").c_str(), "%llx %llx",
               reinterpret_cast<unsigned long long*>(&routines.spin),
               reinterpret_cast<unsigned long long*>(&routines.start_child));
        slot().send_control("<suspend/>");
        slot().run_for(SETTLE);
        return routines;
    }
    // Something started in the suspended task gains no CPU from the next duty on, until the
    // resumption lets it run again.
    void expect_still_until_resumed(int linux_pid) {
        slot().run_for(SETTLE);
        const double stopped = kernel_cpu_seconds(linux_pid);
        ASSERT_GE(stopped, 0);
        slot().run_for(WATCH);
        EXPECT_LT(kernel_cpu_seconds(linux_pid) - stopped, 0.1) << "it ran while suspended";
        slot().send_control("<resume/>");
        EXPECT_TRUE(wait_for([&] { return kernel_cpu_seconds(linux_pid) > stopped + 0.3; }, 20))
            << "it did not run again after the resumption";
        slot().send_control("<quit/>");
        ASSERT_TRUE(finish(30)) << log();
    }
    static std::string mark(const char* what) {
        return "mark:" + std::to_string(GetCurrentProcessId()) + "-" + what;
    }
    size_t count_of(const std::string& text, const std::string& part) const {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(Containment, AHardKillOfTheWrapperEndsTaskDaemonAndAllTheirDescendants) {
    write_job(app_task("pid:d.pid chain:d:1 sleep:600", "<daemon/><multi_process/>") +
              app_task("pid:t.pid chain:t:2 sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("dc") && exists("tcc"); })) << log();
    const std::vector<int> pids = pids_in({"d.pid", "dc", "t.pid", "tc", "tcc"});
    kill_wrapper_hard();
    EXPECT_TRUE(all_gone(pids)) << "still running: " << alive_list(pids);
}

TEST_F(Containment, AnOrphanedGrandchildIsSuspendedResumedAndEndedWithItsTask) {
    write_job(app_daemon("pid:d.pid ticks:d.ticks sleep:600") +
              app_task("pid:t.pid orphan:t sleep:600",
                       "<multi_process/><time_limit>8</time_limit>") +
              app_task("write:second.txt:started await:go.txt"));
    start();
    // tm starts tmc and ends: tmc's parent is gone before the task is first suspended.
    ASSERT_TRUE(wait_for([&] {
        return tick_count("tmc.ticks") >= 3 && exists("tm") && !process_alive(pid_in("tm"));
    })) << log();
    const int grandchild = pid_in("tmc");

    expect_paused_and_resumed("tmc.ticks");

    ASSERT_TRUE(wait_for([&] { return exists("second.txt"); }, 40)) << log();
    EXPECT_NE(log().find("reached time limit 8\n"), std::string::npos) << log();
    EXPECT_TRUE(all_gone({pid_in("t.pid"), grandchild})) << "the orphan outlived the time limit";
    // The limit ends the task, not the daemons.
    EXPECT_TRUE(process_alive(pid_in("d.pid")));
    // The second task waits for the test's word: the job would end its daemons with it.
    const size_t daemon_ticks = tick_count("d.ticks");
    slot().run_for(1.0);
    EXPECT_GT(tick_count("d.ticks"), daemon_ticks);
    write("go.txt", "go");
    ASSERT_TRUE(finish()) << log();
    EXPECT_EQ(slot().exit_code(), 0u) << log();
}

// How the job ends, and the task that gets it there.
struct ENDING {
    const char* name;
    const char* task;
    bool quit;
    uint32_t exit_code;
};

class DaemonChildren : public Containment, public ::testing::WithParamInterface<ENDING> {};

TEST_P(DaemonChildren, EndWithTheDaemonsOnEveryWayTheJobEnds) {
    const ENDING& e = GetParam();
    write_job(app_daemon("pid:d.pid chain:d:1 sleep:600") + app_task(e.task));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("dc"); })) << log();
    const std::vector<int> pids = pids_in({"d.pid", "dc"});
    if (e.quit) slot().send_control("<quit/>");
    ASSERT_TRUE(finish(60)) << log();
    EXPECT_EQ(slot().exit_code(), e.exit_code) << log();
    EXPECT_TRUE(all_gone(pids)) << "still running: " << alive_list(pids);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DaemonChildren,
    ::testing::Values(ENDING{"finish", "sleep:4", false, 0},
                      ENDING{"task_failed", "sleep:4 exit:3", false, 195},
                      ENDING{"quit", "sleep:600", true, 0}),
    [](const ::testing::TestParamInfo<ENDING>& info) { return std::string(info.param.name); });

TEST_F(Containment, WhatAFinishedTaskLeftRunningEndsBeforeTheNextTask) {
    expect_what_the_first_task_left_ended_before_the_second();
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30));
}

TEST_F(Containment, ABatchTaskIsSuspendedWithTheProgramItRuns) {
    write_job("<task><application>" + bin_dir() +
              "\\worker_task.bat</application>"
              "<command_line>pid:w.pid ticks:w.ticks sleep:600</command_line></task>\n");
    start();
    ASSERT_TRUE(wait_for([&] { return tick_count("w.ticks") >= 3; })) << log();
    expect_paused_and_resumed("w.ticks");
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30));
    EXPECT_TRUE(all_gone({pid_in("w.pid")}));
}

// A thread another process starts in the task after the suspension's last look.
TEST_F(Containment, AThreadStartedInASuspendedTaskFromOutsideStaysStoppedUntilTheResumption) {
    const std::string task_mark = mark("remote-thread");
    const REMOTE_ROUTINES routines = start_suspended_remote_task("t", task_mark);
    const int task = linux_pid_with(task_mark);
    ASSERT_GT(task, 0);
    ASSERT_TRUE(start_remote_thread(pid_in("t.pid"), routines.spin)) << GetLastError();
    expect_still_until_resumed(task);
}

// A child the task starts after the suspension's last look (here from a thread started in the
// task from outside, which stands for one whose creation was under way).
TEST_F(Containment, AChildAppearingInASuspendedTaskStaysStoppedUntilTheResumption) {
    const std::string child_mark = mark("late-child");
    const REMOTE_ROUTINES routines = start_suspended_remote_task("t", mark("parent"),
                                                                 "<multi_process/>");
    ASSERT_TRUE(
        start_remote_thread(pid_in("t.pid"), routines.start_child, "burn:3600 " + child_mark))
        << GetLastError();
    int child = 0;
    ASSERT_TRUE(wait_for([&] { return (child = linux_pid_with(child_mark)) > 0; }, 20)) << log();
    expect_still_until_resumed(child);
}

TEST_F(Containment, AHardKillInsideALaunchLeavesNothingAndARestartRunsTheTaskOnce) {
    write_job(app_task("append:runs.txt:ran sleep:1"));
    {
        // Long enough to land the kill between the steps of the launch.
        SCOPED_ENV pause(LAUNCH_PAUSE, "3000");
        start();
    }
    const int32_t wrapper_pid = static_cast<int32_t>(slot().pid());
    std::vector<int32_t> launched;
    ASSERT_TRUE(wait_for([&] {
        collect_descendants(wrapper_pid, launched);
        return !launched.empty();
    })) << log();
    kill_wrapper_hard();
    EXPECT_TRUE(all_gone(std::vector<int>(launched.begin(), launched.end())))
        << "still running: " << alive_list(std::vector<int>(launched.begin(), launched.end()));
    EXPECT_FALSE(exists("runs.txt")) << "the task ran before its launch was complete";

    start();
    ASSERT_TRUE(finish()) << log();
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_EQ(lines("runs.txt"), std::vector<std::string>{"ran"});
}

TEST_F(Containment, WithoutJobObjectsARestartEndsTheOrphanedTaskBeforeRelaunchingIt) {
    SCOPED_ENV refuse(REFUSE_JOBS, "1");
    write_job(app_task("pid:t.pid chain:t:1 sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("tc"); })) << log();
    const std::vector<int> orphans = pids_in({"t.pid", "tc"});
    kill_wrapper_hard();
    // Nothing ended them: this is the case the record is for.
    ASSERT_TRUE(process_alive(orphans[0]) && process_alive(orphans[1])) << log();

    std::remove(path("tc").c_str());
    start();
    ASSERT_TRUE(wait_for([&] { return exists("tc"); })) << log();
    EXPECT_TRUE(all_gone(orphans)) << "still running: " << alive_list(orphans);
    const std::string text = log();
    const size_t ended = text.find(ENDED_LINE);
    ASSERT_NE(ended, std::string::npos) << text;
    // Both task processes, and whatever the system started beside them (Wine gives each
    // console program a console host).
    EXPECT_GE(atoi(text.c_str() + ended + strlen(ENDED_LINE)), 2) << text;
    // The orphans were ended before the task was launched again.
    const size_t second_launch = text.rfind("wrapper: running ");
    EXPECT_LT(ended, second_launch) << text;
    EXPECT_EQ(count_of(text, "wrapper: running "), 2u) << text;
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30));
}

TEST_F(Containment, WhereNoJobObjectCanBeHadTheLineIsLoggedAndTheTreeWalkEndsTheTask) {
    SCOPED_ENV refuse(REFUSE_JOBS, "1");
    write_job(app_daemon("pid:d.pid sleep:600") +
              app_task("pid:t.pid chain:t:1 sleep:600", "<time_limit>3</time_limit>") +
              app_task("write:second.txt:started"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("tc"); })) << log();
    const std::vector<int> task_pids = pids_in({"t.pid", "tc"});
    ASSERT_TRUE(finish()) << log();
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(exists("second.txt"));
    EXPECT_TRUE(all_gone(task_pids)) << "still running: " << alive_list(task_pids);
    EXPECT_TRUE(all_gone({pid_in("d.pid")}));
    // One line per process that could not be put into a job: the daemon and two tasks.
    EXPECT_EQ(count_of(log(), NO_JOB_LINE), 3u) << log();
}

TEST_F(Containment, WithoutJobObjectsARestartEndsWhatAFinishedTaskLeftRunning) {
    // The task's second checkpoint (the first is only seen) makes a sample while tc and tcc
    // still have their parent; then the
    // task ends and leaves them, where no walk from the wrapper finds them.
    SCOPED_ENV refuse(REFUSE_JOBS, "1");
    write_job(app_task("pid:t.pid chain:t:2 checkpoint:cp.txt sleep:1.5 checkpoint:cp.txt sleep:3",
                       "<checkpoint_filename>cp.txt</checkpoint_filename>") +
              app_task("write:second.txt:started sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("second.txt"); })) << log();
    const std::vector<int> left = pids_in({"tc", "tcc"});
    ASSERT_TRUE(process_alive(left[0]) && process_alive(left[1])) << log();
    kill_wrapper_hard();
    start();
    ASSERT_TRUE(wait_for([&] { return count_of(log(), "wrapper: running ") >= 3; })) << log();
    EXPECT_TRUE(all_gone(left)) << "still running: " << alive_list(left);
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30));
}

// As on Windows 7: the wrapper runs in a job (here the test's, which the wrapper inherits)
// whose members cannot be put into a second job, but may leave it. A process never leaves its
// job: the test program stays in this one (CTest runs each test in a program of its own).
HANDLE enclosing_job_allowing_breakaway() {
    static HANDLE outer = [] {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        HANDLE job = CreateJobObjectA(nullptr, nullptr);
        if (job && (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                             sizeof limits) ||
                    !AssignProcessToJobObject(job, GetCurrentProcess()))) {
            CloseHandle(job);
            job = nullptr;
        }
        return job;
    }();
    return outer;
}

DWORD processes_ever_in(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                              nullptr);
    return info.TotalProcesses;
}

bool job_holds(HANDLE job, int pid) {
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids = {};
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
        return false;
    }
    const ULONG_PTR* first = ids.list.ProcessIdList;
    return std::find(first, first + ids.list.NumberOfProcessIdsInList,
                     static_cast<ULONG_PTR>(pid)) != first + ids.list.NumberOfProcessIdsInList;
}

TEST_F(Containment, InsideAJobThatAllowsNoNestingButBreakawayATaskStillGetsItsOwn) {
    HANDLE outer = enclosing_job_allowing_breakaway();
    ASSERT_NE(outer, nullptr) << GetLastError();
    SCOPED_ENV refuse(REFUSE_JOBS, "nesting");
    const DWORD before = processes_ever_in(outer);
    // Its own job ends what it leaves behind.
    expect_what_the_first_task_left_ended_before_the_second();
    EXPECT_EQ(count_of(log(), NO_JOB_LINE), 0u) << log();
    // The wrapper, and the first task's first start, which found the refusal; the second task
    // asked to leave at once.
    EXPECT_EQ(processes_ever_in(outer) - before, 2u);
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30));
}

TEST_F(Containment, WhereTheStartOutsideOurJobGetsNoJobOfItsOwnTheFirstRunsOnInOurs) {
    HANDLE outer = enclosing_job_allowing_breakaway();
    ASSERT_NE(outer, nullptr) << GetLastError();
    SCOPED_ENV refuse(REFUSE_JOBS, "all");
    write_job(app_task("pid:t.pid sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("t.pid"); })) << log();
    // In the job the wrapper runs in, which ends it with the wrapper; not in no job at all.
    EXPECT_TRUE(job_holds(outer, pid_in("t.pid")));
    EXPECT_EQ(count_of(log(), NO_JOB_LINE), 1u) << log();
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30));
}

}  // namespace
