// Win32 code only.
#include "support/proc_tree.h"

#include <windows.h>
// tlhelp32.h needs the base types of windows.h first.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <string>

#include "support/errors.h"
#include "support/nt_api.h"
#include "support/proc_time.h"
#include "support/strings.h"
#include "support/win_handle.h"

NT_QUERY_SYSTEM_INFORMATION_FN nt_query_system_information() {
    static const NT_QUERY_SYSTEM_INFORMATION_FN fn = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (!ntdll) return NT_QUERY_SYSTEM_INFORMATION_FN(nullptr);
        return reinterpret_cast<NT_QUERY_SYSTEM_INFORMATION_FN>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    }();
    return fn;
}

void* nt_query_process_list(ULONG& size) {
    constexpr ULONG FIRST_BUFFER_SIZE = 0x20000;
    constexpr ULONG LARGEST_BUFFER_SIZE = 0x40000000;
    NT_QUERY_SYSTEM_INFORMATION_FN query = nt_query_system_information();
    if (!query) return nullptr;
    HANDLE heap = GetProcessHeap();
    size = FIRST_BUFFER_SIZE;
    for (;;) {
        void* buffer = HeapAlloc(heap, HEAP_ZERO_MEMORY, size);
        if (!buffer) return nullptr;
        ULONG needed = 0;
        NTSTATUS status = query(NT_SYSTEM_PROCESS_INFORMATION_CLASS, buffer, size, &needed);
        if (status >= 0) return buffer;
        HeapFree(heap, 0, buffer);
        if (status != STATUS_INFO_LENGTH_MISMATCH) return nullptr;
        // The list grows between calls while processes start, hence doubling past the need.
        ULONG next = std::max(needed, size);
        if (next > LARGEST_BUFFER_SIZE / 2) return nullptr;
        size = next * 2;
    }
}

namespace {

constexpr double NT_TIME_UNIT = 1e-7;
constexpr LONG LOW_PRIORITY_BELOW = 5;
// Enough for threads that start threads while the suspension walks them; bounded so that a
// process that keeps creating threads faster than we can stop them cannot hold us forever.
constexpr int MAX_SUSPENSION_PASSES = 16;
constexpr DWORD SUSPENSION_SETTLE_MS = 5;

int32_t own_pid() {
    static const int32_t pid = static_cast<int32_t>(GetCurrentProcessId());
    return pid;
}

void fill_entry(const NT_PROCESS_RECORD& record, process_entry& entry) {
    entry.pid = static_cast<int32_t>(reinterpret_cast<uintptr_t>(record.UniqueProcessId));
    entry.parent_pid =
        static_cast<int32_t>(reinterpret_cast<uintptr_t>(record.InheritedFromUniqueProcessId));
    entry.create_time = static_cast<uint64_t>(record.CreateTime.QuadPart);
    entry.pagefile_bytes = static_cast<double>(record.PagefileUsage);
    entry.working_set_bytes = static_cast<double>(record.WorkingSetSize);
    entry.user_seconds = static_cast<double>(record.UserTime.QuadPart) * NT_TIME_UNIT;
    entry.kernel_seconds = static_cast<double>(record.KernelTime.QuadPart) * NT_TIME_UNIT;
    entry.low_priority = record.BasePriority < LOW_PRIORITY_BELOW;
    image_name_from_wide(record.ImageName.Buffer, record.ImageName.Length / sizeof(WCHAR), CP_ACP,
                         entry.image_name);
    entry.counted_as_client =
        entry.pid == own_pid() || find_ignoring_case(entry.image_name, "vorna") != nullptr;
}

// A parent id names our parent only if that process is not younger than the child: ids are
// reused, and a new process under an old parent's id must not adopt the old one's children.
// Equal times count as a match (the clock ticks coarsely, a child can share its parent's
// tick); an unknown time (0) leaves the link as the system reports it.
bool may_be_parent(const process_entry& parent, const process_entry& child) {
    if (parent.create_time == 0 || child.create_time == 0) return true;
    return child.create_time >= parent.create_time;
}

void walk_descendants(process_table& table, int32_t pid, std::vector<int32_t>& out) {
    auto it = table.find(pid);
    if (it == table.end() || it->second.visited) return;
    it->second.visited = true;
    for (int32_t child : it->second.child_pids) {
        out.push_back(child);
        walk_descendants(table, child, out);
    }
}

void add_entry(process_totals& totals, process_entry& entry) {
    totals.kernel_seconds += entry.kernel_seconds;
    totals.user_seconds += entry.user_seconds;
    totals.pagefile_bytes += entry.pagefile_bytes;
    totals.working_set_bytes += entry.working_set_bytes;
    entry.counted_as_client = true;
    entry.visited = true;
}

// Below the root, CPU times add up while page-file and working-set figures take the largest
// single child's value. A child already visited ends the walk of its siblings too.
void accumulate_children(process_table& table, const process_entry& parent,
                         process_totals& totals) {
    for (int32_t id : parent.child_pids) {
        auto it = table.find(id);
        if (it == table.end()) continue;
        process_entry& child = it->second;
        if (child.visited) break;
        totals.kernel_seconds += child.kernel_seconds;
        totals.user_seconds += child.user_seconds;
        totals.pagefile_bytes = std::max(totals.pagefile_bytes, child.pagefile_bytes);
        totals.working_set_bytes = std::max(totals.working_set_bytes, child.working_set_bytes);
        child.visited = true;
        child.counted_as_client = true;
        accumulate_children(table, child, totals);
    }
}

// With a creation time (not 0), only while the id still names that process.
void terminate_process(int32_t pid, uint64_t create_time = 0) {
    WIN_HANDLE process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                   FALSE, static_cast<DWORD>(pid)));
    if (!process.valid()) return;
    if (create_time != 0 && process_creation_time(process.get()) != create_time) return;
    TerminateProcess(process.get(), 0);
}

}  // namespace

