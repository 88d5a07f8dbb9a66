// Win32 only. The crash path: the top-level exception filter that runs in the faulting
// thread, and the crash-monitor thread that writes the report while that thread waits and
// then ends the process with a defined exit code.
#include <windows.h>
#include <delayimp.h>

#include <float.h>
#include <process.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/names.h"
#include "diagnostics/report_format.h"
#include "diagnostics/report_writer.h"
#include "diagnostics/state.h"
#include "diagnostics/symbols.h"
#include "support/errors.h"
#include "support/strings.h"

namespace {

const char* const DEBUGGER_VERSION = "7.2.4";

// How long a crashing thread waits for the monitor's report before it ends the process itself.
constexpr DWORD REPORT_WAIT_MS = 60000;
constexpr DWORD SIMULTANEOUS_CRASH_MS = 200;

// The system's text for an exception code, into the caller's buffer: FormatMessage's own
// allocation would come from the heap the crash may have left locked, and crashing threads
// write their records at the same time as the monitor.
const char* system_text(uint32_t code, char* text, DWORD size) {
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, size - 32,
                             nullptr);
    if (n == 0) {
        report_format(text, size, "(unknown error)");
        return text;
    }
    report_format(text + n, size - n, " (0x%x)", code);
    return text;
}

bool monitor_running(const DIAGNOSTICS& d) {
    return d.monitor_thread && WaitForSingleObject(d.monitor_thread.get(), 0) == WAIT_TIMEOUT;
}

void write_timestamp_line(REPORT_WRITER& out) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    out.print("Dump Timestamp    : %02d/%02d/%02d %02d:%02d:%02d\n", now.wMonth, now.wDay,
              now.wYear % 100, now.wHour, now.wMinute, now.wSecond);
}

// "01-Jan-1970 00:00:00" in local time, as the C library's "%d-%b-%Y %H:%M:%S" would print it
// in the C locale, without the library's time lock and per-thread data.
void format_local_time(double seconds_since_1970, char* text, size_t size) {
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    constexpr uint64_t EPOCH_AS_FILETIME = 116444736000000000ull;
    uint64_t units = EPOCH_AS_FILETIME + static_cast<uint64_t>(seconds_since_1970) * 10000000ull;
    FILETIME utc{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)}, local{};
    SYSTEMTIME t{};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t) ||
        t.wMonth < 1 || t.wMonth > 12) {
        text[0] = '\0';
        return;
    }
    report_format(text, size, "%02d-%s-%04d %02d:%02d:%02d", t.wDay, MONTHS[t.wMonth - 1], t.wYear,
                  t.wHour, t.wMinute, t.wSecond);
}

void write_statistics(REPORT_WRITER& out, const PROCESS_STATISTICS& s) {
    out.print("*** Dump of the Process Statistics: ***\n\n");
    out.print("- I/O Operations Counters -\nRead: %llu, Write: %llu, Other %llu\n\n"
              "- I/O Transfers Counters -\nRead: %llu, Write: %llu, Other %llu\n\n",
              s.read_operations, s.write_operations, s.other_operations, s.read_transfer,
              s.write_transfer, s.other_transfer);
    out.print("- Paged Pool Usage -\nQuotaPagedPoolUsage: %llu, QuotaPeakPagedPoolUsage: %llu\n"
              "QuotaNonPagedPoolUsage: %llu, QuotaPeakNonPagedPoolUsage: %llu\n\n"
              "- Virtual Memory Usage -\nVirtualSize: %llu, PeakVirtualSize: %llu\n\n"
              "- Pagefile Usage -\nPagefileUsage: %llu, PeakPagefileUsage: %llu\n\n"
              "- Working Set Size -\nWorkingSetSize: %llu, PeakWorkingSetSize: %llu, "
              "PageFaultCount: %llu\n\n",
              s.quota_paged_pool_usage, s.quota_peak_paged_pool_usage,
              s.quota_non_paged_pool_usage, s.quota_peak_non_paged_pool_usage, s.virtual_size,
              s.peak_virtual_size, s.pagefile_usage, s.peak_pagefile_usage, s.working_set_size,
              s.peak_working_set_size, s.page_fault_count);
}

