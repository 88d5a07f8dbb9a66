// Win32 only. Symbol engine on the system's debugging-help library, resolved by name so a
// missing or old library costs the report its call stacks and nothing else.
#include "diagnostics/symbols.h"

#include <dbghelp.h>
#include <psapi.h>

#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/callstack_cap.h"
#include "diagnostics/names.h"
#include "diagnostics/report_format.h"
#include "diagnostics/report_writer.h"
#include "diagnostics/search_path.h"
#include "diagnostics/state.h"
#include "support/strings.h"

namespace {

// The set-up runs when the program starts, so that a crash finds nothing to load: loading a
// library takes the loader's lock, which the crashing thread may hold. Its lines belong in the
// report and wait here for it. Everything else runs inside a crash report, on the monitor
// thread, and writes through its buffer: no C stream and no heap of the C library, either of
// which the crash may hold.
char setup_storage[4096];
REPORT_WRITER setup_lines(setup_storage, sizeof setup_storage);
REPORT_WRITER* current_writer = nullptr;

REPORT_WRITER& out() { return current_writer ? *current_writer : report_writer(); }

#define SYMBOL_FUNCTIONS(X)     \
    X(ImagehlpApiVersion)       \
    X(SymCleanup)               \
    X(SymEnumerateModules64)    \
    X(SymFunctionTableAccess64) \
    X(SymGetLineFromAddr64)     \
    X(SymGetModuleBase64)       \
    X(SymGetModuleInfo64)       \
    X(SymGetOptions)            \
    X(SymGetSearchPath)         \
    X(SymFromAddr)              \
    X(SymInitialize)            \
    X(SymRegisterCallback64)    \
    X(SymSetOptions)            \
    X(StackWalk64)              \
    X(UnDecorateSymbolName)     \
    X(SymLoadModuleEx)

using symbol_server_set_options_fn = BOOL(WINAPI*)(UINT_PTR, ULONG64);
using version_size_fn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
using version_info_fn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
using version_query_fn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);

// The walker reads the stack and the modules' unwind records a few bytes at a time, and under
// Wine each read is a round trip to the server: a millisecond a frame, a minute for a deep
// recursion. It reads the same few pages again and again (the stack a page at a time, the
// unwind record of a recursing function at every frame), so whole pages are read once and kept
// for the walk. What it reads cannot change meanwhile: the walked thread stands still and
// unwind records are read-only.
constexpr size_t PAGE_SIZE = 4096;
constexpr size_t CACHED_PAGES = 16;

struct PAGE_CACHE {
    DWORD64 address[CACHED_PAGES];
    bool valid[CACHED_PAGES];
    size_t next;
    unsigned char data[CACHED_PAGES][PAGE_SIZE];
};

struct SYMBOL_ENGINE {
    bool attempted = false;
    bool set_up = false;
    HANDLE process = nullptr;
    HMODULE dbghelp = nullptr, symsrv = nullptr, srcsrv = nullptr, version = nullptr;
#define DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    SYMBOL_FUNCTIONS(DECLARE_POINTER)
#undef DECLARE_POINTER
    symbol_server_set_options_fn SymbolServerSetOptions = nullptr;
    version_size_fn GetFileVersionInfoSizeA = nullptr;
    version_info_fn GetFileVersionInfoA = nullptr;
    version_query_fn VerQueryValueA = nullptr;
    CRITICAL_SECTION section;
    // The path as configured, servers included, which the report shows; the engine itself
    // is given only its local part.
    char configured_path[SYMBOL_PATH_SIZE];
    PAGE_CACHE pages;
};

SYMBOL_ENGINE engine_state;

SYMBOL_ENGINE& engine() { return engine_state; }