void image_name_from_wide(const wchar_t* name, size_t length, unsigned code_page,
                          char (&out)[256]) {
    out[0] = '\0';
    if (!name || length == 0) return;
    // Converted whole, then cut: a conversion into the field itself fails outright when the
    // name does not fit (multi-byte code pages), which would leave the process nameless.
    int wide = static_cast<int>(std::min<size_t>(length, 0x7fff));
    int needed = WideCharToMultiByte(code_page, 0, name, wide, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return;
    std::string converted(static_cast<size_t>(needed), '\0');
    int n = WideCharToMultiByte(code_page, 0, name, wide, &converted[0], needed, nullptr, nullptr);
    if (n <= 0) return;
    converted.resize(static_cast<size_t>(n));
    bounded_copy(out, converted.c_str(), sizeof out);
}

int build_process_table(process_table& table) {
    table.clear();
    own_pid();
    ULONG size = 0;
    void* buffer = nt_query_process_list(size);
    if (!buffer) return 0;
    const char* base = static_cast<const char*>(buffer);
    size_t offset = 0;
    for (;;) {
        if (offset + sizeof(NT_PROCESS_RECORD) > size) break;
        const NT_PROCESS_RECORD& record = *reinterpret_cast<const NT_PROCESS_RECORD*>(base + offset);
        process_entry entry;
        fill_entry(record, entry);
        table.emplace(entry.pid, std::move(entry));
        if (record.NextEntryOffset == 0) break;
        offset += record.NextEntryOffset;
    }
    HeapFree(GetProcessHeap(), 0, buffer);
    link_children(table);
    return 0;
}

void link_children(process_table& table) {
    for (auto& [pid, entry] : table) {
        auto parent = table.find(entry.parent_pid);
        if (parent != table.end() && may_be_parent(parent->second, entry)) {
            parent->second.child_pids.push_back(pid);
        }
    }
}

void collect_descendants(process_table& table, int32_t root, std::vector<int32_t>& out) {
    out.clear();
    walk_descendants(table, root, out);
}

void collect_descendants(int32_t root, std::vector<int32_t>& out) {
    process_table table;
    build_process_table(table);
    collect_descendants(table, root, out);
}

namespace {

// The threads of this process that suspensions stopped and no resumption has released yet. While
// they stand still, the walk may not allocate, take a snapshot (which allocates) or wait on a
// lock: a stopped thread may hold the heap or any lock. So a suspension collects first and only
// then stops threads, into storage reserved before the first one stops, and the resumption
// releases exactly the recorded threads without looking at the system again.
std::vector<uint32_t>& own_stopped_threads() {
    static std::vector<uint32_t>* const stopped = new std::vector<uint32_t>;
    return *stopped;
}

void print_snapshot_failure(bool snapshot_taken) {
    fputs(snapshot_taken ? "Thread32First failed\n" : "CreateToolhelp32Snapshot failed\n", stderr);
}

bool listed(const std::vector<int32_t>& pids, DWORD pid) {
    return std::find(pids.begin(), pids.end(), static_cast<int32_t>(pid)) != pids.end();
}

// Kept between calls, like the record: freeing it after the threads stop would need the heap.
std::vector<uint32_t>& chosen_threads() {
    static std::vector<uint32_t>* const chosen = new std::vector<uint32_t>;
    return *chosen;
}

int suspend_own_threads(uint32_t exempt_thread_id, bool honour_exemptions,
                        const thread_suspendable_fn& thread_suspendable) {
    std::vector<uint32_t>& chosen = chosen_threads();
    chosen.clear();
    {
        WIN_HANDLE snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        THREADENTRY32 entry;
        entry.dwSize = sizeof entry;
        if (!snapshot.valid() || !Thread32First(snapshot.get(), &entry)) {
            print_snapshot_failure(snapshot.valid());
            return ERR_FAILED;
        }
        do {
            uint32_t tid = entry.th32ThreadID;
            if (entry.th32OwnerProcessID != static_cast<DWORD>(own_pid())) continue;
            if (exempt_thread_id != 0 && tid == exempt_thread_id) continue;
            if (honour_exemptions && thread_suspendable && !thread_suspendable(tid)) continue;
            chosen.push_back(tid);
        } while (Thread32Next(snapshot.get(), &entry));
    }
    std::vector<uint32_t>& stopped = own_stopped_threads();
    stopped.reserve(stopped.size() + chosen.size());

    // From the first SuspendThread on: system calls and the reserved storage only.
    const uint32_t caller = GetCurrentThreadId();
    bool caller_chosen = false;
    for (uint32_t tid : chosen) {
        if (tid == caller) {
            caller_chosen = true;
            continue;
        }
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, tid);
        if (!thread) continue;
        if (SuspendThread(thread) != static_cast<DWORD>(-1)) stopped.push_back(tid);
        CloseHandle(thread);
    }
    // Stopping itself halfway would leave the rest running until someone resumed it.
    if (caller_chosen) {
        stopped.push_back(caller);
        SuspendThread(GetCurrentThread());
    }
    return 0;
}

int toggle_other_process_threads(const std::vector<int32_t>& pids, uint32_t exempt_thread_id,
                                 bool resume, bool honour_exemptions,
                                 const thread_suspendable_fn& thread_suspendable) {
    // A thread that is still running while we walk the snapshot can start threads the snapshot
    // does not hold, and those would go on computing in a "suspended" task. So a suspension
    // looks again until a pass finds no thread it has not yet suspended; every thread is still
    // suspended exactly once, which keeps the callers' pairing with resumptions intact. A
    // resumption needs one pass: the threads it must release were all there before it began.
    std::vector<uint32_t> touched;  // ascending
    const uint32_t caller = GetCurrentThreadId();
    bool caller_suspended = false;
    for (int pass = 0; pass < MAX_SUSPENSION_PASSES; pass++) {
        // SuspendThread only asks: a thread stops at its next chance, and one inside a system
        // call finishes it first, which may start a thread. Reading the thread's context would
        // wait for the stop but never returns for a thread suspended before it first ran, so
        // the stragglers get a moment instead.
        if (pass > 0) Sleep(SUSPENSION_SETTLE_MS);
        WIN_HANDLE snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        THREADENTRY32 entry;
        entry.dwSize = sizeof entry;
        bool readable = snapshot.valid() && Thread32First(snapshot.get(), &entry);
        if (!readable) {
            if (pass > 0) return 0;  // the first pass did the work the caller asked for
            print_snapshot_failure(snapshot.valid());
            return ERR_FAILED;
        }
        bool found_new = false;
        do {
            uint32_t tid = entry.th32ThreadID;
            // Ownership first: the snapshot holds every thread of the machine, and the
            // exemption check takes the diagnostics' lock, which foreign threads need not cost.
            if (!std::binary_search(pids.begin(), pids.end(),
                                    static_cast<int32_t>(entry.th32OwnerProcessID))) {
                continue;
            }
            if (exempt_thread_id != 0 && tid == exempt_thread_id) continue;
            auto place = std::lower_bound(touched.begin(), touched.end(), tid);
            if (place != touched.end() && *place == tid) continue;
            if (honour_exemptions && thread_suspendable && !thread_suspendable(tid)) continue;
            touched.insert(place, tid);
            found_new = true;
            WIN_HANDLE thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, tid));
            if (!thread.valid()) continue;
            if (resume) {
                ResumeThread(thread.get());
            } else {
                // Past this point we run again only once someone has resumed us; a further
                // pass would then suspend threads behind the resumer's back.
                if (tid == caller) caller_suspended = true;
                SuspendThread(thread.get());
            }
        } while (Thread32Next(snapshot.get(), &entry));
        if (resume || !found_new || caller_suspended) break;
    }
    return 0;
}

}  // namespace