void write_thread_block(REPORT_WRITER& out, const THREAD_ENTRY& t, bool walk) {
    char status[128];
    thread_status_text(t.state, t.wait_reason, t.base_priority, t.priority, status,
                       sizeof status);
    out.print("*** Dump of thread ID %lu (state: %s): ***\n\n- Information -\n"
              "Status: %s, Kernel Time: %f, User Time: %f, Wait Time: %f\n\n",
              t.id, thread_state_name(t.state), status, t.kernel_time, t.user_time,
              t.wait_time);
    if (t.pointers) write_exception_record(out, t.pointers);
    if (walk) {
        if (t.pointers) {
            symbol_engine_walk(t.handle.get(), t.pointers->ContextRecord);
        } else if (t.handle) {
            // A running thread's context is only meaningful once it stands still; it stays
            // suspended, the process ends with the report.
            SuspendThread(t.handle.get());
            alignas(16) CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
            if (GetThreadContext(t.handle.get(), &context))
                symbol_engine_walk(t.handle.get(), &context);
        }
    }
    out.print("\n");
}

// The message monitor holds its mutex only briefly; a monitor stopped inside the heap while
// holding it must not cost the report its end, so the wait is bounded and the section is
// written empty without the mutex.
constexpr DWORD MESSAGE_LOCK_WAIT_MS = 2000;

void write_messages(REPORT_WRITER& out, DIAGNOSTICS& d) {
    bool locked = d.message_sync &&
                  WaitForSingleObject(d.message_sync.get(), MESSAGE_LOCK_WAIT_MS) != WAIT_TIMEOUT;
    out.print("\n*** Debug Message Dump ****\n");
    if (locked || !d.message_sync) {
        for (const DEBUG_MESSAGE& m : d.messages.messages) {
            char when[32];
            format_local_time(m.received, when, sizeof when);
            out.print("[%s] ", when);
            out.put(m.text.c_str());
            // A message without its own line end would run into the next one.
            if (m.text.empty() || m.text.back() != '\n') out.put("\n");
        }
    }
    out.print("\n\n");
    if (locked) ReleaseMutex(d.message_sync.get());
}

DWORD report_exit_code(const DIAGNOSTICS& d) {
    if (d.aborted) return static_cast<DWORD>(ERR_RESULT_ABORTED);
    DWORD code = 0;
    for (const THREAD_ENTRY& t : d.threads)
        if (t.pointers && t.pointers->ExceptionRecord)
            code = t.pointers->ExceptionRecord->ExceptionCode;
    return code;
}

// Each section goes to the file as soon as it is complete: should a system library stop inside
// a later one, the file still holds everything before it.
void write_report(DIAGNOSTICS& d) {
    REPORT_WRITER& out = report_writer();
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    THREAD_REFRESH_METHOD method = THREAD_REFRESH_NONE;
    if (GetVersionExA(&version))
        method = thread_refresh_method_for(version.dwPlatformId, version.dwMajorVersion,
                                           version.dwMinorVersion);
    diagnostics_refresh_thread_list(method);
    capture_foreground_window();

    if (d.thread_list_sync) WaitForSingleObject(d.thread_list_sync.get(), INFINITE);
    out.print("\n\n********************\n\n\n");
    out.print("VORNA Windows Runtime Debugger Version %s\n\n\n", DEBUGGER_VERSION);
    write_timestamp_line(out);
    if (d.flags & DIAG_APPLICATION) {
        out.print("Install Directory : %s\n", d.install_dir);
        out.print("Data Directory    : %s\n", d.data_dir);
        out.print("Project Symstore  : %s\n", d.symstore);
    }
    out.flush();

    bool symbols = symbol_engine_report_setup() == 0;
    if (symbols) symbol_engine_list_modules();
    out.flush();

    write_statistics(out, d.statistics);
    out.flush();
    bool walk = symbols && (d.flags & DIAG_DUMP_CALLSTACKS);
    for (const THREAD_ENTRY& t : d.threads) {
        if (t.id != 0 && !t.exempt) write_thread_block(out, t, walk);
        out.flush();
    }

    write_messages(out, d);
    const FOREGROUND_WINDOW& w = d.foreground;
    out.print("*** Foreground Window Data ***\n    Window Name      : %s\n"
              "    Window Class     : %s\n    Window Process ID: %lx\n"
              "    Window Thread ID : %lx\n\n",
              w.name, w.window_class, w.process_id, w.thread_id);
    out.print("Exiting...\n");
    out.flush();
    DWORD code = report_exit_code(d);
    if (d.thread_list_sync) ReleaseMutex(d.thread_list_sync.get());
    TerminateProcess(GetCurrentProcess(), code);
}

