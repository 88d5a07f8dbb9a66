// Diagnostics: standard-stream redirection into the slot directory, the crash machinery
// (thread list, crash monitor, debug-message monitor, top-level exception filter,
// invalid-argument handler) and the few settings a crash report prints.
//
// All state is process-wide. The runtime calls diagnostics_setup_application(0x227) before
// anything else, so "stderr.txt" holds everything the process logs, and a crash report too.
//
// This header is includable from portable code: it names no Windows type.
#pragma once

#include <cstdint>

struct _EXCEPTION_POINTERS;

// Set-up flags (one word, stored unchanged).
enum : int {
    DIAG_DUMP_CALLSTACKS = 0x0001,  // walk and print every thread's call stack at a crash
    DIAG_ARCHIVE_STDERR = 0x0008,   // copy the standard-error file to its ".old" first
    DIAG_ARCHIVE_STDOUT = 0x0010,
    DIAG_REDIRECT_STDERR = 0x0020,   // append to the ".txt" file, unbuffered
    DIAG_REDIRECT_STDOUT = 0x0040,   // append to the ".txt" file
    DIAG_OVERWRITE_STDERR = 0x0080,  // truncate the ".txt" file, unbuffered
    DIAG_OVERWRITE_STDOUT = 0x0100,
    DIAG_TRACE_STDERR = 0x0200,
    DIAG_TRACE_STDOUT = 0x0400,
    DIAG_APPLICATION = 0x1000,  // a job run by the client: read init data and registry extras
};

// The flags the runtime passes to the application set-up.
constexpr int DIAG_RUNTIME_FLAGS = 0x227;

// Text capacities of the stored settings.
constexpr int DIAG_PATH_SIZE = 4096;
constexpr int DIAG_NAME_SIZE = 256;

// Default log limit (bytes) for both streams; only diagnostics_rotate_logs looks at it.
constexpr double DIAG_DEFAULT_LOG_LIMIT = 2048.0 * 1024.0;

// --- set-up and shutdown -------------------------------------------------------------------

// Redirects the streams as the flags say, starts the thread list, crash monitor and message
// monitor, installs the exception filter and the invalid-argument handler, and with
// DIAG_APPLICATION reads the data directory, symbol store and proxy from "init_data.xml" and the
// install directory from the registry. Base names may carry a directory. 0; ERR_INVALID_PARAM when
// already set up or when append and overwrite are both asked for one stream; ERR_FOPEN when a
// stream cannot be reopened (nothing after that step is done).
int diagnostics_setup(int flags, const char* stdout_base, const char* stderr_base);
// diagnostics_setup(flags | DIAG_APPLICATION, "stdout", "stderr"): what the runtime calls.
int diagnostics_setup_application(int flags);
// The same (DIAG_APPLICATION included) with base names "stdoutgfx" and "stderrgfx".
int diagnostics_setup_graphics(int flags);
// Stops the message monitor, the crash monitor and the thread list, clears the set-up mark.
// The streams stay redirected. Returns 0.
int diagnostics_shutdown();

int diagnostics_is_set_up();
int diagnostics_flag_set(int mask);  // flags & mask

const char* diagnostics_data_dir();
const char* diagnostics_install_dir();
const char* diagnostics_symstore();
const char* diagnostics_proxy();
int diagnostics_proxy_enabled();
// Stores the text (at most 255 characters) only while the symbol store is still empty.
int diagnostics_store_symstore(const char* text);

// The aborted mark: set when the client asked the job to abort; a crash report then ends the
// process with ERR_RESULT_ABORTED.
int diagnostics_mark_aborted();
int diagnostics_was_aborted();

// A zero argument leaves its limit unchanged.
void diagnostics_set_log_limits(int stdout_limit, int stderr_limit);
// Archives and truncates a redirected stream that grew beyond its limit. 0, or ERR_FOPEN.
int diagnostics_rotate_logs();
// "[mm/dd/yy hh:mm:ss] TRACE [thread id]: message\n" to the trace streams; the last fprintf
// result, 0 when tracing is off.
int diagnostics_trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Accepts a note (for instance "Received suspend message") and writes nothing.
void diagnostics_note(const char* text);

// Symbol-server addresses a crash report adds to the symbol search path. The vendor's public
// symbol server has a default (DIAG_DEFAULT_VENDOR_SYMBOL_SERVER); the maker's public symbol
// store has none, and no entry is added for it while it is empty. A null argument leaves that
// address unchanged. The registry values "VendorSymbolServer" and "MakerSymbolStore" of the
// diagnostics key override them at report time when present.
extern const char* const DIAG_DEFAULT_VENDOR_SYMBOL_SERVER;
void diagnostics_set_symbol_servers(const char* vendor_server, const char* maker_store);
const char* diagnostics_vendor_symbol_server();
const char* diagnostics_maker_symbol_store();

// --- thread list ---------------------------------------------------------------------------

// 0, or the system error code when the list mutex cannot be created.
int diagnostics_init_thread_list();
int diagnostics_close_thread_list();
// Marks the calling thread as belonging to the diagnostics: never dumped, never suspended.
int diagnostics_exempt_current_thread();
// False only for a listed, exempt thread. The process tree asks this before suspending one;
// its signature fits the process tree's "may this thread be suspended" function.
bool diagnostics_thread_suspendable(uint32_t thread_id);
// Keeps the crash's exception record and context with the calling thread's entry.
int diagnostics_record_exception(struct _EXCEPTION_POINTERS* pointers);
// Reserves stack on the calling thread for the crash path once the thread's own stack is used
// up. Each thread the program owns calls it as it starts (the set-up for the thread running it).
void diagnostics_guard_current_thread();
// The stack reserved so.
constexpr unsigned long DIAG_STACK_GUARANTEE = 64 * 1024;

// --- crash monitor and message monitor -------------------------------------------------------

// 0, or ERR_THREAD when the monitor thread cannot run (crashes then end the process directly).
int diagnostics_init_unhandled_exception_monitor();
int diagnostics_close_unhandled_exception_monitor();
// 0 when capturing; ERROR_NOT_SUPPORTED when "CaptureMessages" is off or a debugger is attached.
int diagnostics_init_message_monitor();
int diagnostics_close_message_monitor();

// The process's top-level exception filter (installed by the set-up). Returns a filter
// decision; on the crash path it never returns.
long diagnostics_unhandled_exception_filter(struct _EXCEPTION_POINTERS* pointers);
