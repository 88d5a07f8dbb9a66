// Win32 only. The diagnostics' process-wide state: one instance, so a test can see and reset
// it. Internal to diagnostics/.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "diagnostics/message_list.h"
#include "support/win_handle.h"

constexpr size_t THREAD_LIST_CAPACITY = 256;

struct THREAD_ENTRY {
    DWORD id = 0;
    WIN_HANDLE handle;    // full access, or a duplicate of the thread's own handle
    bool exempt = false;  // a diagnostics thread: never dumped, never suspended
    float kernel_time = 0, user_time = 0, wait_time = 0;
    int32_t priority = 0, base_priority = 0;
    int32_t state = 0, wait_reason = 0;
    EXCEPTION_POINTERS* pointers = nullptr;
    char note[1024] = "";
};

// Filled by the thread-list refresh where its method provides them.
struct PROCESS_STATISTICS {
    uint64_t peak_virtual_size = 0, virtual_size = 0, page_fault_count = 0;
    uint64_t peak_working_set_size = 0, working_set_size = 0;
    uint64_t quota_peak_paged_pool_usage = 0, quota_paged_pool_usage = 0;
    uint64_t quota_peak_non_paged_pool_usage = 0, quota_non_paged_pool_usage = 0;
    uint64_t pagefile_usage = 0, peak_pagefile_usage = 0;
    uint64_t read_operations = 0, write_operations = 0, other_operations = 0;
    uint64_t read_transfer = 0, write_transfer = 0, other_transfer = 0;
};

struct FOREGROUND_WINDOW {
    char name[256] = "";
    char window_class[256] = "";
    HWND window = nullptr;
    DWORD process_id = 0, thread_id = 0;
};

struct DIAGNOSTICS {
    int set_up = 0;
    int flags = 0;
    char stderr_path[DIAG_PATH_SIZE] = "", stderr_archive[DIAG_PATH_SIZE] = "";
    char stdout_path[DIAG_PATH_SIZE] = "", stdout_archive[DIAG_PATH_SIZE] = "";
    double stderr_size = 0, stdout_size = 0;
    double stderr_limit = DIAG_DEFAULT_LOG_LIMIT, stdout_limit = DIAG_DEFAULT_LOG_LIMIT;
    char data_dir[DIAG_PATH_SIZE] = "";
    char install_dir[DIAG_PATH_SIZE] = "";
    char symstore[DIAG_NAME_SIZE] = "";
    int proxy_enabled = 0;
    char proxy[DIAG_NAME_SIZE] = "";
    int aborted = 0;
    char vendor_symbol_server[DIAG_PATH_SIZE] = "";
    char maker_symbol_store[DIAG_PATH_SIZE] = "";

    // Thread list, guarded by thread_list_sync (hThreadListSync). Its storage is reserved when
    // the list starts and never grows: a crash report fills it while the heap may be locked, so
    // threads beyond the capacity go unlisted.
    WIN_HANDLE thread_list_sync;
    std::vector<THREAD_ENTRY> threads;
    PROCESS_STATISTICS statistics;
    FOREGROUND_WINDOW foreground;

    // Crash monitor.
    CRITICAL_SECTION crash_section;  // used when no monitor runs
    bool crash_section_ready = false;
    WIN_HANDLE monitor_halt;           // hExceptionMonitorHalt
    WIN_HANDLE monitor_started;        // hExceptionMonitorStartedEvent
    WIN_HANDLE exception_detected;     // hExceptionDetectedEvent
    WIN_HANDLE monitor_quit;           // hExceptionQuitEvent
    WIN_HANDLE monitor_quit_finished;  // hExceptionQuitFinishedEvent
    WIN_HANDLE monitor_thread;         // hExceptionMonitorThread

    // Message monitor; messages guarded by message_sync (hMessageMonitorSync).
    WIN_HANDLE message_sync;
    WIN_HANDLE message_ack;    // "DBWIN_BUFFER_READY"
    WIN_HANDLE message_ready;  // "DBWIN_DATA_READY"
    WIN_HANDLE message_quit;
    WIN_HANDLE message_quit_finished;
    WIN_HANDLE message_map;  // "DBWIN_BUFFER"
    void* message_buffer = nullptr;
    WIN_HANDLE message_thread;
    DEBUG_MESSAGE_LIST messages;
};

DIAGNOSTICS& diagnostics_state();

// Reads a 32-bit value of the crash-report settings key; 0 when the key or value is missing.
DWORD diagnostics_registry_flag(const char* name);
// Reads a text value of the same key into buffer; false when missing.
bool diagnostics_registry_text(const char* name, char* buffer, DWORD size);

// Writes the exception record block of a crash to standard error.
void write_exception_record(const EXCEPTION_POINTERS* pointers);
struct REPORT_WRITER;
void write_exception_record(REPORT_WRITER& out, const EXCEPTION_POINTERS* pointers);

// The thread-list refresh methods, chosen by the system version for a report; exposed so that
// each can be exercised on any system.
enum THREAD_REFRESH_METHOD {
    THREAD_REFRESH_NONE,
    THREAD_REFRESH_SNAPSHOT,
    THREAD_REFRESH_PROCESS_INFO_NT4,  // system process information without I/O counters
    THREAD_REFRESH_PROCESS_INFO,      // with I/O counters
};
THREAD_REFRESH_METHOD thread_refresh_method_for(DWORD platform, DWORD major, DWORD minor);
// 0; ERROR_NOT_SUPPORTED when the snapshot functions or the process-list query are missing,
// ERROR_NOT_ENOUGH_MEMORY when the process list cannot be read, or the system error of a failed
// snapshot.
int diagnostics_refresh_thread_list(THREAD_REFRESH_METHOD method);
void capture_foreground_window();