// The filter's own lines; the crash monitor writes them for a thread whose stack is used up.
void write_filter_lines(REPORT_WRITER& out, const EXCEPTION_POINTERS* pointers) {
    out.print("\n\nUnhandled Exception Detected...\n\n");
    write_exception_record(out, pointers);
}

// A thread whose stack overflowed has a few kilobytes left, too little for formatted output:
// it only records the crash and leaves all writing to the monitor.
EXCEPTION_POINTERS* volatile overflow_pointers = nullptr;

unsigned __stdcall monitor_thread_main(void*) {
    DIAGNOSTICS& d = diagnostics_state();
    diagnostics_guard_current_thread();
    diagnostics_exempt_current_thread();
    WaitForSingleObject(d.monitor_halt.get(), INFINITE);
    SetEvent(d.monitor_started.get());
    HANDLE events[2] = {d.monitor_quit.get(), d.exception_detected.get()};
    DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0 + 1) {
        // Threads that fault at the same moment as the first reach the filter a little later,
        // and the report holds the thread list from its start: a short pause lets them record
        // their crashes, so the report shows each of them.
        Sleep(SIMULTANEOUS_CRASH_MS);
        if (EXCEPTION_POINTERS* pointers = overflow_pointers) {
            REPORT_WRITER& out = report_writer();
            write_filter_lines(out, pointers);
            out.print("Engaging VORNA Windows Runtime Debugger...\n\n");
            out.flush();
        }
        write_report(d);
        return 0;  // not reached: the report ends the process
    }
    SetEvent(d.monitor_quit_finished.get());
    ReleaseMutex(d.monitor_halt.get());
    return 0;
}

HANDLE create_event(const char* name) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event)
        std::fprintf(stderr,
                     "diagnostics_init_unhandled_exception_monitor(): Creating %s failed, GLE %d\n",
                     name, static_cast<int>(GetLastError()));
    return event;
}

// What the C library's signal handler for the signal makes of the exception. True when the
// faulting instruction is to be retried.
bool offer_to_signal_handler(uint32_t code) {
    EXCEPTION_SIGNAL kind = exception_signal(code);
    int signal_number;
    switch (kind) {
    case EXCEPTION_SIGNAL_SEGV: signal_number = SIGSEGV; break;
    case EXCEPTION_SIGNAL_ILL: signal_number = SIGILL; break;
    case EXCEPTION_SIGNAL_FPE:
    case EXCEPTION_SIGNAL_FPE_RESET: signal_number = SIGFPE; break;
    case EXCEPTION_SIGNAL_INT: signal_number = SIGINT; break;
    default: return false;
    }
    using handler_fn = void (*)(int);
    handler_fn handler = std::signal(signal_number, SIG_DFL);
    if (handler == SIG_DFL || handler == SIG_ERR) return false;
    if (handler == SIG_IGN) {
        std::signal(signal_number, SIG_IGN);
        // An ignored segmentation fault would retry the same access forever.
        if (kind == EXCEPTION_SIGNAL_SEGV) return false;
        if (kind == EXCEPTION_SIGNAL_FPE_RESET) _fpreset();
        return true;
    }
    handler(signal_number);
    if (kind == EXCEPTION_SIGNAL_ILL || kind == EXCEPTION_SIGNAL_INT)
        std::signal(signal_number, handler);
    if (kind == EXCEPTION_SIGNAL_FPE_RESET) _fpreset();
    return true;
}

