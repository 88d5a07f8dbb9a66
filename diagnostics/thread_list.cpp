// Win32 only. The list of this process's threads that a crash report dumps, and the
// exemptions that keep the diagnostics' own threads running when the job is suspended.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

#include "diagnostics/diagnostics.h"
#include "diagnostics/state.h"

namespace {

// The native process list (information class 5). mingw-w64 declares only a cut-down form of
// these records, so the full layout is defined here once.
struct NT_UNICODE_STRING {
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
};

struct NT_VM_COUNTERS {
    SIZE_T peak_virtual_size;
    SIZE_T virtual_size;
    ULONG page_fault_count;
    SIZE_T peak_working_set_size;
    SIZE_T working_set_size;
    SIZE_T quota_peak_paged_pool_usage;
    SIZE_T quota_paged_pool_usage;
    SIZE_T quota_peak_non_paged_pool_usage;
    SIZE_T quota_non_paged_pool_usage;
    SIZE_T pagefile_usage;
    SIZE_T peak_pagefile_usage;
};

struct NT_THREAD_INFO {
    LARGE_INTEGER kernel_time;
    LARGE_INTEGER user_time;
    LARGE_INTEGER create_time;
    ULONG wait_time;
    PVOID start_address;
    HANDLE unique_process;
    HANDLE unique_thread;
    LONG priority;
    LONG base_priority;
    ULONG context_switches;
    ULONG thread_state;
    ULONG wait_reason;
};

struct NT_PROCESS_INFO {
    ULONG next_entry_offset;
    ULONG number_of_threads;
    BYTE reserved1[48];
    NT_UNICODE_STRING image_name;
    LONG base_priority;
    HANDLE unique_process_id;
    HANDLE inherited_from_unique_process_id;
    ULONG handle_count;
    ULONG session_id;
    ULONG_PTR unique_process_key;
    NT_VM_COUNTERS vm;
    SIZE_T private_page_count;
    IO_COUNTERS io;
    NT_THREAD_INFO threads[1];
};

using nt_query_system_information_fn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using create_snapshot_fn = HANDLE(WINAPI*)(DWORD, DWORD);
using thread_walk_fn = BOOL(WINAPI*)(HANDLE, LPTHREADENTRY32);
using open_thread_fn = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);

constexpr LONG STATUS_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);

// Callers hold thread_list_sync.
THREAD_ENTRY* find_entry(DIAGNOSTICS& d, DWORD id) {
    for (auto& entry : d.threads)
        if (entry->id == id) return entry.get();
    return nullptr;
}

THREAD_ENTRY* find_or_add_current(DIAGNOSTICS& d) {
    DWORD id = GetCurrentThreadId();
    if (THREAD_ENTRY* entry = find_entry(d, id)) return entry;
    auto entry = std::make_unique<THREAD_ENTRY>();
    entry->id = id;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &entry->handle,
                    0, FALSE, DUPLICATE_SAME_ACCESS);
    d.threads.push_back(std::move(entry));
    return d.threads.back().get();
}