void resume_own_threads() {
    std::vector<uint32_t>& stopped = own_stopped_threads();
    for (uint32_t tid : stopped) {
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, tid);
        if (!thread) continue;
        ResumeThread(thread);
        CloseHandle(thread);
    }
    stopped.clear();
}

int toggle_process_threads(const std::vector<int32_t>& pids, uint32_t exempt_thread_id, bool resume,
                           bool honour_exemptions, const thread_suspendable_fn& thread_suspendable) {
    // Our own threads run again before anything is built, and stop only after everything
    // built for the other processes is gone again.
    const bool own = listed(pids, static_cast<DWORD>(own_pid()));
    if (own && resume) resume_own_threads();
    int result = 0;
    {
        std::vector<int32_t> others;
        for (int32_t pid : pids)
            if (pid != own_pid()) others.push_back(pid);
        std::sort(others.begin(), others.end());
        if (!others.empty())
            result = toggle_other_process_threads(others, exempt_thread_id, resume,
                                                  honour_exemptions, thread_suspendable);
    }
    if (own && !resume) {
        int stopped = suspend_own_threads(exempt_thread_id, honour_exemptions, thread_suspendable);
        if (result == 0) result = stopped;
    }
    return result;
}

void toggle_process(int32_t pid, bool resume) { toggle_process_threads({pid}, 0, resume, false); }

