// Win32 code only: the native process-list query, resolved at run time from ntdll.dll, and the
// structures mingw-w64 lacks or declares only in part. The process tree and the crash report's
// thread list both read the list through this one layout.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>

#ifndef STATUS_INFO_LENGTH_MISMATCH
#define STATUS_INFO_LENGTH_MISMATCH ((NTSTATUS)0xC0000004L)
#endif

// Information class 5: one record per process, chained by NextEntryOffset.
constexpr ULONG NT_SYSTEM_PROCESS_INFORMATION_CLASS = 5;

// The full process record of the 64-bit system. mingw-w64's SYSTEM_PROCESS_INFORMATION hides
// the creation and CPU times behind reserved fields, so we spell the layout out under our own
// name instead of redefining theirs.
struct NT_PROCESS_RECORD {
    ULONG NextEntryOffset;
    ULONG NumberOfThreads;
    LARGE_INTEGER WorkingSetPrivateSize;
    ULONG HardFaultCount;
    ULONG NumberOfThreadsHighWatermark;
    ULONGLONG CycleTime;
    LARGE_INTEGER CreateTime;
    LARGE_INTEGER UserTime;
    LARGE_INTEGER KernelTime;
    UNICODE_STRING ImageName;
    LONG BasePriority;
    HANDLE UniqueProcessId;
    HANDLE InheritedFromUniqueProcessId;
    ULONG HandleCount;
    ULONG SessionId;
    ULONG_PTR UniqueProcessKey;
    SIZE_T PeakVirtualSize;
    SIZE_T VirtualSize;
    ULONG PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
    SIZE_T PrivatePageCount;
    IO_COUNTERS IoCounters;
    // The process's NumberOfThreads thread records follow here.
};

// One thread of a process record.
struct NT_THREAD_RECORD {
    LARGE_INTEGER KernelTime;
    LARGE_INTEGER UserTime;
    LARGE_INTEGER CreateTime;
    ULONG WaitTime;
    PVOID StartAddress;
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
    LONG Priority;
    LONG BasePriority;
    ULONG ContextSwitches;
    ULONG ThreadState;
    ULONG WaitReason;
};

static_assert(sizeof(void*) != 8 || offsetof(NT_PROCESS_RECORD, UniqueProcessId) == 0x50,
              "process record layout of the 64-bit system");
static_assert(sizeof(void*) != 8 || offsetof(NT_PROCESS_RECORD, PagefileUsage) == 0xB8,
              "process record layout of the 64-bit system");
static_assert(sizeof(void*) != 8 || sizeof(NT_PROCESS_RECORD) == 0x100,
              "process record layout of the 64-bit system");
static_assert(sizeof(void*) != 8 || (offsetof(NT_THREAD_RECORD, UniqueThread) == 0x30 &&
                                     sizeof(NT_THREAD_RECORD) == 0x50),
              "thread record layout of the 64-bit system");

// The NT 4 record ends with the memory counters: no private page count, no I/O counters, and
// its thread records start where PrivatePageCount would be.
constexpr size_t NT4_PROCESS_RECORD_SIZE = offsetof(NT_PROCESS_RECORD, PrivatePageCount);

using NT_QUERY_SYSTEM_INFORMATION_FN = NTSTATUS(NTAPI*)(ULONG information_class, PVOID buffer,
                                                        ULONG length, PULONG return_length);

// Resolved once; null when ntdll does not export it, and callers then see an empty table.
NT_QUERY_SYSTEM_INFORMATION_FN nt_query_system_information();

// The whole process list in one block of the process heap (HeapFree it) and its size in size;
// null when the query is missing or fails, or memory runs out.
void* nt_query_process_list(ULONG& size);
