// Win32 only. The list of this process's threads that a crash report dumps, and the
// exemptions that keep the diagnostics' own threads running when the job is suspended.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <utility>
#include <cstdlib>

#include "diagnostics/diagnostics.h"
#include "diagnostics/state.h"
#include "support/nt_api.h"
#include "support/win_handle.h"

namespace {

using create_snapshot_fn = HANDLE(WINAPI*)(DWORD, DWORD);
using thread_walk_fn = BOOL(WINAPI*)(HANDLE, LPTHREADENTRY32);
using open_thread_fn = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);

// Callers hold thread_list_sync.
THREAD_ENTRY* find_entry(DIAGNOSTICS& d, DWORD id) {
    // The pointer leads into d.threads itself. It stays good until the list is cleared, because
    // add_entry never lets the vector grow past its reserve and so never moves the entries.
    for (THREAD_ENTRY& entry : d.threads)
        if (entry.id == id) return &entry;
    return nullptr;
}

// A new entry within the reserved storage, or null when it is used up.
THREAD_ENTRY* add_entry(DIAGNOSTICS& d, DWORD id, HANDLE handle) {
    // Growing past the reserve would reallocate, which uses the heap and leaves pointers from
    // find_entry dangling. The handle belongs to this function from the call on, so it is closed
    // here when no entry can take it.
    if (d.threads.size() >= d.threads.capacity()) {
        if (handle) CloseHandle(handle);
        return nullptr;
    }
    d.threads.emplace_back();
    THREAD_ENTRY& entry = d.threads.back();
    entry.id = id;
    entry.handle = WIN_HANDLE(handle);
    return &entry;
}

THREAD_ENTRY* find_or_add_current(DIAGNOSTICS& d) {
    DWORD id = GetCurrentThreadId();
    if (THREAD_ENTRY* entry = find_entry(d, id)) return entry;
    // GetCurrentThread gives a pseudo handle that means "the calling thread" to whoever uses it.
    // Duplicating it makes a real handle that other threads can use for this one. If that fails,
    // own stays null and the entry is added without a handle.
    HANDLE own = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &own, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return add_entry(d, id, own);
}

// The list mutex: without one (list not started) the operations work unguarded, which is
// what a process in its last moments needs more than strictness.
struct LIST_LOCK {
    HANDLE mutex;
    // The raw handle is kept so that the destructor releases the very mutex waited for here, even
    // if diagnostics_close_thread_list has moved it out of the state meanwhile.
    explicit LIST_LOCK(DIAGNOSTICS& d) : mutex(d.thread_list_sync.get()) {
        if (mutex) WaitForSingleObject(mutex, INFINITE);
    }
    ~LIST_LOCK() {
        if (mutex) ReleaseMutex(mutex);
    }
};

