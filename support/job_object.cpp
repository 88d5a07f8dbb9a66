// Win32 code only.
#include "support/job_object.h"

#include <cstdlib>

namespace {

constexpr double NT_TIME_UNIT = 1e-7;

// mingw-w64 declares the job-list attribute only for newer target versions; its value is fixed
// by the system (attribute number 13, an input attribute).
constexpr DWORD_PTR JOB_LIST_ATTRIBUTE = 0x0002000D;

// The ids a member list is first read into; it grows when the job holds more.
constexpr DWORD FIRST_ID_CAPACITY = 64;
constexpr DWORD LARGEST_ID_CAPACITY = 1 << 16;

}  // namespace

bool job_assignment_refused_for_test() {
    static const bool refused = [] {
        const char* value = getenv("VORNA_TEST_REFUSE_JOB_ASSIGNMENT");
        return value && *value;
    }();
    return refused;
}

int JOB_OBJECT::create() {
    job_.reset();
    WIN_HANDLE job(CreateJobObjectA(nullptr, nullptr));
    if (!job) return static_cast<int>(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Closing our handle, which the system does when our process ends in any way, ends the
    // members: nothing a job starts can outlive the wrapper.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        return static_cast<int>(GetLastError());
    }
    job_ = std::move(job);
    return 0;
}

int JOB_OBJECT::assign(HANDLE process) {
    if (!valid()) return ERROR_INVALID_HANDLE;
    if (job_assignment_refused_for_test()) return ERROR_ACCESS_DENIED;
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

BOOL create_process_in_job(const JOB_OBJECT& job, char* command, BOOL inherit_handles,
                           DWORD creation_flags, void* environment, const char* directory,
                           STARTUPINFOA& startup, PROCESS_INFORMATION& info, bool& in_job) {
    // Suspended in any case: a process that has not run yet cannot have started anything, so
    // assigning it afterwards still catches its whole tree.
    creation_flags |= CREATE_SUSPENDED;
    in_job = false;
    if (job.valid() && !job_assignment_refused_for_test()) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> storage(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        HANDLE job_handle = job.get();
        if (size && InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            // Refused before Windows 10: the plain creation below then serves.
            if (UpdateProcThreadAttribute(attributes, 0, JOB_LIST_ATTRIBUTE, &job_handle,
                                          sizeof job_handle, nullptr, nullptr)) {
                STARTUPINFOEXA extended = {};
                extended.StartupInfo = startup;
                extended.StartupInfo.cb = sizeof extended;
                extended.lpAttributeList = attributes;
                BOOL ok = CreateProcessA(nullptr, command, nullptr, nullptr, inherit_handles,
                                         creation_flags | EXTENDED_STARTUPINFO_PRESENT,
                                         environment, directory, &extended.StartupInfo, &info);
                if (ok) {
                    DeleteProcThreadAttributeList(attributes);
                    // A system that accepts the attribute but ignores it is caught here.
                    in_job = job.holds(info.hProcess);
                    return TRUE;
                }
            }
            DeleteProcThreadAttributeList(attributes);
        }
    }
    return CreateProcessA(nullptr, command, nullptr, nullptr, inherit_handles, creation_flags,
                          environment, directory, &startup, &info);
}
