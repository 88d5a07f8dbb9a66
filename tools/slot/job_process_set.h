// Which processes of a snapshot belong to one trial's job: the wrappers it started and their
// descendants, known by id and creation time. Portable: the Win32 half of the interrupt tester
// takes the snapshots and acts on what this decides.
//
// Process ids are reused, under Wine within seconds. A killed wrapper's children keep naming it
// as their parent, so a child counts by its parent's id even once the parent has gone; but
// once the id has passed to another process, children of that one must never be taken for the
// job's: the tester ends what it takes for the job's leftovers.
#pragma once

#include <cstdint>
#include <map>

#include "support/proc_tree.h"

class JOB_PROCESS_SET {
public:
    void add(int32_t pid, uint64_t created) { known_[pid] = {created, 0}; }
    // Whether the process with this id and creation time is one of the job's.
    bool holds(int32_t pid, uint64_t created) const;
    // Learns from a snapshot taken at `now` (creation times' units): which known processes have
    // gone, and every descendant of the known ones.
    void learn(const process_table& table, uint64_t now);

private:
    struct KNOWN {
        uint64_t created = 0;
        // When the process was first seen gone, at the latest (0: not yet): no process created
        // from then on is its child.
        uint64_t gone = 0;
    };
    std::map<int32_t, KNOWN> known_;
};