int refresh_from_snapshot(DIAGNOSTICS& d) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto create = reinterpret_cast<create_snapshot_fn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "CreateToolhelp32Snapshot")));
    auto first = reinterpret_cast<thread_walk_fn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Thread32First")));
    auto next = reinterpret_cast<thread_walk_fn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Thread32Next")));
    auto open = reinterpret_cast<open_thread_fn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "OpenThread")));
    // OpenThread is not required: without it the threads are still listed, with null handles.
    if (!create || !first || !next) return ERROR_NOT_SUPPORTED;

    // A thread snapshot covers the whole system whatever process id is passed, so the loop below
    // has to pick out this process's threads.
    WIN_HANDLE snapshot(create(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return static_cast<int>(GetLastError());
    DWORD self = GetCurrentProcessId();
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    LIST_LOCK lock(d);
    for (BOOL more = first(snapshot.get(), &te); more; more = next(snapshot.get(), &te)) {
        te.dwSize = sizeof te;
        // Threads already listed keep their entry, and with it their handle and exempt mark.
        // Nothing is removed here, so a thread that has ended stays in the list.
        if (te.th32OwnerProcessID != self || find_entry(d, te.th32ThreadID)) continue;
        add_entry(d, te.th32ThreadID,
                  open ? open(THREAD_ALL_ACCESS, FALSE, te.th32ThreadID) : nullptr);
    }
    return 0;
}

void copy_memory_counters(const NT_PROCESS_RECORD& p, PROCESS_STATISTICS& s) {
    s.peak_virtual_size = p.PeakVirtualSize;
    s.virtual_size = p.VirtualSize;
    s.page_fault_count = p.PageFaultCount;
    s.peak_working_set_size = p.PeakWorkingSetSize;
    s.working_set_size = p.WorkingSetSize;
    s.quota_peak_paged_pool_usage = p.QuotaPeakPagedPoolUsage;
    s.quota_paged_pool_usage = p.QuotaPagedPoolUsage;
    s.quota_peak_non_paged_pool_usage = p.QuotaPeakNonPagedPoolUsage;
    s.quota_non_paged_pool_usage = p.QuotaNonPagedPoolUsage;
    s.pagefile_usage = p.PagefileUsage;
    s.peak_pagefile_usage = p.PeakPagefileUsage;
}

// Only for the newer record layout. In the older one these bytes already belong to the first
// thread record and would be read as counts.
void copy_io_counters(const NT_PROCESS_RECORD& p, PROCESS_STATISTICS& s) {
    s.read_operations = p.IoCounters.ReadOperationCount;
    s.write_operations = p.IoCounters.WriteOperationCount;
    s.other_operations = p.IoCounters.OtherOperationCount;
    s.read_transfer = p.IoCounters.ReadTransferCount;
    s.write_transfer = p.IoCounters.WriteTransferCount;
    s.other_transfer = p.IoCounters.OtherTransferCount;
}

// Callers hold thread_list_sync.
void update_entry(DIAGNOSTICS& d, const NT_THREAD_RECORD& t) {
    // The system gives the thread id in a pointer-sized field; the id itself fits in 32 bits.
    DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(t.UniqueThread));
    THREAD_ENTRY* entry = find_entry(d, id);
    if (!entry) entry = add_entry(d, id, OpenThread(THREAD_ALL_ACCESS, FALSE, id));
    // Null here means the reserve is used up; add_entry has closed the handle by then.
    if (!entry) return;
    // The times count units of 100 ns. A float holds 24 significant bits, so above 16,777,216
    // units, about 1.7 seconds, the value is rounded.
    entry->kernel_time = static_cast<float>(t.KernelTime.QuadPart);
    entry->user_time = static_cast<float>(t.UserTime.QuadPart);
    entry->wait_time = static_cast<float>(t.WaitTime);
    entry->priority = t.Priority;
    entry->base_priority = t.BasePriority;
    entry->state = static_cast<int32_t>(t.ThreadState);
    entry->wait_reason = static_cast<int32_t>(t.WaitReason);
}

// Our own record in the process list, or null.
const NT_PROCESS_RECORD* find_own_record(const BYTE* list, ULONG size) {
    const DWORD self = GetCurrentProcessId();
    const BYTE* end = list + size;
    // The first record is read before any bound is checked, so the list must hold at least one.
    for (const BYTE* record = list;;) {
        const auto* p = reinterpret_cast<const NT_PROCESS_RECORD*>(record);
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(p->UniqueProcessId)) == self) return p;
        // Each offset counts from its own record, and 0 marks the last one. With a size of 500, a
        // record at 300 with offset 200 would lead to 500, which is the end, so the search stops.
        if (p->NextEntryOffset == 0 || record + p->NextEntryOffset >= end) return nullptr;
        record += p->NextEntryOffset;
    }
}

int refresh_from_process_info(DIAGNOSTICS& d, bool with_io_counters) {
    if (!nt_query_system_information()) return ERROR_NOT_SUPPORTED;
    ULONG size = 0;
    // The query runs before the lock is taken, so other threads wait only while the results are
    // copied. The buffer comes from the process heap and is freed below.
    void* list = nt_query_process_list(size);
    if (!list) return ERROR_NOT_ENOUGH_MEMORY;

    LIST_LOCK lock(d);
    const BYTE* begin = static_cast<const BYTE*>(list);
    if (const NT_PROCESS_RECORD* p = find_own_record(begin, size)) {
        copy_memory_counters(*p, d.statistics);
        if (with_io_counters) copy_io_counters(*p, d.statistics);
        // The older record has no I/O counters: its threads follow the memory counters.
        const size_t record_size =
            with_io_counters ? sizeof(NT_PROCESS_RECORD) : NT4_PROCESS_RECORD_SIZE;
        const BYTE* threads = reinterpret_cast<const BYTE*>(p) + record_size;
        const BYTE* end = begin + size;
        for (ULONG i = 0; i < p->NumberOfThreads; ++i) {
            const BYTE* at = threads + i * sizeof(NT_THREAD_RECORD);
            // The thread count is not relied on alone: a record that would reach past the buffer
            // ends the loop.
            if (at + sizeof(NT_THREAD_RECORD) > end) break;
            update_entry(d, *reinterpret_cast<const NT_THREAD_RECORD*>(at));
        }
    }
    HeapFree(GetProcessHeap(), 0, list);
    return 0;
}

}  // namespace

