// Win32 only. Collects this process's own debug-output messages for the crash report, on the
// system's debug-output convention: a shared 4096-byte buffer and two named events. Only one
// reader can own the convention at a time, so messages of other processes are handed back for
// their own reader.
#include <windows.h>
#include <sddl.h>

#include <process.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "diagnostics/diagnostics.h"
#include "diagnostics/message_list.h"
#include "diagnostics/state.h"
#include "support/proc_time.h"

namespace {

constexpr DWORD BUFFER_SIZE = 4096;

// Every process must be able to signal the events and write the buffer, which is all the
// convention needs; nobody but the creator may change the objects' security or delete them.
// Other processes open the objects by name; a child that inherited our handles would keep them,
// and with them the session's debug output, busy for as long as it runs.
struct OPEN_SECURITY {
    SECURITY_ATTRIBUTES attributes{};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    explicit OPEN_SECURITY(const char* sddl) {
        attributes.nLength = sizeof attributes;
        attributes.bInheritHandle = FALSE;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                 &descriptor, nullptr))
            attributes.lpSecurityDescriptor = descriptor;
    }
    ~OPEN_SECURITY() {
        if (descriptor) LocalFree(descriptor);
    }
};

// Events: read (query), write (modify state), execute (synchronize). The buffer: map for
// reading and writing.
const char* const EVENT_ACCESS = "D:(A;;GRGWGX;;;WD)";
const char* const BUFFER_ACCESS = "D:(A;;GRGW;;;WD)";

void report_failure(const char* what) {
    std::fprintf(stderr, "diagnostics_init_message_monitor(): %s failed, GLE %d\n", what,
                 static_cast<int>(GetLastError()));
}

unsigned __stdcall message_thread_main(void*) {
    DIAGNOSTICS& d = diagnostics_state();
    diagnostics_guard_current_thread();
    diagnostics_exempt_current_thread();
    Sleep(0);
    SetEvent(d.message_ack.get());

    DWORD self = GetCurrentProcessId();
    DWORD foreign_pid = 0;
    char foreign_text[BUFFER_SIZE] = "";
    int foreign_count = 0;
    HANDLE events[2] = {d.message_quit.get(), d.message_ready.get()};
    for (;;) {
        DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (which != WAIT_OBJECT_0 + 1) break;
        DEBUG_BUFFER_VIEW view = read_debug_buffer(d.message_buffer, BUFFER_SIZE);
        if (view.pid == self) {
            WaitForSingleObject(d.message_sync.get(), INFINITE);
            d.messages.add(wall_time(), view.text, view.length);
            ReleaseMutex(d.message_sync.get());
            std::memset(d.message_buffer, 0, BUFFER_SIZE);
            Sleep(0);
            SetEvent(d.message_ack.get());
            continue;
        }
        // Another process's message: signal it again so its own reader may take it; after
        // five unanswered rounds the buffer is released so the writer is not held up forever.
        if (view.pid != foreign_pid || std::strncmp(view.text, foreign_text, view.length) != 0 ||
            foreign_text[view.length] != '\0') {
            foreign_pid = view.pid;
            std::memcpy(foreign_text, view.text, view.length);
            foreign_text[view.length] = '\0';
            foreign_count = 0;
        } else {
            ++foreign_count;
        }
        Sleep(0);
        if (foreign_count < 5) {
            SetEvent(d.message_ready.get());
            Sleep(100);
        } else {
            SetEvent(d.message_ack.get());
            foreign_pid = 0;
            foreign_text[0] = '\0';
            foreign_count = 0;
        }
    }
    SetEvent(d.message_quit_finished.get());
    return 0;
}

}  // namespace

int diagnostics_init_message_monitor() {
    DIAGNOSTICS& d = diagnostics_state();
    d.message_sync = WIN_HANDLE(CreateMutexA(nullptr, TRUE, nullptr));
    if (!d.message_sync)
        std::fprintf(stderr,
                     "diagnostics_init_message_monitor(): Creating hMessageMonitorSync failed, "
                     "GLE %d\n",
                     static_cast<int>(GetLastError()));
    d.messages.clear();

    DWORD capture = diagnostics_registry_flag("CaptureMessages");
    using debugger_present_fn = BOOL(WINAPI*)();
    auto debugger_present = reinterpret_cast<debugger_present_fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsDebuggerPresent")));
    if (!debugger_present) {
        if (d.message_sync) ReleaseMutex(d.message_sync.get());
        return 0;
    }
    if (debugger_present() || !d.message_sync || capture == 0) {
        if (d.message_sync) ReleaseMutex(d.message_sync.get());
        return ERROR_NOT_SUPPORTED;
    }

    OPEN_SECURITY events(EVENT_ACCESS);
    OPEN_SECURITY buffer(BUFFER_ACCESS);
    d.message_ack =
        WIN_HANDLE(CreateEventA(&events.attributes, FALSE, FALSE, "DBWIN_BUFFER_READY"));
    if (!d.message_ack) report_failure("Creating hMessageAckEvent");
    d.message_ready =
        WIN_HANDLE(CreateEventA(&events.attributes, FALSE, FALSE, "DBWIN_DATA_READY"));
    if (!d.message_ready) report_failure("Creating hMessageReadyEvent");
    d.message_quit = WIN_HANDLE(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!d.message_quit) report_failure("Creating hMessageQuitEvent");
    d.message_quit_finished = WIN_HANDLE(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!d.message_quit_finished) report_failure("Creating hMessageQuitFinishedEvent");
    d.message_map = WIN_HANDLE(CreateFileMappingA(INVALID_HANDLE_VALUE, &buffer.attributes,
                                                  PAGE_READWRITE, 0, BUFFER_SIZE, "DBWIN_BUFFER"));
    if (!d.message_map) report_failure("CreateFileMapping hMessageSharedMap");
    if (d.message_map) {
        d.message_buffer =
            MapViewOfFile(d.message_map.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
        if (!d.message_buffer) report_failure("MapViewOfFile pMessageBuffer");
    }
    // The thread needs every object; starting it without one would wait on nothing.
    if (d.message_ack && d.message_ready && d.message_quit && d.message_quit_finished &&
        d.message_buffer) {
        uintptr_t thread = _beginthreadex(nullptr, 0, message_thread_main, nullptr, 0, nullptr);
        if (thread == 0)
            std::fprintf(stderr, "diagnostics_init_message_monitor(): _beginthreadex, errno %d\n",
                         errno);
        d.message_thread = WIN_HANDLE(reinterpret_cast<HANDLE>(thread));
    }
    ReleaseMutex(d.message_sync.get());
    return 0;
}

int diagnostics_close_message_monitor() {
    DIAGNOSTICS& d = diagnostics_state();
    if (d.message_thread && d.message_quit) {
        SetEvent(d.message_quit.get());
        HANDLE waits[2] = {d.message_quit_finished.get(), d.message_thread.get()};
        if (d.message_quit_finished) WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        else WaitForSingleObject(d.message_thread.get(), INFINITE);
    }
    if (d.message_sync) WaitForSingleObject(d.message_sync.get(), INFINITE);
    d.messages.clear();
    if (d.message_buffer) UnmapViewOfFile(d.message_buffer);
    d.message_buffer = nullptr;
    d.message_thread.reset();
    d.message_ack.reset();
    d.message_ready.reset();
    d.message_quit.reset();
    d.message_quit_finished.reset();
    d.message_map.reset();
    WIN_HANDLE sync = std::move(d.message_sync);
    if (sync) ReleaseMutex(sync.get());
    return 0;
}