void toggle_descendants(bool resume) {
    std::vector<int32_t> descendants;
    collect_descendants(own_pid(), descendants);
    toggle_process_threads(descendants, 0, resume, false);
}

void kill_own_descendants() {
    process_table table;
    build_process_table(table);
    std::vector<int32_t> descendants;
    collect_descendants(table, own_pid(), descendants);
    kill_processes(table, descendants);
}

void kill_processes(const std::vector<int32_t>& pids) {
    for (int32_t pid : pids) terminate_process(pid);
}

void kill_processes(const process_table& table, const std::vector<int32_t>& pids) {
    for (int32_t pid : pids) {
        auto it = table.find(pid);
        if (it != table.end()) terminate_process(pid, it->second.create_time);
    }
}

bool TREE_SUSPENSION::holds(int32_t pid) const {
    return std::any_of(processes_.begin(), processes_.end(),
                       [pid](const HELD& h) { return h.pid == pid; });
}

int TREE_SUSPENSION::add(const process_table& table, const std::vector<int32_t>& pids) {
    int taken = 0;
    for (int32_t pid : pids) {
        auto it = table.find(pid);
        if (it == table.end() || pid == own_pid() || holds(pid)) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     static_cast<DWORD>(pid));
        if (!process) continue;
        // Held open, the id cannot be given to another process until we let go.
        if (it->second.create_time != 0 &&
            process_creation_time(process) != it->second.create_time) {
            CloseHandle(process);
            continue;
        }
        HELD held;
        held.pid = pid;
        held.process = process;
        processes_.push_back(std::move(held));
        ++taken;
    }
    // The threads of processes already held were stopped when they were taken in; those that
    // appeared since are stop_new_threads' to take.
    if (taken) stop_threads();
    return taken;
}

