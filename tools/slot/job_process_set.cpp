// Portable: the interrupt tester's view of a trial's processes.
#include "tools/slot/job_process_set.h"

#include <algorithm>

bool JOB_PROCESS_SET::holds(int32_t pid, uint64_t created) const {
    auto k = known_.find(pid);
    return k != known_.end() && k->second.created == created;
}

void JOB_PROCESS_SET::learn(const process_table& table, uint64_t now) {
    for (auto& [pid, k] : known_) {
        auto e = table.find(pid);
        if (e != table.end() && e->second.create_time == k.created) continue;
        uint64_t gone = k.gone ? k.gone : now;
        // Another process holds the id now: ours had ended before that one was created.
        if (e != table.end()) gone = std::min(gone, e->second.create_time);
        k.gone = gone;
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, e] : table) {
            if (holds(pid, e.create_time)) continue;
            auto parent = known_.find(e.parent_pid);
            if (parent == known_.end()) continue;
            const KNOWN& p = parent->second;
            if (e.create_time < p.created || (p.gone && e.create_time >= p.gone)) continue;
            known_[pid] = {e.create_time, 0};
            grew = true;
        }
    }
}
