// Win32 code only.
#include "support/job_object.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double NT_TIME_UNIT = 1e-7;

// mingw-w64 declares the job-list attribute only for newer target versions; its value is fixed
// by the system (attribute number 13, an input attribute).
constexpr DWORD_PTR JOB_LIST_ATTRIBUTE = 0x0002000D;

// The ids a member list is first read into; it grows when the job holds more.
constexpr DWORD FIRST_ID_CAPACITY = 64;
constexpr DWORD LARGEST_ID_CAPACITY = 1 << 16;

}  // namespace

bool job_assignment_refused_for_test(HANDLE process) {
    static const char* const refusal = [] {
        const char* value = getenv("VORNA_TEST_REFUSE_JOB_ASSIGNMENT");
        return value && *value ? value : nullptr;
    }();
    if (!refusal) return false;
    return strcmp(refusal, "nesting") != 0 || in_some_job(process);
}

bool in_some_job(HANDLE process) {
    BOOL in_job = FALSE;
    return IsProcessInJob(process, nullptr, &in_job) && in_job;
}

namespace {

// Wine starts the hosts as Windows 8 does, whatever version it reports.
bool hosts_start_inside_jobs() {
    static const bool inside = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (!ntdll || GetProcAddress(ntdll, "wine_get_version")) return true;
        // The system's own figures: GetVersionEx answers what the program's manifest claims.
        using GET_VERSION = LONG(WINAPI*)(OSVERSIONINFOW*);
        const auto get_version =
            reinterpret_cast<GET_VERSION>(GetProcAddress(ntdll, "RtlGetVersion"));
        OSVERSIONINFOW version = {};
        version.dwOSVersionInfoSize = sizeof version;
        if (!get_version || get_version(&version) != 0) return true;
        return version.dwMajorVersion > 6 ||
               (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2);
    }();
    return inside;
}

// Reads `size` bytes at `offset` of the file.
bool read_at(HANDLE file, LONG offset, void* data, DWORD size) {
    DWORD got = 0;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, data, size, &got, nullptr) && got == size;
}

// The subsystem its image's header names: the system gives a console only to console programs.
bool console_program(HANDLE process) {
    char path[MAX_PATH * 4];
    DWORD size = sizeof path;
    if (!QueryFullProcessImageNameA(process, 0, path, &size)) return false;
    WIN_HANDLE file(CreateFileA(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    IMAGE_DOS_HEADER dos = {};
    if (!file || !read_at(file.get(), 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) {
        return false;
    }
    // The subsystem is at the same place in 32- and 64-bit optional headers.
    constexpr LONG SUBSYSTEM_AT =
        offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem);
    DWORD signature = 0;
    WORD subsystem = 0;
    return read_at(file.get(), dos.e_lfanew, &signature, sizeof signature) &&
           signature == IMAGE_NT_SIGNATURE &&
           read_at(file.get(), dos.e_lfanew + SUBSYSTEM_AT, &subsystem, sizeof subsystem) &&
           subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

}  // namespace

bool console_host_joins_job(HANDLE process) {
    return hosts_start_inside_jobs() && console_program(process);
}

int JOB_OBJECT::create() {
    job_.reset();
    WIN_HANDLE job(CreateJobObjectA(nullptr, nullptr));
    if (!job) return static_cast<int>(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Closing our handle, which the system does when our process ends in any way, ends the
    // members: nothing a job starts can outlive the wrapper.
    // A member that crashes or lacks a DLL ends with its status instead of showing the system's
    // dialog on a desktop where nobody can click it, which would hold the task for ever.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        return static_cast<int>(GetLastError());
    }
    job_ = std::move(job);
    return 0;
}

int JOB_OBJECT::assign(HANDLE process) {
    if (!valid()) return ERROR_INVALID_HANDLE;
    if (job_assignment_refused_for_test(process)) return ERROR_ACCESS_DENIED;
    if (!AssignProcessToJobObject(job_.get(), process)) return static_cast<int>(GetLastError());
    return 0;
}

bool JOB_OBJECT::holds(HANDLE process) const {
    BOOL in_job = FALSE;
    return valid() && IsProcessInJob(process, job_.get(), &in_job) && in_job;
}

void JOB_OBJECT::terminate() {
    if (valid()) TerminateJobObject(job_.get(), 0);
}

std::vector<int32_t> JOB_OBJECT::member_pids() const {
    std::vector<int32_t> pids;
    if (!valid()) return pids;
    for (DWORD capacity = FIRST_ID_CAPACITY; capacity <= LARGEST_ID_CAPACITY; capacity *= 4) {
        // The record is a header of two counts followed by the ids, all pointer-sized aligned.
        std::vector<ULONG_PTR> buffer(2 + capacity);
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(ULONG_PTR));
        if (!QueryInformationJobObject(job_.get(), JobObjectBasicProcessIdList, list, bytes,
                                       nullptr) &&
            GetLastError() != ERROR_MORE_DATA) {
            return pids;
        }
        if (list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses) continue;
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
            pids.push_back(static_cast<int32_t>(list->ProcessIdList[i]));
        }
        return pids;
    }
    return pids;
}