int TREE_SUSPENSION::stop_threads() {
    if (processes_.empty()) return 0;
    int stopped = 0;
    // A thread still running while we walk the snapshot can start threads the snapshot does not
    // hold; so we look again until a pass finds no thread not yet stopped.
    for (int pass = 0; pass < MAX_SUSPENSION_PASSES; pass++) {
        // SuspendThread only asks: a thread stops at its next chance, and one inside a system
        // call finishes it first, which may start a thread. The stragglers get a moment.
        if (pass > 0) Sleep(SUSPENSION_SETTLE_MS);
        WIN_HANDLE snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        THREADENTRY32 entry;
        entry.dwSize = sizeof entry;
        if (!snapshot.valid() || !Thread32First(snapshot.get(), &entry)) {
            if (pass == 0) print_snapshot_failure(snapshot.valid());
            return stopped;
        }
        bool found_new = false;
        do {
            const int32_t owner = static_cast<int32_t>(entry.th32OwnerProcessID);
            auto held = std::find_if(processes_.begin(), processes_.end(),
                                     [owner](const HELD& h) { return h.pid == owner; });
            if (held == processes_.end()) continue;
            std::vector<uint32_t>& ids = held->thread_ids;
            const uint32_t tid = entry.th32ThreadID;
            auto place = std::lower_bound(ids.begin(), ids.end(), tid);
            if (place != ids.end() && *place == tid) continue;
            HANDLE thread =
                OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid);
            if (!thread) continue;
            // A thread id too is given again: the thread must still belong to the process.
            if (GetProcessIdOfThread(thread) != static_cast<DWORD>(owner) ||
                SuspendThread(thread) == static_cast<DWORD>(-1)) {
                CloseHandle(thread);
                continue;
            }
            ids.insert(place, tid);
            held->threads.push_back(thread);
            found_new = true;
            ++stopped;
        } while (Thread32Next(snapshot.get(), &entry));
        if (!found_new) break;
    }
    return stopped;
}

void TREE_SUSPENSION::release(bool resume) {
    for (HELD& h : processes_) {
        for (void* thread : h.threads) {
            if (resume) ResumeThread(static_cast<HANDLE>(thread));
            CloseHandle(static_cast<HANDLE>(thread));
        }
        CloseHandle(static_cast<HANDLE>(h.process));
    }
    processes_.clear();
}

double tree_cpu_time(int32_t pid) {
    process_table table;
    build_process_table(table);
    return tree_cpu_time(table, pid);
}

double tree_cpu_time(process_table& table, int32_t pid) {
    process_totals totals;
    auto it = table.find(pid);
    if (it == table.end()) return 0;
    add_entry(totals, it->second);
    accumulate_children(table, it->second, totals);
    return totals.kernel_seconds + totals.user_seconds;
}

void application_totals(process_table& table, process_totals& totals,
                        const std::vector<int32_t>* other_pids, const char* program_name) {
    for (auto& [pid, entry] : table) {
        bool ours = pid == totals.pid ||
                    (other_pids && std::find(other_pids->begin(), other_pids->end(), pid) !=
                                       other_pids->end());
        if (ours) {
            add_entry(totals, entry);
            accumulate_children(table, entry, totals);
        }
        if (program_name && strcmp(entry.image_name, program_name) == 0) {
            entry.counted_as_client = true;
        }
    }
}

void non_client_totals(process_table& table, process_totals& totals) {
    totals = process_totals();
    for (const auto& [pid, entry] : table) {
        if (pid == 0 || entry.counted_as_client || entry.low_priority) continue;
        // The virtual-machine services work for guests the client runs; they are its load.
        if (strstr(entry.image_name, "VBoxSVC") || strstr(entry.image_name, "VBoxXPCOMIPCD")) {
            continue;
        }
        totals.kernel_seconds += entry.kernel_seconds;
        totals.user_seconds += entry.user_seconds;
        totals.pagefile_bytes += entry.pagefile_bytes;
        totals.working_set_bytes += entry.working_set_bytes;
    }
}
