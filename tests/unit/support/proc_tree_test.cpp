#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_time.h"
#include "support/proc_tree.h"
#include "win32_test_util.h"

namespace {

std::string helper() { return program_dir() + "\\support_helper.exe"; }

int32_t own_id() { return static_cast<int32_t>(GetCurrentProcessId()); }

// Waits until the calling process has `count` descendants; returns them.
std::vector<int32_t> wait_for_descendants(size_t count) {
    std::vector<int32_t> found;
    for (int i = 0; i < 300; i++) {
        collect_descendants(own_id(), found);
        if (found.size() >= count) break;
        Sleep(100);
    }
    return found;
}

DWORD exit_code_after_end(HANDLE process) {
    if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process, &code);
    return code;
}

process_entry entry(int32_t pid, int32_t parent, uint64_t created, double cpu = 0,
                    double memory = 0) {
    process_entry e;
    e.pid = pid;
    e.parent_pid = parent;
    e.create_time = created;
    e.user_seconds = cpu;
    e.kernel_seconds = cpu / 2;
    e.pagefile_bytes = memory;
    e.working_set_bytes = memory * 2;
    return e;
}

// CPU seconds the tree of root gains over `seconds` of waiting.
double cpu_gained(int32_t root, DWORD ms) {
    double before = tree_cpu_time(root);
    Sleep(ms);
    return tree_cpu_time(root) - before;
}

// After a resumption the task goes on starting its threads, which under load takes a while.
bool burns_again(int32_t root) {
    double start = tree_cpu_time(root);
    for (int i = 0; i < 100; i++) {
        Sleep(100);
        if (tree_cpu_time(root) - start > 0.2) return true;
    }
    return false;
}

