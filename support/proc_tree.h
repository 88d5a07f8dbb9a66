// Process-tree control (Win32 only): a snapshot of every process with parent links and CPU
// times, the descendant walk, and suspending, resuming, killing and metering trees.
//
// Every operation builds its own table and discards it; a table is a snapshot, so processes
// started after it are absent and processes gone since are skipped when opened.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

struct process_entry {
    int32_t pid = 0;
    int32_t parent_pid = 0;
    // 100 ns units since 1601 as the system reports it; a child must not predate its parent,
    // which keeps a reused parent id from adopting unrelated processes.
    uint64_t create_time = 0;
    double pagefile_bytes = 0;
    double working_set_bytes = 0;
    double user_seconds = 0;
    double kernel_seconds = 0;
    // The calling process or a process of ours by name; set again by the tree walks.
    bool counted_as_client = false;
    bool low_priority = false;  // base priority below 5
    char image_name[256] = {};
    bool visited = false;
    std::vector<int32_t> child_pids;  // ascending
};

using process_table = std::map<int32_t, process_entry>;

struct process_totals {
    int32_t pid = 0;
    double kernel_seconds = 0;
    double user_seconds = 0;
    double pagefile_bytes = 0;
    double working_set_bytes = 0;
};

// Whether a thread may be suspended (the diagnostics pass diagnostics_thread_suspendable).
// An empty function lets every thread be suspended.
using thread_suspendable_fn = std::function<bool(uint32_t thread_id)>;

// A UTF-16 image name of `length` units in the given code page, into the 256-byte field: cut to
// 255 bytes when longer, always terminated. Part of build_process_table (the ANSI code page).
void image_name_from_wide(const wchar_t* name, size_t length, unsigned code_page,
                          char (&out)[256]);

// Always 0; the table is empty when the system query fails.
int build_process_table(process_table& table);

// Links each entry to its parent's child_pids (ascending), where the parent id names a process
// that is not younger than the entry. Part of build_process_table.
void link_children(process_table& table);

// Every descendant of root from a fresh table, depth first, children in ascending id order,
// each child before its own descendants; root itself is not listed.
void collect_descendants(int32_t root, std::vector<int32_t>& out);
// The same walk over a given table (marks visited entries).
void collect_descendants(process_table& table, int32_t root, std::vector<int32_t>& out);

// Suspends (resume false) or resumes every thread of the listed processes once, except the exempt
// thread (0 for none) and, with honour_exemptions, the threads that thread_suspendable refuses. 0,
// or ERR_FAILED when the thread snapshot cannot be taken or read. Suspend counts add up: callers
// pair suspensions with resumptions.
// The calling process's own threads are chosen (exemption checks included) before the first one
// stops, the caller itself stops last, and a resumption releases exactly the threads the
// suspensions before it stopped.
int toggle_process_threads(const std::vector<int32_t>& pids, uint32_t exempt_thread_id, bool resume,
                           bool honour_exemptions,
                           const thread_suspendable_fn& thread_suspendable = {});
// Releases the calling process's threads that toggle_process_threads stopped, without building
// anything first: while they stand still one of them may hold the heap, so a resumption that
// allocated its argument list could wait for good.
void resume_own_threads();

// All threads of one process.
void toggle_process(int32_t pid, bool resume);

// All threads of every descendant of the calling process; its own threads are never touched.
void toggle_descendants(bool resume);

// Terminates every descendant of the calling process with exit code 0.
void kill_own_descendants();

// Terminates each listed process with exit code 0, in list order.
void kill_processes(const std::vector<int32_t>& pids);
// The same for ids taken from a table: a process is ended only while it is still the one the
// table saw (same creation time), since an id is given again once its process has gone.
void kill_processes(const process_table& table, const std::vector<int32_t>& pids);

// A suspension of a set of processes that can grow while it holds: each process is opened once,
// by id, and kept only while it is still the one a table saw; each thread it stops is held open
// until the resumption, which releases exactly those threads, once each. A thread the processes
// created suspended themselves is theirs to resume, and stays as it is. Ending the suspension
// without resuming (the destructor) only closes the handles.
class TREE_SUSPENSION {
public:
    TREE_SUSPENSION() = default;
    ~TREE_SUSPENSION() { release(false); }
    TREE_SUSPENSION(const TREE_SUSPENSION&) = delete;
    TREE_SUSPENSION& operator=(const TREE_SUSPENSION&) = delete;

    // Takes in the listed processes (ids of `table`) that are not yet held and, where it took
    // any, stops every thread of a held process not yet stopped, until a pass finds none.
    // Returns how many processes it took in.
    int add(const process_table& table, const std::vector<int32_t>& pids);
    // Stops the threads that have appeared in the held processes since (another process may
    // start one in them, the system add a worker to a pool), as add does. Returns how many.
    int stop_new_threads() { return stop_threads(); }
    bool holds(int32_t pid) const;
    // Resumes the stopped threads and lets everything go.
    void resume() { release(true); }

private:
    struct HELD {
        int32_t pid = 0;
        void* process = nullptr;
        std::vector<uint32_t> thread_ids;  // ascending
        std::vector<void*> threads;
    };
    int stop_threads();
    void release(bool resume);
    std::vector<HELD> processes_;
};

// Kernel plus user CPU seconds of the process and all its descendants; 0 when it is not found.
double tree_cpu_time(int32_t pid);
// The same over a given table (marks visited entries).
double tree_cpu_time(process_table& table, int32_t pid);

// Over a given table: adds the process totals.pid, the processes in other_pids (may be null)
// and their descendants into totals and marks them counted_as_client; marks every entry whose
// image name equals program_name (may be null) counted_as_client as well.
void application_totals(process_table& table, process_totals& totals,
                        const std::vector<int32_t>* other_pids, const char* program_name);

// Over a given table (after application_totals): clears totals, then adds every process with
// a nonzero id that is neither counted_as_client nor low priority nor a virtual-machine
// service.
void non_client_totals(process_table& table, process_totals& totals);