// The filter's lines and the wait for the monitor, in a frame of their own: the filter runs on
// the rest of an overflowed stack too, where this frame's buffers would not fit.
__attribute__((noinline)) void announce_and_wait(DIAGNOSTICS& d, EXCEPTION_POINTERS* pointers) {
    // This thread may hold the stream's or the heap's lock: its lines go straight to the file.
    char storage[2048];
    REPORT_WRITER out(storage, sizeof storage);
    // Recorded before anything is written: a monitor already reporting another crash then takes
    // this thread for a crashed one and never suspends it inside a write of its lines.
    diagnostics_record_exception(pointers);
    write_filter_lines(out, pointers);

    if (monitor_running(d)) {
        out.print("Engaging VORNA Windows Runtime Debugger...\n\n");
        out.flush();
        SetEvent(d.exception_detected.get());
        // The monitor ends the process when its report is written. Should it not (a system
        // library it calls waits for good on something this process holds), the crash still
        // ends the process with its code.
        WaitForSingleObject(d.monitor_halt.get(), REPORT_WAIT_MS);
    } else {
        out.print("VORNA Windows Runtime Debugger not configured, terminating application...\n");
        out.flush();
    }
}

}  // namespace

void write_exception_record(REPORT_WRITER& out, const EXCEPTION_POINTERS* pointers) {
    out.print("- Unhandled Exception Record -\n");
    const EXCEPTION_RECORD* r = pointers ? pointers->ExceptionRecord : nullptr;
    if (!r) {
        out.print("Reason: %s (0x%x) at address 0x%p\n\n", "Unknown exception", 0u,
                  nullptr);
        return;
    }
    uint32_t code = r->ExceptionCode;
    if (code == 0xC0000005u) {
        char detail[64] = "";
        if (r->NumberParameters == 2 && r->ExceptionInformation[0] == 0)
            report_format(detail, sizeof detail, "read attempt to address 0x%8.8llX",
                          static_cast<unsigned long long>(r->ExceptionInformation[1]));
        else if (r->NumberParameters == 2 && r->ExceptionInformation[0] == 1)
            report_format(detail, sizeof detail, "write attempt to address 0x%8.8llX",
                          static_cast<unsigned long long>(r->ExceptionInformation[1]));
        out.print("Reason: %s (0x%x) at address 0x%p %s\n\n", "Access Violation",
                  code, r->ExceptionAddress, detail);
    } else if (exception_uses_system_text(code)) {
        char text[1024];
        out.print("%s\n\n", system_text(code, text, sizeof text));
    } else if ((code == 0xC06D007Eu || code == 0xC06D007Fu) && r->NumberParameters >= 1 &&
               r->ExceptionInformation[0]) {
        // The first parameter points at the delay-load helper's own record.
        const auto* info = reinterpret_cast<const DelayLoadInfo*>(r->ExceptionInformation[0]);
        const char* dll = info->szDll ? info->szDll : "";
        if (code == 0xC06D007Eu) {
            out.print("Delay Load Failure: Attempting to load '%s' failed.\n\n", dll);
        } else {
            char ordinal[32];
            const char* proc = info->dlp.fImportByName ? info->dlp.szProcName : nullptr;
            if (!proc) {
                report_format(ordinal, sizeof ordinal, "#%lu", info->dlp.dwOrdinal);
                proc = ordinal;
            }
            out.print("Delay Load Failure: Attempting to find '%s' in '%s' failed.\n\n",
                      proc, dll);
        }
    } else {
        out.print("Reason: %s (0x%x) at address 0x%p\n\n", exception_reason_text(code),
                  code, r->ExceptionAddress);
    }
}

void write_exception_record(const EXCEPTION_POINTERS* pointers) {
    char storage[2048];
    REPORT_WRITER out(storage, sizeof storage);
    write_exception_record(out, pointers);
    out.flush();
}