template <typename F>
F resolve(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using set_default_dll_directories_fn = BOOL(WINAPI*)(DWORD);

// Whether the system knows the search flags of LoadLibraryExW (Windows 8, and 7 with its
// loader update): the same systems have SetDefaultDllDirectories.
bool search_flags_known() {
    static const bool known =
        resolve<set_default_dll_directories_fn>(GetModuleHandleA("kernel32.dll"),
                                                "SetDefaultDllDirectories") != nullptr;
    return known;
}

// The libraries come from the program's own folder or the system's, never from the current
// folder (the slot, which anyone who can write a job's files can fill) or the search path.
// Without the search flags the system folder is named outright.
HMODULE load_library(const char* name) {
    wchar_t wide_name[64];
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, 64);
    char tried[DIAG_PATH_SIZE + 64];
    HMODULE module = nullptr;
    if (search_flags_known()) {
        bounded_copy(tried, name, sizeof tried);
        module = LoadLibraryExW(wide_name, nullptr,
                                LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        wchar_t system[MAX_PATH + 64];
        UINT n = GetSystemDirectoryW(system, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return nullptr;
        system[n] = L'\\';
        system[n + 1] = L'\0';
        wcsncat(system, wide_name, 63);
        WideCharToMultiByte(CP_ACP, 0, system, -1, tried, sizeof tried, nullptr, nullptr);
        module = LoadLibraryExW(system, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module) {
        out().print("Loaded Library    : %s\n", tried);
        return module;
    }
    out().print("LoadLibraryA( %s ): GetLastError = %lu\n", tried, GetLastError());
    return nullptr;
}

BOOL CALLBACK symbol_server_callback(UINT_PTR action, ULONG64 data, ULONG64) {
    if (action == SSRVACTION_TRACE) {
        out().print("SSRVDEBUG: %s\n", reinterpret_cast<const char*>(data));
        return TRUE;
    }
    if (action == SSRVACTION_EVENT) {
        const auto* event = reinterpret_cast<const IMAGEHLP_CBA_EVENT*>(data);
        static const char* const prefixes[] = {"SSRVINFO", "SSRVPROB", "SSRVATTN", "SSRVFATAL"};
        if (event && event->severity <= 3)
            out().print("%s: %s\n", prefixes[event->severity],
                        event->desc ? event->desc : "");
        return TRUE;
    }
    return FALSE;
}

BOOL CALLBACK symbol_callback(HANDLE, ULONG action, ULONG64 data, ULONG64) {
    if (action == CBA_EVENT) {
        const auto* event = reinterpret_cast<const IMAGEHLP_CBA_EVENT*>(data);
        static const char* const prefixes[] = {"INFO", "PROB", "ATTN", "FATAL"};
        if (event && event->severity <= 3)
            out().print("%s: %s\n", prefixes[event->severity],
                        event->desc ? event->desc : "");
        return TRUE;
    }
    if (action == CBA_DEBUG_INFO) {
        out().print("DEBUG: %s\n", reinterpret_cast<const char*>(data));
        return TRUE;
    }
    return FALSE;
}

void set_server_option(SYMBOL_ENGINE& e, UINT_PTR option, ULONG64 value, const char* what) {
    if (!e.SymbolServerSetOptions(option, value))
        out().print("SymbolServerSetOptions(): Register %s Failed, GetLastError = %lu\n",
                    what, GetLastError());
}

// A registry setting overrides the configured address; both stay as they are without one.
void symbol_server_setting(const char* value_name, const char* configured, char* out_text,
                           size_t size) {
    if (!diagnostics_registry_text(value_name, out_text, static_cast<DWORD>(size)))
        bounded_copy(out_text, configured, size);
}

// The variable's value, or null when it is not set; read from the system, not the C
// library's copy of the environment, whose lock the crash may hold.
const char* environment_value(const char* name, char* value, DWORD size) {
    DWORD n = GetEnvironmentVariableA(name, value, size);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (n >= size) value[0] = '\0';
    return value;
}

void build_search_path(const char* symstore, char* path, size_t capacity) {
    static char current[SYMBOL_PATH_SIZE], program[SYMBOL_PATH_SIZE];
    static char vendor[DIAG_PATH_SIZE], maker[DIAG_PATH_SIZE];
    static char nt_path[SYMBOL_PATH_SIZE], nt_alt_path[SYMBOL_PATH_SIZE];
    DWORD n = GetCurrentDirectoryA(sizeof current, current);
    if (n == 0 || n >= sizeof current) current[0] = '\0';
    n = GetModuleFileNameA(nullptr, program, sizeof program);
    if (n >= sizeof program) program[sizeof program - 1] = '\0';
    symbol_server_setting("VendorSymbolServer", diagnostics_vendor_symbol_server(), vendor,
                          sizeof vendor);
    symbol_server_setting("MakerSymbolStore", diagnostics_maker_symbol_store(), maker,
                          sizeof maker);

    SYMBOL_SEARCH_INPUT in;
    in.current_dir = current;
    in.program_path = program;
    in.nt_symbol_path = environment_value("_NT_SYMBOL_PATH", nt_path, sizeof nt_path);
    in.nt_alt_symbol_path = environment_value("_NT_ALT_SYMBOL_PATH", nt_alt_path, sizeof nt_alt_path);
    in.application = diagnostics_flag_set(DIAG_APPLICATION) != 0;
    in.project_store = symstore;
    in.vendor_server = vendor;
    in.maker_store = maker;
    build_symbol_search_path(in, path, capacity);
}

// Tells the engine of every module loaded now; with deferred loads it only notes each one's
// name and place. These calls read the process's loader records as another process would,
// without taking the loader's lock, so the report can run this again for modules loaded since
// the start; a module the engine knows already is left as it is.
void register_modules(SYMBOL_ENGINE& e) {
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return;
    const DWORD count = bytes / sizeof modules[0] < 512 ? bytes / sizeof modules[0] : 512;
    for (DWORD i = 0; i < count; ++i) {
        char name[DIAG_PATH_SIZE];
        MODULEINFO info{};
        if (!GetModuleFileNameExA(GetCurrentProcess(), modules[i], name, sizeof name)) continue;
        if (!GetModuleInformation(GetCurrentProcess(), modules[i], &info, sizeof info)) continue;
        e.SymLoadModuleEx(e.process, nullptr, name, nullptr,
                          reinterpret_cast<DWORD64>(info.lpBaseOfDll), info.SizeOfImage, nullptr,
                          0);
    }
}

const char* const NOT_INITIALIZED = "Stackwalker not initialized (or was not able to initialize)!\n";

int set_up_engine(SYMBOL_ENGINE& e, const char* symstore, int proxy_enabled, const char* proxy) {
    if (!e.process)
        DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                        &e.process, 0, FALSE, DUPLICATE_SAME_ACCESS);
    e.dbghelp = load_library("dbghelp.dll");
    if (!e.dbghelp) return 1;
    e.symsrv = load_library("symsrv.dll");
    e.srcsrv = load_library("srcsrv.dll");
    e.version = load_library("version.dll");

    if (e.symsrv)
        e.SymbolServerSetOptions =
            resolve<symbol_server_set_options_fn>(e.symsrv, "SymbolServerSetOptions");
    if (e.SymbolServerSetOptions) {
        set_server_option(e, SSRVOPT_TRACE, TRUE, "Trace");
        set_server_option(e, SSRVOPT_CALLBACK,
                          reinterpret_cast<ULONG64>(&symbol_server_callback), "Callback");
        set_server_option(e, SSRVOPT_UNATTENDED, TRUE, "Unattended");
        set_server_option(e, SSRVOPT_PROXY,
                          proxy_enabled && proxy ? reinterpret_cast<ULONG64>(proxy) : 0, "Proxy");
    }
    if (e.version) {
        e.GetFileVersionInfoSizeA = resolve<version_size_fn>(e.version, "GetFileVersionInfoSizeA");
        e.GetFileVersionInfoA = resolve<version_info_fn>(e.version, "GetFileVersionInfoA");
        e.VerQueryValueA = resolve<version_query_fn>(e.version, "VerQueryValueA");
    }

    bool missing = false;
#define RESOLVE(name)                                          \
    e.name = resolve<decltype(&::name)>(e.dbghelp, #name);     \
    if (!e.name) {                                             \
        out().print("GetProcAddress(): %s missing.\n", #name); \
        missing = true;                                        \
    }
    SYMBOL_FUNCTIONS(RESOLVE)
#undef RESOLVE
    if (missing) {
        FreeLibrary(e.dbghelp);
        e.dbghelp = nullptr;
        e.set_up = false;
        return 1;
    }

    e.set_up = true;
    InitializeCriticalSection(&e.section);
    EnterCriticalSection(&e.section);

    build_search_path(symstore, e.configured_path, sizeof e.configured_path);
    // Symbols are looked up inside a crash only, and there nothing is downloaded: a symbol
    // server would load the system's network libraries into a crashed process and could hold
    // the report past its time. The cache of earlier downloads is still read.
    char path[SYMBOL_PATH_SIZE];
    local_symbol_search_path(e.configured_path, path, sizeof path);
    // Deferred loads: a module's symbols are read when a walk first needs them, not all at once
    // here, and only those of the modules on the crashed stacks are ever read.
    e.SymSetOptions(0x800b0231 | SYMOPT_DEFERRED_LOADS);
    // The engine is not asked to find the modules itself: under Wine that also reads every
    // library of the host system, a fifth of a second of every start. The process's own
    // modules are registered below, which is all a report names.
    if (!e.SymInitialize(e.process, path, FALSE)) {
        out().print("SymInitialize(): GetLastError = %lu\n", GetLastError());
        // Without an initialised handler every later call would fail; the report goes on
        // without module list and call stacks.
        e.set_up = false;
        LeaveCriticalSection(&e.section);
        DeleteCriticalSection(&e.section);
        return 1;
    }
    if (!e.SymRegisterCallback64(e.process, symbol_callback, reinterpret_cast<ULONG64>(e.process)))
        out().print("SymRegisterCallback64(): GetLastError = %lu\n", GetLastError());
    register_modules(e);
    LeaveCriticalSection(&e.section);
    return 0;
}

}  // namespace

int symbol_engine_setup(const char* symstore, int proxy_enabled, const char* proxy) {
    SYMBOL_ENGINE& e = engine();
    if (e.attempted) return e.set_up ? 0 : 1;
    e.attempted = true;
    setup_lines.hold = true;
    current_writer = &setup_lines;
    int result = set_up_engine(e, symstore, proxy_enabled, proxy);
    current_writer = nullptr;
    return result;
}

int symbol_engine_report_setup() {
    if (!engine().attempted) {
        DIAGNOSTICS& d = diagnostics_state();
        symbol_engine_setup(d.symstore, d.proxy_enabled, d.proxy);
    }
    // The kept text has the file's line ends already; the report's writer adds its own.
    static char text[sizeof setup_storage];
    size_t n = 0;
    for (size_t i = 0; i < setup_lines.used && n + 1 < sizeof text; ++i) {
        if (setup_storage[i] != '\r') text[n++] = setup_storage[i];
    }
    text[n] = '\0';
    out().put(text);
    return engine().set_up ? 0 : 1;
}

namespace {

struct MODULE_VERSION {
    bool read = false;
    char file_version[64] = "";
    char company[256] = "", product[256] = "", file_version_text[256] = "",
         product_version[256] = "";
};

bool query_text(SYMBOL_ENGINE& e, const void* data, const char* key, char* out, size_t size) {
    void* value = nullptr;
    UINT length = 0;
    if (!e.VerQueryValueA(data, key, &value, &length) || !value || length == 0) return false;
    size_t n = std::strlen(static_cast<const char*>(value));
    if (n > 255) n = 255;
    if (n >= size) n = size - 1;
    std::memcpy(out, value, n);
    out[n] = '\0';
    return true;
}

MODULE_VERSION read_module_version(SYMBOL_ENGINE& e, const char* file) {
    MODULE_VERSION v;
    if (!e.GetFileVersionInfoSizeA || !e.GetFileVersionInfoA || !e.VerQueryValueA) return v;
    DWORD handle = 0;
    DWORD size = e.GetFileVersionInfoSizeA(file, &handle);
    if (size == 0) return v;
    // Set aside once: a module's version resource is a few kilobytes, one larger goes unread.
    static char storage[256 * 1024];
    if (size > sizeof storage) return v;
    char* data = storage;
    if (!e.GetFileVersionInfoA(file, 0, size, data)) return v;
    v.read = true;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (e.VerQueryValueA(data, "\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
        report_format(v.file_version, sizeof v.file_version, "%d.%d.%d.%d",
                      HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    WORD* translation = nullptr;
    if (e.VerQueryValueA(data, "\\VarFileInfo\\Translation",
                         reinterpret_cast<void**>(&translation), &length) &&
        translation && length >= 4) {
        char key[128];
        auto text = [&](const char* name, char* out, size_t out_size) {
            report_format(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", translation[0],
                          translation[1], name);
            return query_text(e, data, key, out, out_size);
        };
        if (!text("CompanyName", v.company, sizeof v.company))
            out().print("Get Company Name Failed.\n");
        if (!text("ProductName", v.product, sizeof v.product))
            out().print("Get Product Name Failed.\n");
        text("FileVersion", v.file_version_text, sizeof v.file_version_text);
        text("ProductVersion", v.product_version, sizeof v.product_version);
    }
    return v;
}

// Symbols load when first asked for; the program's own are asked for on every crashed stack, so
// they are read now and the module list shows what they are.
void load_program_symbols(SYMBOL_ENGINE& e) {
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 256] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 256;
    DWORD64 displacement = 0;
    e.SymFromAddr(e.process, reinterpret_cast<DWORD64>(&load_program_symbols), &displacement,
                  symbol);
}

BOOL CALLBACK list_module(PCSTR, DWORD64 base, PVOID) {
    SYMBOL_ENGINE& e = engine();
    IMAGEHLP_MODULE64 info{};
    info.SizeOfStruct = sizeof info;
    if (!e.SymGetModuleInfo64(e.process, base, &info)) {
        out().print("SymGetModuleInfo(): GetLastError = %lu\n", GetLastError());
        return TRUE;
    }
    char type_buffer[32];
    const char* type = symbol_type_name(info.SymType, type_buffer, sizeof type_buffer);
    MODULE_VERSION v = read_module_version(e, info.LoadedImageName);
    out().print("ModLoad: %016llx %016llx %s ", static_cast<unsigned long long>(info.BaseOfImage),
                static_cast<unsigned long long>(info.ImageSize), info.LoadedImageName);
    if (v.read) out().print("(%s) ", v.file_version);
    out().print("(%s Symbols Loaded)\n", type);
    out().print("    Linked PDB Filename   : %s\n", info.CVData);
    if (v.read) {
        out().print("    File Version          : %s\n", v.file_version_text);
        out().print("    Company Name          : %s\n", v.company);
        out().print("    Product Name          : %s\n", v.product);
        out().print("    Product Version       : %s\n", v.product_version);
    }
    out().print("\n");
    return TRUE;
}

}  // namespace

int symbol_engine_list_modules() {
    SYMBOL_ENGINE& e = engine();
    if (!e.set_up) {
        out().put(NOT_INITIALIZED);
        return 1;
    }
    EnterCriticalSection(&e.section);
    const API_VERSION* api = e.ImagehlpApiVersion();
    if (api)
        out().print("Debugger Engine   : %d.%d.%d.%d\n", api->MajorVersion,
                    api->MinorVersion, api->Revision, api->Reserved);
    out().print("Symbol Search Path: %s\n", e.configured_path);
    // Read back from the engine: what the report's look-ups search.
    char path[SYMBOL_PATH_SIZE] = "";
    if (!e.SymGetSearchPath(e.process, path, sizeof path)) path[0] = '\0';
    out().print("Local Symbol Path : %s\n", path);
    out().print("\n\n");
    register_modules(e);
    load_program_symbols(e);
    if (!e.SymEnumerateModules64(e.process, list_module, nullptr))
        out().print("SymEnumerateModules64(): GetLastError = %lu\n", GetLastError());
    out().print("\n\n");
    LeaveCriticalSection(&e.section);
    return 0;
}

namespace {

void write_registers(const CONTEXT& c) {
    out().print("- Registers -\n");
    out().print("rax=%016llx rbx=%016llx rcx=%016llx rdx=%016llx rsi=%016llx rdi=%016llx\n",
                c.Rax, c.Rbx, c.Rcx, c.Rdx, c.Rsi, c.Rdi);
    out().print("r8=%016llx r9=%016llx r10=%016llx r11=%016llx r12=%016llx r13=%016llx\n",
                c.R8, c.R9, c.R10, c.R11, c.R12, c.R13);
    out().print("r14=%016llx r15=%016llx rip=%016llx rsp=%016llx rbp=%016llx\n", c.R14,
                c.R15, c.Rip, c.Rsp, c.Rbp);
    out().print("cs=%.4x  ss=%.4x  ds=%.4x  es=%.4x  fs=%.4x  gs=%.4x             efl=%.8lx\n\n",
                c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs, c.EFlags);
}

void write_frame(SYMBOL_ENGINE& e, const STACKFRAME64& frame, bool first) {
    DWORD64 pc = frame.AddrPC.Offset;
    char symbol_error[96] = "", line_error[96] = "", module_error[96] = "";
    char name[2000] = "";
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD line_displacement = 0;
    bool have_line = false;
    IMAGEHLP_MODULE64 module{};
    module.SizeOfStruct = sizeof module;

    if (pc != 0) {
        alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + sizeof name];
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
        std::memset(storage, 0, sizeof storage);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = sizeof name;
        DWORD64 displacement = 0;
        if (e.SymFromAddr(e.process, pc, &displacement, symbol)) {
            if (!e.UnDecorateSymbolName(symbol->Name, name, sizeof name, UNDNAME_NAME_ONLY))
                bounded_copy(name, symbol->Name, sizeof name);
        } else if (GetLastError() != ERROR_INVALID_ADDRESS) {
            report_format(symbol_error, sizeof symbol_error, "SymFromAddr(): GetLastError = '%lu'",
                          GetLastError());
        }
        if (e.SymGetLineFromAddr64(e.process, pc, &line_displacement, &line)) {
            have_line = true;
        } else if (GetLastError() != ERROR_INVALID_ADDRESS && !first) {
            report_format(line_error, sizeof line_error,
                          "SymGetLineFromAddr(): GetLastError = '%lu'", GetLastError());
        }
        if (!e.SymGetModuleInfo64(e.process, pc, &module))
            report_format(module_error, sizeof module_error,
                          "SymGetModuleInfo(): GetLastError = '%lu'", GetLastError());
    } else {
        out().print("(-nosymbols- PC == 0)\n");
    }

    // At least eight digits, as many as the value needs: x64 addresses do not fit in eight.
    out().print("%.8llx %.8llx %.8llx %.8llx %.8llx %.8llx ", frame.AddrFrame.Offset,
                frame.AddrReturn.Offset, frame.Params[0], frame.Params[1], frame.Params[2],
                frame.Params[3]);
    out().print("%s!%s+0x%lx ", module.ModuleName, name, line_displacement);
    if (have_line) out().print("(%s:%lu) ", line.FileName, line.LineNumber);
    if (symbol_error[0] || line_error[0] || module_error[0])
        out().print("%s %s %s Address = '%.8llx'", symbol_error, line_error, module_error,
                    pc);
    out().print("\n");
}

const unsigned char* cached_page(DWORD64 page) {
    PAGE_CACHE& c = engine().pages;
    for (size_t i = 0; i < CACHED_PAGES; ++i)
        if (c.valid[i] && c.address[i] == page) return c.data[i];
    size_t slot = c.next;
    c.next = (c.next + 1) % CACHED_PAGES;
    SIZE_T n = 0;
    c.valid[slot] = ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(page),
                                      c.data[slot], PAGE_SIZE, &n) &&
                    n == PAGE_SIZE;
    c.address[slot] = page;
    return c.valid[slot] ? c.data[slot] : nullptr;
}

BOOL CALLBACK read_memory(HANDLE, DWORD64 address, PVOID buffer, DWORD size, LPDWORD read) {
    auto* out_bytes = static_cast<unsigned char*>(buffer);
    DWORD done = 0;
    while (done < size) {
        DWORD64 at = address + done;
        const unsigned char* page = cached_page(at & ~static_cast<DWORD64>(PAGE_SIZE - 1));
        if (!page) break;
        size_t offset = static_cast<size_t>(at & (PAGE_SIZE - 1));
        size_t n = PAGE_SIZE - offset < size - done ? PAGE_SIZE - offset : size - done;
        std::memcpy(out_bytes + done, page + offset, n);
        done += static_cast<DWORD>(n);
    }
    // Memory is readable or not a page at a time: a page read whole gives every byte of it.
    if (read) *read = done;
    return done == size;
}

}  // namespace

void symbol_engine_walk(HANDLE thread, const CONTEXT* context) {
    SYMBOL_ENGINE& e = engine();
    if (!e.set_up) {
        out().put(NOT_INITIALIZED);
        return;
    }
    EnterCriticalSection(&e.section);
    write_registers(*context);
    out().print("- Callstack -\n");
    out().print("ChildEBP RetAddr  Args to Child\n");
    out().flush();

    // The walker updates the context as it unwinds; the caller's stays as it was.
    alignas(16) CONTEXT walk_context = *context;
    STACKFRAME64 frame{};
    frame.AddrPC.Offset = walk_context.Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = walk_context.Rbp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = walk_context.Rsp;
    frame.AddrStack.Mode = AddrModeFlat;

    // Only the frames printed are looked up; the walk itself goes on to the thread's first
    // frame, so the report shows where the thread began.
    std::memset(e.pages.valid, 0, sizeof e.pages.valid);
    CALLSTACK_CAP<STACKFRAME64> cap;
    bool stopped = false;
    SetLastError(0);
    while (e.StackWalk64(IMAGE_FILE_MACHINE_AMD64, e.process, thread, &frame, &walk_context,
                         read_memory, e.SymFunctionTableAccess64, e.SymGetModuleBase64,
                         nullptr)) {
        if (cap.take(frame)) write_frame(e, frame, cap.walked() == 1);
        std::memset(frame.Params, 0, sizeof frame.Params);
        if (frame.AddrReturn.Offset == 0 || !cap.walk_on()) {
            stopped = frame.AddrReturn.Offset != 0;
            SetLastError(0);
            break;
        }
    }
    DWORD error = GetLastError();
    char gap[160];
    out().put(cap.gap_line(stopped, gap, sizeof gap));
    cap.for_each_kept([&](const STACKFRAME64& kept) { write_frame(e, kept, false); });
    if (error == ERROR_INVALID_ADDRESS)
        out().print("\nStackWalk(): ERROR_INVALID_ADDRESS (%lu) - Possible stack corruption.\n", error);
    else if (error == ERROR_NOACCESS)
        out().print("\nStackWalk(): ERROR_NOACCESS (%lu) - Possible stack corruption.\n", error);
    else if (error != 0)
        out().print("\nStackWalk(): GetLastError = %lu\n", error);
    out().flush();
    LeaveCriticalSection(&e.section);
}
