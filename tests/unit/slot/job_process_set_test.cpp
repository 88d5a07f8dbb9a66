// Which processes the interrupt tester takes for a trial's job, and so ends when they outlive a
// run: never a process that merely inherited an id the job once used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/slot/job_process_set.h"

namespace {

struct PROC {
    int32_t pid, parent;
    uint64_t created;
};

process_table snapshot(const std::vector<PROC>& procs) {
    process_table table;
    for (const PROC& p : procs) {
        process_entry& e = table[p.pid];
        e.pid = p.pid;
        e.parent_pid = p.parent;
        e.create_time = p.created;
    }
    return table;
}

// The ids of a snapshot's processes that the set holds, after learning from it.
std::string held(JOB_PROCESS_SET& set, const std::vector<PROC>& procs, uint64_t now) {
    const process_table table = snapshot(procs);
    set.learn(table, now);
    std::string ids;
    for (const auto& [pid, e] : table) {
        if (set.holds(pid, e.create_time)) ids += std::to_string(pid) + " ";
    }
    return ids;
}

TEST(JobProcessSet, DescendantsCountAlsoOnceTheirParentHasGone) {
    JOB_PROCESS_SET set;
    set.add(100, 10);  // the wrapper
    EXPECT_EQ(held(set, {{100, 1, 10}, {104, 100, 12}, {108, 104, 13}, {200, 1, 11}}, 20),
              "100 104 108 ");
    // The wrapper is killed; its task and the task's child run on, naming it as their parent.
    EXPECT_EQ(held(set, {{104, 100, 12}, {108, 104, 13}, {200, 1, 11}}, 30), "104 108 ");
    // A child the orphaned task starts later is the job's too.
    EXPECT_EQ(held(set, {{104, 100, 12}, {108, 104, 13}, {112, 104, 31}}, 40), "104 108 112 ");
}

TEST(JobProcessSet, AReusedIdAdoptsNothing) {
    struct CASE {
        const char* what;
        std::vector<PROC> first, later;  // snapshots at 20 and 40
        std::string held_later;
    } cases[] = {
        // Another test's wrapper got the killed wrapper's id, and started its own task.
        {"the id's new holder lives", {{100, 1, 10}}, {{100, 1, 25}, {104, 100, 26}}, ""},
        {"its child is no older than it", {{100, 1, 10}}, {{100, 1, 25}, {104, 100, 25}}, ""},
        // The wrapper was seen gone at 20: whatever names it later came after its end, also
        // when the id's new holder has ended since.
        {"seen gone, then reused", {{50, 1, 5}}, {{100, 1, 25}, {104, 100, 26}}, ""},
        {"seen gone, reused, ended", {{50, 1, 5}}, {{104, 100, 26}}, ""},
        // The old wrapper's own child, started before the id passed on, is still the job's.
        {"a child from before the reuse", {{100, 1, 10}, {104, 100, 12}}, {{100, 1, 25}, {104, 100, 12}, {108, 100, 26}}, "104 "},
    };
    for (const CASE& c : cases) {
        JOB_PROCESS_SET set;
        set.add(100, 10);
        held(set, c.first, 20);
        EXPECT_EQ(held(set, c.later, 40), c.held_later) << c.what;
    }
}

TEST(JobProcessSet, ARestartedWrapperInAnOldIdIsTheJobsAgain) {
    JOB_PROCESS_SET set;
    set.add(100, 10);
    held(set, {{100, 1, 10}}, 20);
    set.add(100, 25);  // the tester restarts the job and the new wrapper gets the same id
    EXPECT_EQ(held(set, {{100, 1, 25}, {104, 100, 26}}, 40), "100 104 ");
}

}  // namespace
