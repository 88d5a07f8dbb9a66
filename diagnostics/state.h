// Win32 only. The diagnostics' process-wide state: one instance, so a test can see and reset
// it. Internal to diagnostics/.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "diagnostics/message_list.h"

struct THREAD_ENTRY {
    DWORD id = 0;
    HANDLE handle = nullptr;  // full access, or a duplicate of the thread's own handle
    bool exempt = false;      // a diagnostics thread: never dumped, never suspended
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

    // Thread list, guarded by thread_list_sync (hThreadListSync).
    HANDLE thread_list_sync = nullptr;
    std::vector<std::unique_ptr<THREAD_ENTRY>> threads;
    PROCESS_STATISTICS statistics;
    FOREGROUND_WINDOW foreground;

    // Crash monitor.
    CRITICAL_SECTION crash_section;  // used when no monitor runs
    bool crash_section_ready = false;
    HANDLE monitor_halt = nullptr;            // hExceptionMonitorHalt
    HANDLE monitor_started = nullptr;         // hExceptionMonitorStartedEvent
    HANDLE exception_detected = nullptr;      // hExceptionDetectedEvent
    HANDLE monitor_quit = nullptr;            // hExceptionQuitEvent
    HANDLE monitor_quit_finished = nullptr;   // hExceptionQuitFinishedEvent
    HANDLE monitor_thread = nullptr;          // hExceptionMonitorThread

    // Message monitor; messages guarded by message_sync (hMessageMonitorSync).
    HANDLE message_sync = nullptr;
    HANDLE message_ack = nullptr;             // "DBWIN_BUFFER_READY"
    HANDLE message_ready = nullptr;           // "DBWIN_DATA_READY"
    HANDLE message_quit = nullptr;
    HANDLE message_quit_finished = nullptr;
    HANDLE message_map = nullptr;             // "DBWIN_BUFFER"
    void* message_buffer = nullptr;
    HANDLE message_thread = nullptr;
    DEBUG_MESSAGE_LIST messages;
};

DIAGNOSTICS& diagnostics_state();

// Reads a 32-bit value of the crash-report settings key; 0 when the key or value is missing.
DWORD diagnostics_registry_flag(const char* name);
// Reads a text value of the same key into buffer; false when missing.
bool diagnostics_registry_text(const char* name, char* buffer, DWORD size);

// Writes the exception record block of a crash to standard error.
void write_exception_record(const EXCEPTION_POINTERS* pointers);

// The thread-list refresh methods, chosen by the system version for a report; exposed so that
// each can be exercised on any system.
enum THREAD_REFRESH_METHOD {
    THREAD_REFRESH_NONE,
    THREAD_REFRESH_SNAPSHOT,
    THREAD_REFRESH_PROCESS_INFO_NT4,  // system process information without I/O counters
    THREAD_REFRESH_PROCESS_INFO,      // with I/O counters
};
THREAD_REFRESH_METHOD thread_refresh_method_for(DWORD platform, DWORD major, DWORD minor);
// 0, 50 when the snapshot functions are missing, or the system status of a failed query.
int diagnostics_refresh_thread_list(THREAD_REFRESH_METHOD method);
void capture_foreground_window();