int diagnostics_init_thread_list() {
    DIAGNOSTICS& d = diagnostics_state();
    // Created already owned by this thread, so anyone who finds the mutex in the state waits until
    // the list has been cleared and its storage reserved.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    if (!mutex) {
        DWORD error = GetLastError();
        std::fprintf(stderr,
                     "diagnostics_init_thread_list(): Creating hThreadListSync failed, GLE %d\n",
                     static_cast<int>(error));
        return static_cast<int>(error);
    }
    d.thread_list_sync = WIN_HANDLE(mutex);
    d.threads.clear();
    // This capacity is the limit add_entry enforces.
    d.threads.reserve(THREAD_LIST_CAPACITY);
    ReleaseMutex(mutex);
    return 0;
}

int diagnostics_close_thread_list() {
    DIAGNOSTICS& d = diagnostics_state();
    // Taken out of the state first: from here on the list works unguarded, as before set-up.
    WIN_HANDLE mutex = std::move(d.thread_list_sync);
    // Lets a thread that is still working under the mutex finish before the entries go.
    if (mutex) WaitForSingleObject(mutex.get(), INFINITE);
    d.threads.clear();
    if (mutex) ReleaseMutex(mutex.get());
    return 0;
}

int diagnostics_exempt_current_thread() {
    DIAGNOSTICS& d = diagnostics_state();
    LIST_LOCK lock(d);
    // With the reserve used up there is no entry to mark, and the result is still 0. The mark
    // lasts until the list is cleared.
    if (THREAD_ENTRY* entry = find_or_add_current(d)) entry->exempt = true;
    return 0;
}

bool diagnostics_thread_suspendable(uint32_t thread_id) {
    DIAGNOSTICS& d = diagnostics_state();
    LIST_LOCK lock(d);
    const THREAD_ENTRY* entry = find_entry(d, thread_id);
    // A thread that is not in the list counts as suspendable.
    return !(entry && entry->exempt);
}

int diagnostics_record_exception(EXCEPTION_POINTERS* pointers) {
    DIAGNOSTICS& d = diagnostics_state();
    LIST_LOCK lock(d);
    // Only the pointer is kept, so what it points to must outlive its use. A later exception on
    // the same thread replaces it.
    if (THREAD_ENTRY* entry = find_or_add_current(d)) entry->pointers = pointers;
    return 0;
}

THREAD_REFRESH_METHOD thread_refresh_method_for(DWORD platform, DWORD major, DWORD minor) {
    if (platform == VER_PLATFORM_WIN32_WINDOWS) return THREAD_REFRESH_SNAPSHOT;
    if (platform != VER_PLATFORM_WIN32_NT) return THREAD_REFRESH_NONE;
    if (major == 4) return THREAD_REFRESH_PROCESS_INFO_NT4;
    // Version 6.0 still reads the process records, while 6.1 falls through to the snapshot, as
    // does everything newer.
    if (major == 5 || (major == 6 && minor == 0)) return THREAD_REFRESH_PROCESS_INFO;
    return THREAD_REFRESH_SNAPSHOT;
}

int diagnostics_refresh_thread_list(THREAD_REFRESH_METHOD method) {
    DIAGNOSTICS& d = diagnostics_state();
    switch (method) {
    case THREAD_REFRESH_SNAPSHOT: return refresh_from_snapshot(d);
    case THREAD_REFRESH_PROCESS_INFO_NT4: return refresh_from_process_info(d, false);
    case THREAD_REFRESH_PROCESS_INFO: return refresh_from_process_info(d, true);
    case THREAD_REFRESH_NONE: break;
    }
    return 0;
}
