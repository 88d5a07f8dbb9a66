// Win32 only: the record of the processes this wrapper started, and ending what an earlier
// wrapper in the slot left running.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "runner/containment.h"
#include "runner/job.h"
#include "runner/wrapper.h"
#include "support/filesys.h"
#include "support/job_object.h"
#include "support/proc_time.h"
#include "support/proc_tree.h"
#include "support/win_handle.h"

namespace {

// How long the clean-up waits for an ended process to be gone, so that the task launched
// next does not meet its predecessor's open files.
constexpr DWORD END_WAIT_MS = 5000;

struct PROCESS_RECORD {
    std::vector<PROCESS_STAMP> stamps;
};

PROCESS_RECORD& record() {
    static PROCESS_RECORD r;
    return r;
}

// Written aside, forced to disk and moved over the old record, as the checkpoint is: a wrapper
// killed at any moment leaves a whole record, the old one or the new one. A record that cannot
// be written for now ends the run before anything it should name can run unrecorded.
void write_record() {
    FILE_FAILURE failure;
    if (write_state_file(PROCESS_RECORD_FILE, PROCESS_RECORD_TEMP,
                         format_process_record(record().stamps), failure) == 0) {
        return;
    }
    temporary_exit_on(failure);
    runner_log("can't write %s\n", PROCESS_RECORD_FILE);
}

bool add_stamp(HANDLE process) {
    PROCESS_STAMP s{static_cast<int32_t>(GetProcessId(process)), process_creation_time(process)};
    if (!s.pid || !s.create_time) return false;
    std::vector<PROCESS_STAMP>& stamps = record().stamps;
    if (std::find(stamps.begin(), stamps.end(), s) != stamps.end()) return false;
    stamps.push_back(s);
    return true;
}

// The process of a stamp if it still runs; null when it has ended or its id now names another.
WIN_HANDLE open_stamped(const PROCESS_STAMP& s) {
    WIN_HANDLE process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION |
                                       SYNCHRONIZE,
                                   FALSE, static_cast<DWORD>(s.pid)));
    if (!process || process_creation_time(process.get()) != s.create_time ||
        WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
        return WIN_HANDLE();
    }
    return process;
}

}  // namespace

void record_process(void* process_handle) {
    if (add_stamp(static_cast<HANDLE>(process_handle))) write_record();
}

void record_job_members(const JOB_OBJECT& job) {
    bool grew = false;
    for (int32_t pid : job.member_pids()) {
        WIN_HANDLE process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       static_cast<DWORD>(pid)));
        if (process && add_stamp(process.get())) grew = true;
    }
    if (grew) write_record();
}

void record_descendants(int32_t root) {
    process_table table;
    build_process_table(table);
    std::vector<int32_t> pids;
    collect_descendants(table, root, pids);
    bool grew = false;
    for (int32_t pid : pids) {
        WIN_HANDLE process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       static_cast<DWORD>(pid)));
        // The id may name another process by now; the record must never name a stranger.
        if (process && process_creation_time(process.get()) == table[pid].create_time &&
            add_stamp(process.get())) {
            grew = true;
        }
    }
    if (grew) write_record();
}

int end_recorded_processes() {
    // What this process recorded before belongs to an earlier run in it (tests run many).
    record().stamps.clear();
    std::ifstream in(PROCESS_RECORD_FILE, std::ios::binary);
    if (!in) return 0;
    std::stringstream text;
    text << in.rdbuf();
    in.close();

    // One snapshot before anything ends: once a recorded process is gone, its children are
    // orphans that no walk could find.
    process_table table;
    build_process_table(table);
    std::vector<WIN_HANDLE> ending;
    std::vector<int32_t> stamped, descendants;
    for (const PROCESS_STAMP& s : parse_process_record(text.str())) {
        WIN_HANDLE process = open_stamped(s);
        if (!process) continue;
        std::vector<int32_t> below;
        collect_descendants(table, s.pid, below);
        descendants.insert(descendants.end(), below.begin(), below.end());
        stamped.push_back(s.pid);
        ending.push_back(std::move(process));
    }
    // A recorded job member is also found below the task that started it: ended and counted once.
    std::sort(stamped.begin(), stamped.end());
    std::sort(descendants.begin(), descendants.end());
    descendants.erase(std::unique(descendants.begin(), descendants.end()), descendants.end());
    const int32_t own = static_cast<int32_t>(GetCurrentProcessId());
    descendants.erase(std::remove_if(descendants.begin(), descendants.end(),
                                     [&](int32_t pid) {
                                         return pid == own || std::binary_search(stamped.begin(),
                                                                                 stamped.end(), pid);
                                     }),
                      descendants.end());
    for (const WIN_HANDLE& p : ending) TerminateProcess(p.get(), 0);
    kill_processes(descendants);
    for (const WIN_HANDLE& p : ending) WaitForSingleObject(p.get(), END_WAIT_MS);

    const int ended = static_cast<int>(ending.size() + descendants.size());
    if (ended > 0) {
        runner_log("wrapper: ended processes left running by an earlier wrapper: %d\n", ended);
    }
    write_record();
    return ended;
}
