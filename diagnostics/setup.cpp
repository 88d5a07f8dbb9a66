// Win32 only. Set-up and shutdown of the diagnostics, stream redirection and rotation, trace
// lines, the application extras and the invalid-argument handler.
#include <windows.h>

#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "diagnostics/app_extras.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/early_lines.h"
#include "diagnostics/state.h"
#include "diagnostics/symbols.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/proc_time.h"
#include "support/strings.h"

const char* const DIAG_DEFAULT_VENDOR_SYMBOL_SERVER = "https://msdl.microsoft.com/download/symbols";

namespace {

const char* const SETUP_KEY = "SOFTWARE\\Quorvane\\VORNA Setup";
const char* const DIAGNOSTICS_KEY = "SOFTWARE\\Quorvane\\VORNA Diagnostics";

DIAGNOSTICS make_state() {
    DIAGNOSTICS state;
    bounded_copy(state.vendor_symbol_server, DIAG_DEFAULT_VENDOR_SYMBOL_SERVER,
                 sizeof state.vendor_symbol_server);
    // The list never grows past its storage (a crash may have the heap locked): the storage
    // exists from the start, so entries made before the list's set-up are kept too.
    state.threads.reserve(THREAD_LIST_CAPACITY);
    return state;
}

std::string narrow(const wchar_t* text) {
    if (!text) return "(null)";
    return utf8_from_wide(text);
}

// Called by the C library for a rejected argument. A report is more use to a project than the
// library's silent default, so the breakpoint sends the thread to the exception filter.
void invalid_parameter_handler(const wchar_t* expression, const wchar_t* function,
                               const wchar_t* file, unsigned int line, uintptr_t) {
    std::fprintf(stderr, "ERROR: Invalid parameter detected in function %s. File: %s Line: %d\n",
                 narrow(function).c_str(), narrow(file).c_str(), static_cast<int>(line));
    std::fprintf(stderr, "ERROR: Expression: %s\n", narrow(expression).c_str());
    DebugBreak();
}

// Neither we nor the children, which inherit the mode, show the system's boxes for a missing
// DLL, a crash or a drive that is not ready: they would wait on a desktop where nobody can
// click them, and the task would never end.
void prevent_error_dialogs() {
    const UINT mode = SetErrorMode(0);
    SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The C library's own box: in a GUI program (the wrapper is one) `abort`, and so an
    // uncaught C++ exception, says "abnormal program termination" in a message box and waits
    // for a click; on standard error it lands in the log and the process ends.
    _set_error_mode(_OUT_TO_STDERR);
}

// Libraries loaded by bare name, ours and the system's own on our behalf, come from the
// program's folder and the system's, never from the current folder (the slot, whose files come
// with the job). Before Windows 8 (without its loader update) the call does not exist.
void restrict_library_search() {
    using set_default_dll_directories_fn = BOOL(WINAPI*)(DWORD);
    auto set_default = reinterpret_cast<set_default_dll_directories_fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
    if (set_default) set_default(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

LONG WINAPI top_level_filter(EXCEPTION_POINTERS* pointers) {
    return diagnostics_unhandled_exception_filter(pointers);
}

// Size of the file, or 0 when it does not exist.
double file_size_or_zero(const char* path) {
    double size = 0;
    if (get_file_size(path, size) != 0) return 0;
    return size;
}

int reopen(const char* path, const char* mode, FILE* stream, bool unbuffered) {
    if (!std::freopen(path, mode, stream)) return ERR_FOPEN;
    // The C library opens files inheritable. A task that inherited our stderr.txt would hold
    // it, beside the stream it is given, for as long as it or anything it left behind runs.
    SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))),
                         HANDLE_FLAG_INHERIT, 0);
    if (unbuffered) std::setvbuf(stream, nullptr, _IONBF, 0);
    return 0;
}

void read_install_dir(DIAGNOSTICS& d) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETUP_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    char value[DIAG_PATH_SIZE];
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, "INSTALLDIR", nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The registry does not promise a terminator; size is what it stored.
        value[size < sizeof value ? size : sizeof value - 1] = '\0';
        bounded_copy(d.install_dir, value, sizeof d.install_dir);
    }
    RegCloseKey(key);
}

void read_application_extras(DIAGNOSTICS& d) {
    if (FILE* f = std::fopen("init_data.xml", "r")) {
        APP_EXTRAS extras;
        read_app_extras(f, extras);
        std::fclose(f);
        bounded_copy(d.data_dir, extras.data_dir, sizeof d.data_dir);
        bounded_copy(d.symstore, extras.symstore, sizeof d.symstore);
        d.proxy_enabled = extras.proxy_enabled ? 1 : 0;
        bounded_copy(d.proxy, extras.proxy, sizeof d.proxy);
    }
    read_install_dir(d);
}