// Waits until the tree of root has begun to burn CPU: it is then still starting threads.
bool wait_until_busy(int32_t root) {
    for (int i = 0; i < 3000; i++) {
        if (tree_cpu_time(root) > 0) return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

TEST(ProcessTable, SnapshotHoldsThisProcess) {
    process_table table;
    ASSERT_EQ(build_process_table(table), 0);
    auto self = table.find(own_id());
    ASSERT_NE(self, table.end());
    EXPECT_TRUE(self->second.counted_as_client);
    EXPECT_FALSE(self->second.visited);
    EXPECT_STRCASEEQ(self->second.image_name, "support_win32_test.exe");
    EXPECT_GT(self->second.working_set_bytes, 0);
    EXPECT_NE(self->second.create_time, 0u);
    for (const auto& [pid, e] : table) {
        for (size_t i = 1; i < e.child_pids.size(); i++) {
            EXPECT_LT(e.child_pids[i - 1], e.child_pids[i]);
        }
    }
}

TEST(ProcessTable, ImageNamesAreCutToTheFieldNeverDropped) {
    std::string two_byte_name;  // 300 characters of two bytes each do not fit the field
    for (int i = 0; i < 300; i++) two_byte_name += "\xC3\xA9";
    struct CASE {
        std::wstring name;
        unsigned code_page;
        std::string expected;
    };
    const CASE cases[] = {
        {L"vorna_wrapper.exe", CP_ACP, "vorna_wrapper.exe"},
        {L"", CP_ACP, ""},
        {std::wstring(300, L'a'), CP_ACP, std::string(255, 'a')},
        {std::wstring(300, L'\u00e9'), CP_UTF8, two_byte_name.substr(0, 255)},
    };
    for (const CASE& c : cases) {
        char out[256];
        memset(out, '#', sizeof out);
        image_name_from_wide(c.name.data(), c.name.size(), c.code_page, out);
        EXPECT_EQ(std::string(out), c.expected)
            << c.name.size() << " units, code page " << c.code_page;
    }
    char out[256] = "stale";
    image_name_from_wide(nullptr, 0, CP_ACP, out);
    EXPECT_STREQ(out, "");
}

TEST(ProcessTable, ParentMustNotBeYoungerThanChild) {
    process_table table;
    table[10] = entry(10, 1, 200);
    table[20] = entry(20, 10, 100);  // predates the process now holding id 10: not its child
    table[30] = entry(30, 10, 300);
    table[40] = entry(40, 10, 200);  // same clock tick as its parent
    table[50] = entry(50, 10, 0);    // time unknown: the system's word stands
    table[60] = entry(60, 99, 400);  // parent not in the table
    table[0] = entry(0, 0, 0);       // the idle process names itself
    link_children(table);
    EXPECT_EQ(table[10].child_pids, (std::vector<int32_t>{30, 40, 50}));
    EXPECT_EQ(table[0].child_pids, (std::vector<int32_t>{0}));
    std::vector<int32_t> out;
    collect_descendants(table, 0, out);
    EXPECT_EQ(out, (std::vector<int32_t>{0}));
}

TEST(ProcessTable, TreeTotalsAddCpuAndTakeLargestChildMemory) {
    process_table table;
    table[1] = entry(1, 0, 1, 1.0, 100);
    table[2] = entry(2, 1, 2, 2.0, 50);
    table[3] = entry(3, 2, 3, 4.0, 70);
    table[4] = entry(4, 1, 4, 8.0, 10);
    table[9] = entry(9, 0, 1, 16.0, 1000);
    link_children(table);
    process_table copy = table;
    EXPECT_DOUBLE_EQ(tree_cpu_time(copy, 1), 1.5 * (1 + 2 + 4 + 8));
    EXPECT_DOUBLE_EQ(tree_cpu_time(copy, 77), 0);

    process_totals app;
    app.pid = 2;
    std::vector<int32_t> more{9};
    table[5] = entry(5, 0, 5, 32.0, 1);
    snprintf(table[5].image_name, sizeof table[5].image_name, "%s", "worker.exe");
    application_totals(table, app, &more, "worker.exe");
    EXPECT_DOUBLE_EQ(app.kernel_seconds + app.user_seconds, 1.5 * (2 + 4 + 16));
    // The roots add up; a child only raises the total to its own size: 50 -> 70, then + 1000.
    EXPECT_DOUBLE_EQ(app.pagefile_bytes, 1070);
    EXPECT_TRUE(table[3].counted_as_client);
    EXPECT_TRUE(table[5].counted_as_client);
    EXPECT_FALSE(table[1].counted_as_client);

    table[6] = entry(6, 0, 6, 64.0, 1);
    table[6].low_priority = true;
    table[7] = entry(7, 0, 7, 128.0, 1);
    snprintf(table[7].image_name, sizeof table[7].image_name, "%s", "VBoxSVC.exe");
    process_totals others;
    others.kernel_seconds = 1e9;
    non_client_totals(table, others);
    // 1 and 4 remain: 0 is not a process, 6 is low priority, 7 a virtual-machine service.
    EXPECT_DOUBLE_EQ(others.kernel_seconds + others.user_seconds, 1.5 * (1 + 8));
    EXPECT_DOUBLE_EQ(others.pagefile_bytes, 110);
}

TEST(ProcessTree, ChainIsListedDepthFirstAndKilledWithExitCodeZero) {
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(start_process_line(helper(), "chain 2 300", 0, nullptr, pi));
    std::vector<int32_t> tree = wait_for_descendants(3);
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree[0], static_cast<int32_t>(pi.dwProcessId));

    process_table table;
    build_process_table(table);
    EXPECT_EQ(table[tree[1]].parent_pid, tree[0]);
    EXPECT_EQ(table[tree[2]].parent_pid, tree[1]);

    // The grandchild burns CPU; the task's tree includes it.
    double cpu = 0;
    for (int i = 0; i < 100 && cpu < 0.1; i++) {
        Sleep(100);
        cpu = tree_cpu_time(tree[0]);
    }
    EXPECT_GE(cpu, 0.1);

    std::vector<HANDLE> handles{pi.hProcess};
    for (size_t i = 1; i < tree.size(); i++) {
        handles.push_back(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, tree[i]));
        ASSERT_NE(handles.back(), nullptr);
    }
    kill_own_descendants();
    for (HANDLE h : handles) EXPECT_EQ(exit_code_after_end(h), 0u);
    for (size_t i = 1; i < handles.size(); i++) CloseHandle(handles[i]);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(tree_cpu_time(tree[0]), 0);  // gone from the table
}

TEST(ProcessTree, OrphanOfAnExitedTaskIsLeftAlone) {
    SCRATCH_DIR dir;
    std::string pid_file = dir / "orphan.pid";
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(start_process_line(helper(), "orphan \"" + pid_file + "\"", 0, nullptr, pi));
    ASSERT_EQ(exit_code_after_end(pi.hProcess), 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    unsigned long orphan = 0;
    FILE* f = fopen(pid_file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fscanf(f, "%lu", &orphan), 1);
    fclose(f);
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, orphan);
    ASSERT_NE(h, nullptr);

    std::vector<int32_t> tree;
    collect_descendants(own_id(), tree);
    EXPECT_EQ(std::count(tree.begin(), tree.end(), static_cast<int32_t>(orphan)), 0);
    kill_own_descendants();
    EXPECT_EQ(WaitForSingleObject(h, 500), static_cast<DWORD>(WAIT_TIMEOUT));

    kill_processes({static_cast<int32_t>(orphan)});
    EXPECT_EQ(exit_code_after_end(h), 0u);
    CloseHandle(h);
}

