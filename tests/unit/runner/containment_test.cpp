// The record of started processes (what a restarted wrapper ends) and the rule that combines a
// task's CPU-time readings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runner/containment.h"

namespace {

TEST(ProcessRecord, RoundTripsIdsAndFullCreationTimes) {
    // Creation times are 100 ns counts since 1601: beyond 32 and beyond 53 bits.
    const std::vector<PROCESS_STAMP> stamps = {
        {4, 133497216000000000ull},
        {2147483647, 18446744073709551615ull},
        {1234, 1}};
    const std::string text = format_process_record(stamps);
    EXPECT_EQ(text, "4 133497216000000000\n2147483647 18446744073709551615\n1234 1\n");
    EXPECT_EQ(parse_process_record(text), stamps);
}

TEST(ProcessRecord, SkipsLinesThatNameNoProcess) {
    struct CASE {
        const char* line;
        bool kept;
    } cases[] = {
        {"10 500", true},
        {"10 500\r", true},  // a record edited on Windows
        {"", false},
        {"10", false},
        {"x 500", false},
        {"0 500", false},  // no process has id 0 of ours
        {"10 0", false},   // an unknown creation time matches any process
        {"-10 500", false},
        {"10 -500", false},  // %llu would wrap it into a huge time
        {"10 500 7", false},
        {"2147483648 500", false},  // beyond a process id
    };
    for (const CASE& c : cases) {
        const std::vector<PROCESS_STAMP> got = parse_process_record(std::string(c.line) + "\n");
        EXPECT_EQ(got.size(), c.kept ? 1u : 0u) << '"' << c.line << '"';
    }
    // A bad line does not hide the good ones around it.
    EXPECT_EQ(parse_process_record("3 30\nbad\n5 50"),
              (std::vector<PROCESS_STAMP>{{3, 30}, {5, 50}}));
}

TEST(CpuTime, TakesTheLargestReadingAndNeverFalls) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct CASE {
        const char* what;
        double previous;
        CPU_READINGS readings;
        double expected;
    } cases[] = {
        // Windows: the job counts the children that ended between two samples.
        {"job accounting above the tree", 2, {9, 4, 1}, 9},
        // The task has ended, so the walk no longer finds it; its handle still reads its time.
        {"only the task's own process reads", 0, {0, 0, 3.5}, 3.5},
        {"tree above the job", 0, {1, 6, 2}, 6},
        {"a child ended: the tree falls", 7, {0, 2, 1}, 7},
        {"nothing could be read", 5, {-1, -1, -1}, 5},
        {"a NaN reading is dropped", 1, {nan, 2, nan}, 2},
        {"first reading", 0, {-1, 0.25, -1}, 0.25},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(combined_cpu_time(c.previous, c.readings), c.expected) << c.what;
    }
}

TEST(CpuTime, TheWalkIsTakenUntilTheJobsAccountingIsSeenCounting) {
    struct CASE {
        const char* what;
        bool seen_counting;
        std::vector<double> accounting;  // one job-accounting reading a measurement
        std::vector<bool> walks;
    } cases[] = {
        // Windows: a task's first measurement may come before it has used a tick of CPU.
        {"accounting that counts", false, {0, 0.5, 0, 3}, {true, false, false, false}},
        {"Wine: the accounting reads 0 for good", false, {0, 0, 0}, {true, true, true}},
        {"no job holds the task", false, {-1, -1}, {true, true}},
        // Seen once, it holds for every later task, but not for one that has no job.
        {"a later task", true, {0, -1, 0}, {false, true, false}},
        {"a NaN reading proves nothing", false, {std::nan(""), 0}, {true, true}},
    };
    for (const CASE& c : cases) {
        ACCOUNTING_TRUST trust(c.seen_counting);
        std::vector<bool> walks;
        for (double reading : c.accounting) walks.push_back(trust.walk_needed(reading));
        EXPECT_EQ(walks, c.walks) << c.what;
    }
}

}  // namespace