HKEY settings_root() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
        return HKEY_LOCAL_MACHINE;
    return HKEY_CURRENT_USER;
}

int write_trace_line(FILE* stream, const char* date, const char* time_text, const char* message) {
    return std::fprintf(stream, "[%s %s] TRACE [%d]: %s\n", date, time_text,
                        static_cast<int>(GetCurrentThreadId()), message);
}

int rotate(FILE* stream, const char* path, const char* archive, double& size, bool unbuffered) {
    // Closing is done by pointing the stream at the null device, which keeps the stream
    // object valid for the reopen that follows; the copy needs the file closed.
    if (!stream || !std::freopen("NUL", "w", stream)) return ERR_FOPEN;
    size = 0;
    copy_file_to(path, archive);
    return reopen(path, "w", stream, unbuffered);
}

}  // namespace

DIAGNOSTICS& diagnostics_state() {
    // Never destroyed: the monitor threads may still wait on its handles while the C library
    // runs its exit handlers, and closing them under a waiting thread would be a use after close.
    static DIAGNOSTICS* const state = new DIAGNOSTICS(make_state());
    return *state;
}

DWORD diagnostics_registry_flag(const char* name) {
    HKEY key;
    if (RegOpenKeyExA(settings_root(), DIAGNOSTICS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        value = 0;
    RegCloseKey(key);
    return value;
}

bool diagnostics_registry_text(const char* name, char* buffer, DWORD size) {
    if (size == 0) return false;
    HKEY key;
    if (RegOpenKeyExA(settings_root(), DIAGNOSTICS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD stored = size - 1, type = 0;
    bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                               &stored) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
    buffer[ok ? (stored < size ? stored : size - 1) : 0] = '\0';
    return ok;
}

int diagnostics_setup(int flags, const char* stdout_base, const char* stderr_base) {
    DIAGNOSTICS& d = diagnostics_state();
    if (d.set_up) return ERR_INVALID_PARAM;
    prevent_error_dialogs();
    restrict_library_search();
    diagnostics_guard_current_thread();
    d.set_up = 1;
    d.flags = flags;

    std::snprintf(d.stdout_path, sizeof d.stdout_path, "%s.txt", stdout_base);
    std::snprintf(d.stdout_archive, sizeof d.stdout_archive, "%s.old", stdout_base);
    std::snprintf(d.stderr_path, sizeof d.stderr_path, "%s.txt", stderr_base);
    std::snprintf(d.stderr_archive, sizeof d.stderr_archive, "%s.old", stderr_base);
    d.data_dir[0] = d.install_dir[0] = d.proxy[0] = d.symstore[0] = '\0';
    d.proxy_enabled = 0;

    if (((flags & DIAG_REDIRECT_STDERR) && (flags & DIAG_OVERWRITE_STDERR)) ||
        ((flags & DIAG_REDIRECT_STDOUT) && (flags & DIAG_OVERWRITE_STDOUT)))
        return ERR_INVALID_PARAM;

    if (flags & DIAG_ARCHIVE_STDERR) copy_file_to(d.stderr_path, d.stderr_archive);
    if (flags & DIAG_ARCHIVE_STDOUT) copy_file_to(d.stdout_path, d.stdout_archive);

    int rc;
    if (flags & DIAG_REDIRECT_STDERR) {
        d.stderr_size = file_size_or_zero(d.stderr_path);
        if ((rc = reopen(d.stderr_path, "a", stderr, true)) != 0) return rc;
    }
    if (flags & DIAG_OVERWRITE_STDERR) {
        if ((rc = reopen(d.stderr_path, "w", stderr, true)) != 0) return rc;
    }
    // The lines logged before this point went to the inherited stream only.
    if (flags & (DIAG_REDIRECT_STDERR | DIAG_OVERWRITE_STDERR)) early_lines_flush(stderr);
    if (flags & DIAG_REDIRECT_STDOUT) {
        d.stdout_size = file_size_or_zero(d.stdout_path);
        if ((rc = reopen(d.stdout_path, "a", stdout, false)) != 0) return rc;
    }
    if (flags & DIAG_OVERWRITE_STDOUT) {
        if ((rc = reopen(d.stdout_path, "w", stdout, false)) != 0) return rc;
    }

    diagnostics_init_thread_list();
    diagnostics_init_unhandled_exception_monitor();
    diagnostics_init_message_monitor();

    SetUnhandledExceptionFilter(top_level_filter);
    _set_invalid_parameter_handler(invalid_parameter_handler);

    if (flags & DIAG_APPLICATION) read_application_extras(d);
    symbol_engine_setup(d.symstore, d.proxy_enabled, d.proxy);
    return 0;
}

int diagnostics_setup_application(int flags) {
    return diagnostics_setup(flags | DIAG_APPLICATION, "stdout", "stderr");
}

int diagnostics_setup_graphics(int flags) {
    return diagnostics_setup(flags | DIAG_APPLICATION, "stdoutgfx", "stderrgfx");
}

int diagnostics_shutdown() {
    diagnostics_close_message_monitor();
    diagnostics_close_unhandled_exception_monitor();
    diagnostics_close_thread_list();
    diagnostics_state().set_up = 0;
    return 0;
}

int diagnostics_is_set_up() { return diagnostics_state().set_up; }
int diagnostics_flag_set(int mask) { return diagnostics_state().flags & mask; }
const char* diagnostics_data_dir() { return diagnostics_state().data_dir; }
const char* diagnostics_install_dir() { return diagnostics_state().install_dir; }
const char* diagnostics_symstore() { return diagnostics_state().symstore; }
const char* diagnostics_proxy() { return diagnostics_state().proxy; }
int diagnostics_proxy_enabled() { return diagnostics_state().proxy_enabled; }

int diagnostics_store_symstore(const char* text) {
    DIAGNOSTICS& d = diagnostics_state();
    if (text && d.symstore[0] == '\0') std::snprintf(d.symstore, sizeof d.symstore, "%s", text);
    return 0;
}

int diagnostics_mark_aborted() {
    diagnostics_state().aborted = 1;
    return 0;
}

int diagnostics_was_aborted() { return diagnostics_state().aborted; }

void diagnostics_set_log_limits(int stdout_limit, int stderr_limit) {
    DIAGNOSTICS& d = diagnostics_state();
    if (stdout_limit) d.stdout_limit = stdout_limit;
    if (stderr_limit) d.stderr_limit = stderr_limit;
}

int diagnostics_rotate_logs() {
    DIAGNOSTICS& d = diagnostics_state();
    int rc;
    if ((d.flags & DIAG_REDIRECT_STDERR) && d.stderr_size > d.stderr_limit) {
        if ((rc = rotate(stderr, d.stderr_path, d.stderr_archive, d.stderr_size, true)) != 0)
            return rc;
    }
    if ((d.flags & DIAG_REDIRECT_STDOUT) && d.stdout_size > d.stdout_limit) {
        if ((rc = rotate(stdout, d.stdout_path, d.stdout_archive, d.stdout_size, false)) != 0)
            return rc;
    }
    return 0;
}

int diagnostics_trace(const char* format, ...) {
    DIAGNOSTICS& d = diagnostics_state();
    if (!(d.flags & (DIAG_TRACE_STDERR | DIAG_TRACE_STDOUT))) return 0;
    char message[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    time_t now = std::time(nullptr);
    struct tm local {};
    if (const struct tm* t = std::localtime(&now)) local = *t;
    char date[32], time_text[32];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100);
    std::snprintf(time_text, sizeof time_text, "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                  local.tm_sec);

    int result = 0;
    if (d.flags & DIAG_TRACE_STDERR) {
        result = write_trace_line(stderr, date, time_text, message);
        if (result > 0) d.stderr_size += result;
    }
    if (d.flags & DIAG_TRACE_STDOUT) {
        result = write_trace_line(stdout, date, time_text, message);
        if (result > 0) d.stdout_size += result;
    }
    return result;
}

void diagnostics_note(const char*) {}

void diagnostics_guard_current_thread() {
    ULONG size = DIAG_STACK_GUARANTEE;
    SetThreadStackGuarantee(&size);
}

void diagnostics_set_symbol_servers(const char* vendor_server, const char* maker_store) {
    DIAGNOSTICS& d = diagnostics_state();
    if (vendor_server)
        bounded_copy(d.vendor_symbol_server, vendor_server, sizeof d.vendor_symbol_server);
    if (maker_store)
        bounded_copy(d.maker_symbol_store, maker_store, sizeof d.maker_symbol_store);
}

const char* diagnostics_vendor_symbol_server() { return diagnostics_state().vendor_symbol_server; }
const char* diagnostics_maker_symbol_store() { return diagnostics_state().maker_symbol_store; }
