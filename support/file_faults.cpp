#include "support/file_faults.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct FAULT_STATE {
    std::mutex lock;
    FILE_FAULT_PLAN plan;
    std::string path_part;
    int counted = 0;
    bool failed = false;  // the nth call has failed
    int failures = 0;     // calls failed since then, the nth included
    FILE_CALL failed_kind = FILE_CALL::create;
};

// Checked without the lock, so a wrapper without a plan pays one load per call.
std::atomic<bool> planned{false};

FAULT_STATE& state() {
    static FAULT_STATE s;
    return s;
}

}  // namespace

void plan_file_faults(const FILE_FAULT_PLAN& plan) {
    FAULT_STATE& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.plan = plan;
    s.path_part = plan.path_part ? plan.path_part : "";
    s.counted = 0;
    s.failed = false;
    s.failures = 0;
    planned = true;
}

void clear_file_faults() {
    FAULT_STATE& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    planned = false;
    s.plan = FILE_FAULT_PLAN();
    s.counted = 0;
    s.failed = false;
}

int file_calls_counted() {
    FAULT_STATE& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.counted;
}

int file_fault(FILE_CALL call, const char* path) {
    if (!planned) return 0;
    FAULT_STATE& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.path_part.empty() && (!path || !strstr(path, s.path_part.c_str()))) return 0;
    ++s.counted;
    if (s.failed && s.plan.persists && call == s.failed_kind) {
        if (s.plan.count != 0 && s.failures >= s.plan.count) return 0;
        ++s.failures;
        return s.plan.code;
    }
    if (s.plan.nth == 0 || s.counted != s.plan.nth) return 0;
    s.failed = true;
    s.failed_kind = call;
    s.failures = 1;
    return s.plan.code;
}