// The list mutex: without one (list not started) the operations work unguarded, which is
// what a process in its last moments needs more than strictness.
struct LIST_LOCK {
    HANDLE mutex;
    explicit LIST_LOCK(DIAGNOSTICS& d) : mutex(d.thread_list_sync) {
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
    if (!create || !first || !next) return ERROR_NOT_SUPPORTED;

    HANDLE snapshot = create(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    DWORD self = GetCurrentProcessId();
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    LIST_LOCK lock(d);
    for (BOOL more = first(snapshot, &te); more; more = next(snapshot, &te)) {
        if (te.th32OwnerProcessID != self || find_entry(d, te.th32ThreadID)) continue;
        auto entry = std::make_unique<THREAD_ENTRY>();
        entry->id = te.th32ThreadID;
        entry->handle = open ? open(THREAD_ALL_ACCESS, FALSE, te.th32ThreadID) : nullptr;
        d.threads.push_back(std::move(entry));
        te.dwSize = sizeof te;
    }
    CloseHandle(snapshot);
    return 0;
}

int refresh_from_process_info(DIAGNOSTICS& d, bool with_io_counters) {
    auto query = reinterpret_cast<nt_query_system_information_fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return ERROR_NOT_SUPPORTED;

    ULONG size = 0x8000;
    void* buffer = nullptr;
    LONG status;
    for (;;) {
        buffer = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
        if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
        status = query(5, buffer, size, nullptr);
        if (status != STATUS_LENGTH_MISMATCH) break;
        HeapFree(GetProcessHeap(), 0, buffer);
        if (size > 0x40000000u) return status;
        size *= 2;
    }
    if (status < 0) {
        HeapFree(GetProcessHeap(), 0, buffer);
        return status;
    }

    DWORD self = GetCurrentProcessId();
    LIST_LOCK lock(d);
    const BYTE* record = static_cast<const BYTE*>(buffer);
    const BYTE* end = record + size;
    for (;;) {
        const auto* p = reinterpret_cast<const NT_PROCESS_INFO*>(record);
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(p->unique_process_id)) == self) {
            PROCESS_STATISTICS& s = d.statistics;
            s.peak_virtual_size = p->vm.peak_virtual_size;
            s.virtual_size = p->vm.virtual_size;
            s.page_fault_count = p->vm.page_fault_count;
            s.peak_working_set_size = p->vm.peak_working_set_size;
            s.working_set_size = p->vm.working_set_size;
            s.quota_peak_paged_pool_usage = p->vm.quota_peak_paged_pool_usage;
            s.quota_paged_pool_usage = p->vm.quota_paged_pool_usage;
            s.quota_peak_non_paged_pool_usage = p->vm.quota_peak_non_paged_pool_usage;
            s.quota_non_paged_pool_usage = p->vm.quota_non_paged_pool_usage;
            s.pagefile_usage = p->vm.pagefile_usage;
            s.peak_pagefile_usage = p->vm.peak_pagefile_usage;
            // The older record has no I/O counters: its threads follow the memory counters.
            const BYTE* threads = record + offsetof(NT_PROCESS_INFO, threads);
            if (with_io_counters) {
                s.read_operations = p->io.ReadOperationCount;
                s.write_operations = p->io.WriteOperationCount;
                s.other_operations = p->io.OtherOperationCount;
                s.read_transfer = p->io.ReadTransferCount;
                s.write_transfer = p->io.WriteTransferCount;
                s.other_transfer = p->io.OtherTransferCount;
            } else {
                threads = record + offsetof(NT_PROCESS_INFO, vm) + sizeof(NT_VM_COUNTERS);
            }
            for (ULONG i = 0; i < p->number_of_threads; ++i) {
                const BYTE* at = threads + i * sizeof(NT_THREAD_INFO);
                if (at + sizeof(NT_THREAD_INFO) > end) break;
                const auto* t = reinterpret_cast<const NT_THREAD_INFO*>(at);
                DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(t->unique_thread));
                THREAD_ENTRY* entry = find_entry(d, id);
                if (!entry) {
                    auto added = std::make_unique<THREAD_ENTRY>();
                    added->id = id;
                    added->handle = OpenThread(THREAD_ALL_ACCESS, FALSE, id);
                    d.threads.push_back(std::move(added));
                    entry = d.threads.back().get();
                }
                entry->kernel_time = static_cast<float>(t->kernel_time.QuadPart);
                entry->user_time = static_cast<float>(t->user_time.QuadPart);
                entry->wait_time = static_cast<float>(t->wait_time);
                entry->priority = t->priority;
                entry->base_priority = t->base_priority;
                entry->state = static_cast<int32_t>(t->thread_state);
                entry->wait_reason = static_cast<int32_t>(t->wait_reason);
            }
            break;
        }
        if (p->next_entry_offset == 0 || record + p->next_entry_offset >= end) break;
        record += p->next_entry_offset;
    }
    HeapFree(GetProcessHeap(), 0, buffer);
    return 0;
}

}  // namespace

int diagnostics_init_thread_list() {
    DIAGNOSTICS& d = diagnostics_state();
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    if (!mutex) {
        DWORD error = GetLastError();
        std::fprintf(stderr,
                     "diagnostics_init_thread_list(): Creating hThreadListSync failed, GLE %d\n",
                     static_cast<int>(error));
        return static_cast<int>(error);
    }
    d.thread_list_sync = mutex;
    for (auto& entry : d.threads)
        if (entry->handle) CloseHandle(entry->handle);
    d.threads.clear();
    ReleaseMutex(mutex);
    return 0;
}

int diagnostics_close_thread_list() {
    DIAGNOSTICS& d = diagnostics_state();
    HANDLE mutex = d.thread_list_sync;
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    for (auto& entry : d.threads)
        if (entry->handle) CloseHandle(entry->handle);
    d.threads.clear();
    if (mutex) {
        d.thread_list_sync = nullptr;
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return 0;
}

int diagnostics_exempt_current_thread() {
    DIAGNOSTICS& d = diagnostics_state();
    LIST_LOCK lock(d);
    find_or_add_current(d)->exempt = true;
    return 0;
}

bool diagnostics_thread_suspendable(uint32_t thread_id) {
    DIAGNOSTICS& d = diagnostics_state();
    LIST_LOCK lock(d);
    const THREAD_ENTRY* entry = find_entry(d, thread_id);
    return !(entry && entry->exempt);
}

int diagnostics_record_exception(EXCEPTION_POINTERS* pointers) {
    DIAGNOSTICS& d = diagnostics_state();
    LIST_LOCK lock(d);
    find_or_add_current(d)->pointers = pointers;
    return 0;
}

THREAD_REFRESH_METHOD thread_refresh_method_for(DWORD platform, DWORD major, DWORD minor) {
    if (platform == VER_PLATFORM_WIN32_WINDOWS) return THREAD_REFRESH_SNAPSHOT;
    if (platform != VER_PLATFORM_WIN32_NT) return THREAD_REFRESH_NONE;
    if (major == 4) return THREAD_REFRESH_PROCESS_INFO_NT4;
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