TEST(ProcessTree, SuspensionsCountAndExtraResumptionsAreHarmless) {
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(start_process_line(helper(), "chain 0", 0, nullptr, pi));
    Sleep(200);
    int32_t pid = static_cast<int32_t>(pi.dwProcessId);
    // SuspendThread returns the count before the call; each probe is undone at once.
    auto count = [&] {
        DWORD before = SuspendThread(pi.hThread);
        ResumeThread(pi.hThread);
        return before;
    };
    toggle_process(pid, false);
    toggle_process(pid, false);
    EXPECT_EQ(count(), 2u);
    toggle_process(pid, true);
    EXPECT_EQ(count(), 1u);  // still suspended
    toggle_descendants(true);
    EXPECT_EQ(count(), 0u);
    toggle_descendants(true);  // a resumption it never needed
    EXPECT_EQ(count(), 0u);
    toggle_descendants(false);
    EXPECT_EQ(count(), 1u);
    kill_processes({pid});
    EXPECT_EQ(exit_code_after_end(pi.hProcess), 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(ProcessTree, OwnThreadsWithExemptions) {
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> ticks{0};
    std::atomic<DWORD> worker_id{0};
    std::thread spinner([&] {
        worker_id = GetCurrentThreadId();
        while (!stop) ticks++;
    });
    while (worker_id == 0) Sleep(1);
    DWORD worker = worker_id;
    // Only the worker may be suspended; every other thread of ours is exempt.
    thread_suspendable_fn only_worker = [worker](uint32_t tid) { return tid == worker; };
    uint32_t self = GetCurrentThreadId();
    ASSERT_EQ(toggle_process_threads({own_id()}, self, false, true, only_worker), 0);
    Sleep(50);
    unsigned long frozen = ticks;
    Sleep(200);
    EXPECT_EQ(ticks.load(), frozen);
    ASSERT_EQ(toggle_process_threads({own_id()}, self, true, true, only_worker), 0);
    Sleep(100);
    EXPECT_GT(ticks.load(), frozen);
    stop = true;
    spinner.join();
}

// Every thread of a stopped task stands still, also in a task whose threads have come and gone
// before, and in every process of a multi-process task; resuming lets them all run again.
TEST(ProcessTree, StoppedTasksBurnNoCpuOnAnyThread) {
    struct CASE {
        const char* arguments;
        size_t processes;
        bool whole_tree;
    };
    for (const CASE& c : {CASE{"spin 6", 1, false}, CASE{"spin 6 2", 3, true}}) {
        SCOPED_TRACE(c.arguments);
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(start_process_line(helper(), c.arguments, 0, nullptr, pi));
        int32_t pid = static_cast<int32_t>(pi.dwProcessId);
        ASSERT_EQ(wait_for_descendants(c.processes).size(), c.processes);
        ASSERT_TRUE(wait_until_busy(pid));
        auto toggle = [&](bool resume) {
            if (c.whole_tree) {
                toggle_descendants(resume);
            } else {
                toggle_process(pid, resume);
            }
        };
        toggle(false);
        Sleep(200);  // a suspension takes effect at the thread's next step
        EXPECT_LT(cpu_gained(pid, 800), 0.05);
        toggle(true);
        EXPECT_TRUE(burns_again(pid));
        kill_own_descendants();
        EXPECT_EQ(exit_code_after_end(pi.hProcess), 0u);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

TEST(TreeSuspension, ResumesExactlyWhatItStoppedAndOnlyProcessesStillTheSame) {
    PROCESS_INFORMATION a = {}, b = {};
    ASSERT_TRUE(start_process_line(helper(), "chain 0", 0, nullptr, a));
    Sleep(200);
    const int32_t pid = static_cast<int32_t>(a.dwProcessId);
    auto count = [](HANDLE thread) {
        DWORD before = SuspendThread(thread);
        ResumeThread(thread);
        return before;
    };
    process_table table;
    build_process_table(table);
    {
        // An id whose process is not the one the table saw (a creation time that differs) is
        // left alone: the id may have been given to another process.
        process_table stale = table;
        stale[pid].create_time += 1;
        TREE_SUSPENSION s;
        EXPECT_EQ(s.add(stale, {pid}), 0);
        EXPECT_EQ(count(a.hThread), 0u);
    }
    TREE_SUSPENSION s;
    EXPECT_EQ(s.add(table, {pid, pid}), 1);
    EXPECT_EQ(s.add(table, {pid}), 0);  // held already: stopped once
    EXPECT_EQ(count(a.hThread), 1u);
    // A process that appears while the suspension holds, with a thread suspended by its
    // creator, is not the suspension's to resume.
    ASSERT_TRUE(start_process_line(helper(), "chain 0", CREATE_SUSPENDED, nullptr, b));
    s.resume();
    EXPECT_EQ(count(a.hThread), 0u);
    EXPECT_EQ(count(b.hThread), 1u);
    for (PROCESS_INFORMATION* pi : {&a, &b}) {
        TerminateProcess(pi->hProcess, 0);
        CloseHandle(pi->hThread);
        CloseHandle(pi->hProcess);
    }
}