int diagnostics_init_unhandled_exception_monitor() {
    DIAGNOSTICS& d = diagnostics_state();
    if (!d.crash_section_ready) {
        InitializeCriticalSection(&d.crash_section);
        d.crash_section_ready = true;
    }
    d.monitor_halt = WIN_HANDLE(CreateMutexA(nullptr, FALSE, nullptr));
    if (!d.monitor_halt)
        std::fprintf(stderr,
                     "diagnostics_init_unhandled_exception_monitor(): Creating "
                     "hExceptionMonitorHalt failed, GLE %d\n",
                     static_cast<int>(GetLastError()));
    d.monitor_started = WIN_HANDLE(create_event("hExceptionMonitorStartedEvent"));
    d.exception_detected = WIN_HANDLE(create_event("hExceptionDetectedEvent"));
    d.monitor_quit = WIN_HANDLE(create_event("hExceptionQuitEvent"));
    d.monitor_quit_finished = WIN_HANDLE(create_event("hExceptionQuitFinishedEvent"));

    if (d.monitor_halt && d.exception_detected && d.monitor_quit && d.monitor_quit_finished) {
        uintptr_t thread = _beginthreadex(nullptr, 0, monitor_thread_main, nullptr, 0, nullptr);
        if (thread == 0)
            std::fprintf(stderr,
                         "diagnostics_init_unhandled_exception_monitor(): Creating "
                         "hExceptionMonitorThread failed, errno %d\n",
                         errno);
        d.monitor_thread = WIN_HANDLE(reinterpret_cast<HANDLE>(thread));
    }
    if (d.monitor_thread) {
        // Without the started event the thread is still known to run once it holds the halt
        // mutex; a short wait on the thread itself stands in.
        if (d.monitor_started) {
            HANDLE waits[2] = {d.monitor_started.get(), d.monitor_thread.get()};
            WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        }
        return 0;
    }
    std::fprintf(stderr, "WARNING: VORNA Windows Runtime Debugger has been disabled.\n");
    return ERR_THREAD;
}

int diagnostics_close_unhandled_exception_monitor() {
    DIAGNOSTICS& d = diagnostics_state();
    if (d.monitor_thread && d.monitor_quit) {
        SetEvent(d.monitor_quit.get());
        HANDLE waits[2] = {d.monitor_quit_finished.get(), d.monitor_thread.get()};
        if (d.monitor_quit_finished) WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        else WaitForSingleObject(d.monitor_thread.get(), INFINITE);
    }
    d.monitor_thread.reset();
    d.monitor_halt.reset();
    d.monitor_started.reset();
    d.exception_detected.reset();
    d.monitor_quit.reset();
    d.monitor_quit_finished.reset();
    if (d.crash_section_ready) {
        d.crash_section_ready = false;
        DeleteCriticalSection(&d.crash_section);
    }
    return 0;
}

long diagnostics_unhandled_exception_filter(EXCEPTION_POINTERS* pointers) {
    DIAGNOSTICS& d = diagnostics_state();
    uint32_t code = pointers && pointers->ExceptionRecord
                        ? pointers->ExceptionRecord->ExceptionCode
                        : 0;
    // Before anything else, signal handlers included: what is left of an overflowed stack
    // (the reserve the thread set aside) serves only to record the crash and wake the monitor.
    if (code == 0xC00000FDu) {
        if (monitor_running(d)) {
            diagnostics_record_exception(pointers);
            overflow_pointers = pointers;
            SetEvent(d.exception_detected.get());
            WaitForSingleObject(d.monitor_halt.get(), REPORT_WAIT_MS);
        }
        TerminateProcess(GetCurrentProcess(), code);
    }
    if (offer_to_signal_handler(code)) return EXCEPTION_CONTINUE_EXECUTION;

    announce_and_wait(d, pointers);
    if (d.crash_section_ready) EnterCriticalSection(&d.crash_section);
    TerminateProcess(GetCurrentProcess(), d.aborted ? static_cast<UINT>(ERR_RESULT_ABORTED) : code);
    return EXCEPTION_CONTINUE_SEARCH;
}

void capture_foreground_window() {
    DIAGNOSTICS& d = diagnostics_state();
    d.foreground = FOREGROUND_WINDOW{};
    if (diagnostics_registry_flag("CaptureForegroundWindow") == 0) return;
    HWND window = GetForegroundWindow();
    if (!window) return;
    d.foreground.window = window;
    d.foreground.thread_id = GetWindowThreadProcessId(window, &d.foreground.process_id);
    // Asking a window of our own for its text would send a message to a thread that may be
    // the one that crashed.
    if (d.foreground.process_id != GetCurrentProcessId()) {
        GetWindowTextA(window, d.foreground.name, sizeof d.foreground.name);
        GetClassNameA(window, d.foreground.window_class, sizeof d.foreground.window_class);
    }
}