double JOB_OBJECT::cpu_seconds() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
    if (!valid() || !QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation,
                                               &info, sizeof info, nullptr)) {
        return -1;
    }
    return static_cast<double>(info.TotalUserTime.QuadPart + info.TotalKernelTime.QuadPart) *
           NT_TIME_UNIT;
}

JOB_ACCOUNTING JOB_OBJECT::accounting() const {
    JOB_ACCOUNTING a;
    if (!valid()) return a;
    // The I/O class holds the basic one; where it is refused (Wine), the basic one alone.
    JOBOBJECT_BASIC_AND_IO_ACCOUNTING_INFORMATION both = {};
    if (QueryInformationJobObject(job_.get(), JobObjectBasicAndIoAccountingInformation, &both,
                                  sizeof both, nullptr)) {
        a.read_bytes = static_cast<double>(both.IoInfo.ReadTransferCount);
        a.written_bytes = static_cast<double>(both.IoInfo.WriteTransferCount);
    } else if (!QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation,
                                          &both.BasicInfo, sizeof both.BasicInfo, nullptr)) {
        return a;
    }
    const JOBOBJECT_BASIC_ACCOUNTING_INFORMATION& basic = both.BasicInfo;
    a.cpu_seconds =
        static_cast<double>(basic.TotalUserTime.QuadPart + basic.TotalKernelTime.QuadPart) *
        NT_TIME_UNIT;
    a.processes = static_cast<double>(basic.TotalProcesses);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (QueryInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits, nullptr)) {
        a.peak_memory = static_cast<double>(limits.PeakJobMemoryUsed);
    }
    return a;
}

namespace {

// An attribute list for CreateProcess, released whatever happens.
class ATTRIBUTE_LIST {
public:
    explicit ATTRIBUTE_LIST(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        if (size == 0) return;
        storage_.resize(size);
        if (InitializeProcThreadAttributeList(get(), count, 0, &size)) ready_ = true;
    }
    ~ATTRIBUTE_LIST() {
        if (ready_) DeleteProcThreadAttributeList(get());
    }
    ATTRIBUTE_LIST(const ATTRIBUTE_LIST&) = delete;
    ATTRIBUTE_LIST& operator=(const ATTRIBUTE_LIST&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }
    // The value must outlive the list: the system keeps only its address.
    bool add(DWORD_PTR attribute, void* value, SIZE_T size) {
        return ready_ && UpdateProcThreadAttribute(get(), 0, attribute, value, size, nullptr,
                                                   nullptr);
    }

private:
    std::vector<char> storage_;
    bool ready_ = false;
};

BOOL create_with_attributes(char* command, std::vector<HANDLE>& inherit,
                            HANDLE* job_handle, DWORD creation_flags, void* environment,
                            const char* directory, const STARTUPINFOA& startup,
                            PROCESS_INFORMATION& info, bool& listed) {
    // One list sized for both attributes.
    ATTRIBUTE_LIST attributes(2);
    bool has_handles = !inherit.empty() &&
                       attributes.add(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                      inherit.size() * sizeof(HANDLE));
    // Refused before Windows 10: the caller tries again without it.
    if (job_handle && !attributes.add(JOB_LIST_ATTRIBUTE, job_handle, sizeof *job_handle)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!has_handles && !job_handle) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    STARTUPINFOEXA extended = {};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = attributes.get();
    BOOL ok = CreateProcessA(nullptr, command, nullptr, nullptr, !inherit.empty(),
                             creation_flags | EXTENDED_STARTUPINFO_PRESENT, environment, directory,
                             &extended.StartupInfo, &info);
    // With no handle to hand over, nothing is inherited at all.
    if (ok) listed = has_handles || inherit.empty();
    return ok;
}

}  // namespace

BOOL create_process_in_job(const JOB_OBJECT& job, char* command,
                           const std::vector<HANDLE>& inherit, DWORD creation_flags,
                           void* environment, const char* directory, STARTUPINFOA& startup,
                           PROCESS_INFORMATION& info, PROCESS_START& how) {
    // Suspended in any case: a process that has not run yet cannot have started anything, so
    // assigning it afterwards still catches its whole tree.
    creation_flags |= CREATE_SUSPENDED;
    how = PROCESS_START();
    // The handle list takes each handle once.
    std::vector<HANDLE> handles;
    for (HANDLE h : inherit) {
        if (h && h != INVALID_HANDLE_VALUE &&
            std::find(handles.begin(), handles.end(), h) == handles.end()) {
            handles.push_back(h);
        }
    }
    HANDLE job_handle = job.get();
    const bool nest = job.valid() && !job_assignment_refused_for_test(GetCurrentProcess());
    if (nest && create_with_attributes(command, handles, &job_handle, creation_flags,
                                       environment, directory, startup, info,
                                       how.handles_listed)) {
        // A system that accepts the attribute but ignores it is caught here.
        how.in_job = job.holds(info.hProcess);
        return TRUE;
    }
    if (create_with_attributes(command, handles, nullptr, creation_flags, environment,
                               directory, startup, info, how.handles_listed)) {
        return TRUE;
    }
    // No attribute list at all: every inheritable handle goes, as before Windows Vista.
    how.handles_listed = handles.empty();
    return CreateProcessA(nullptr, command, nullptr, nullptr, !handles.empty(), creation_flags,
                          environment, directory, &startup, &info);
}
