// The wrapper's command line, its checkpoint reader, progress arithmetic and the task files it
// watches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runner/task.h"
#include "runner/wrapper.h"
#include "support/errors.h"
#include "tests/common/slot_fixture.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a folder of its own.
class InTempDir : public SLOT_FIXTURE {
protected:
    void SetUp() override {
        SLOT_FIXTURE::SetUp();
        enter();
    }
};

std::vector<std::string> split(const char* line) {
    std::vector<char> text(line, line + strlen(line) + 1);
    std::vector<char*> words;
    int n = parse_command_line(text.data(), words);
    EXPECT_EQ(words.size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ(words.back(), nullptr);
    return std::vector<std::string>(words.begin(), words.begin() + n);
}

TEST(CommandLine, Splitting) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split("prog 'a b' \"c d\"e f"), (V{"prog", "a b", "c d", "e", "f"}));
    EXPECT_EQ(split("a \"\" b"), (V{"a", "", "b"}));
    EXPECT_EQ(split("  lead\tand trail \n"), (V{"lead", "and", "trail"}));
    EXPECT_EQ(split("x 'open to the end"), (V{"x", "open to the end"}));
    EXPECT_EQ(split("it's a\"b"), (V{"it's", "a\"b"}));
    EXPECT_EQ(split(""), V{});
}

TEST(CommandLine, AnyNumberOfWordsIsSplitWhole) {
    std::string line = "prog";
    for (int i = 0; i < 500; ++i) line += " w" + std::to_string(i);
    std::vector<std::string> words = split(line.c_str());
    ASSERT_EQ(words.size(), 501u);
    EXPECT_EQ(words.back(), "w499");
}

TEST(CommandLine, Nthreads) {
    struct {
        std::vector<const char*> args;
        int nthreads;
    } cases[] = {
        {{"w", "--nthreads", "4"}, 4},
        {{"w", "--nthreads", "4", "--nthreads", "2"}, 2},
        {{"w", "--nthreads=4"}, 1},
        {{"w", "--nthreads"}, 1},
        {{"w", "x", "--nthreads", "abc"}, 0},
        {{"w", "--nthreads", "--nthreads", "3"}, 0},
        {{"w", "--nthreads", "8x"}, 8},
        {{"w"}, 1},
    };
    for (auto& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(nthreads_from_args(static_cast<int>(argv.size()), argv.data()), c.nthreads)
            << argv.size();
    }
}

TEST(Progress, WeightedFraction) {
    EXPECT_DOUBLE_EQ(job_fraction_done(1, 0.5, 3, 4), 0.625);
    EXPECT_DOUBLE_EQ(job_fraction_done(0, 1, 1, 4), 0.25);
    // Weights that sum to 0 claim no progress instead of dividing by zero.
    EXPECT_EQ(job_fraction_done(0, 0.5, 0, 0), 0.0);
    EXPECT_EQ(job_fraction_done(0, 1, 0, 0), 0.0);
}

TEST(Launch, EnvironmentBlockAndSlashes) {
    TASK t;
    EXPECT_EQ(build_environment(t), "");
    t.environment = {"PATH=C:\\x", "A=1"};
    EXPECT_EQ(build_environment(t), std::string("PATH=C:\\x\0A=1\0\0", 15));
    char path[] = "C:/p/bin/x.exe";
    slash_to_backslash(path);
    EXPECT_STREQ(path, "C:\\p\\bin\\x.exe");
}

TEST(Launch, CommandLineOfATask) {
    struct {
        const char* path;
        const char* command_line;
        const char* command;
    } cases[] = {
        {"C:\\p\\x.exe", "-v 1", "\"C:\\p\\x.exe\" -v 1"},
        // The space after the closing quote is there also without arguments.
        {"x.exe", "", "\"x.exe\" "},
        {"C:\\a b\\run.bat", "x \"a b\"",
         "\"C:\\W\\cmd.exe\" /s /c \"\"C:\\a b\\run.bat\" x \"a b\"\""},
        {"run.cmd", "", "\"C:\\W\\cmd.exe\" /s /c \"\"run.cmd\" \""},
        // Windows takes an extension in any case.
        {"RUN.BAT", "a", "\"C:\\W\\cmd.exe\" /s /c \"\"RUN.BAT\" a\""},
        {"Job.Cmd", "", "\"C:\\W\\cmd.exe\" /s /c \"\"Job.Cmd\" \""},
        {"bat", "", "\"bat\" "},
        {"run.bat.exe", "", "\"run.bat.exe\" "},
    };
    for (auto& c : cases) {
        EXPECT_EQ(task_command(c.path, c.command_line, "C:\\W\\cmd.exe"), c.command) << c.path;
    }
}

// The run seconds a time limit is judged by, as the driver's polls count them: each step reads
// the clock (seconds) with the task suspended or not.
TEST(RunTime, IntervalsCountWhereTheyRanAndAStallAsOneDutyPeriod) {
    struct STEP {
        double clock;
        bool suspended;
    };
    struct {
        const char* name;
        std::vector<STEP> steps;
        double run_seconds, suspended_seconds;
    } cases[] = {
        {"running", {{100, false}, {100.5, false}, {101.5, false}, {102.25, false}}, 2.25, 0},
        // Polled before each change, so an interval is wholly one or the other.
        {"suspended",
         {{100, false}, {101, false}, {101, true}, {102, true}, {102, false}, {103, false}},
         2,
         1},
        // A wake a little late, or held by a checkpoint write that waits out a held file: the
        // task ran all the while.
        {"late wakes", {{100, false}, {101.02, false}, {102.05, false}}, 2.05, 0},
        {"a duty held for 4 s", {{100, false}, {101, false}, {105, false}}, 5, 0},
        // Nothing of ours ran in a gap longer than anything of ours holds the driver: a stall
        // of the machine's own, or a sleep of a clock that did not stop for it.
        {"a gap of 10 hours",
         {{100, false}, {101, false}, {101 + 36000, false}, {102 + 36000, false}},
         3,
         0},
        {"a gap of 10 hours while suspended",
         {{100, true}, {101, true}, {101 + 36000, true}},
         0,
         2},
        {"the clock standing still", {{100, false}, {100, false}, {100, false}}, 0, 0},
        {"the clock going back", {{100, false}, {99, false}, {99.5, false}}, 0.5, 0},
    };
    for (auto& c : cases) {
        TASK t;
        for (const STEP& s : c.steps) {
            t.is_suspended = s.suspended;
            count_run_time(t, s.clock);
        }
        EXPECT_NEAR(t.run_seconds, c.run_seconds, 1e-9) << c.name;
        EXPECT_NEAR(t.suspended_seconds, c.suspended_seconds, 1e-9) << c.name;
    }
}

using Checkpoint = InTempDir;

TEST_F(Checkpoint, Reading) {
    struct {
        const char* content;  // null: no file
        int rc, n;
        double cpu;
    } cases[] = {
        {nullptr, ERR_FOPEN, 0, 0},
        {"2 35.500000\n", 0, 2, 35.5},
        {"1\t\n 12.5", 0, 1, 12.5},
        {"", 0, 0, 0},
        {"garbage", 0, 0, 0},
        {"3", 0, 0, 0},
        // Values no run can have leave the checkpoint unreadable as a whole.
        {"1 1e400", 0, 0, 0},
        {"1 nan", 0, 0, 0},
        {"-5 -3.000000", 0, 0, 0},
        {"-1 2.0", 0, 0, 0},
        {"2 -0.5", 0, 0, 0},
        {"0 0.000000", 0, 0, 0},
    };
    for (auto& c : cases) {
        fs::remove(WRAPPER_CHECKPOINT_FILE);
        if (c.content) write(WRAPPER_CHECKPOINT_FILE, c.content);
        int n = -1;
        double cpu = -1;
        EXPECT_EQ(read_checkpoint(n, cpu), c.rc) << (c.content ? c.content : "(none)");
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(cpu, c.cpu);
    }
}

using FractionDone = InTempDir;

TEST_F(FractionDone, LastNumberOfTheTail) {
    struct {
        const char* content;  // null: no file
        double value;
    } cases[] = {
        {nullptr, 0},
        {"0.25\n0.5\n", 0.5},
        {"1.7\n", 1},
        {"-0.2\n", 0},
        {"0.3\nword\n", 0.3},
        {"  0.4", 0.4},
        {"", 0},
        // Not numbers as far as progress goes.
        {"0.6\nnan\n", 0.6},
        {"0.6\ninf\n", 0.6},
        {"0.6\n-inf\n", 0.6},
        // Only the last 32 bytes count: the line before them is never seen, and the first line
        // read there may be the tail of a longer one.
        {"0.9\n                                0.1", 0.1},
        {"0.9\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", 0},
        {"0.5\n0.123456789012345678901234567890123456789\n", 1},
    };
    for (auto& c : cases) {
        TASK t;
        t.fraction_done_filename = "fraction";
        fs::remove("fraction");
        if (c.content) write("fraction", c.content);
        EXPECT_DOUBLE_EQ(t.read_fraction_done(), c.value) << (c.content ? c.content : "(none)");
    }
    TASK none;
    EXPECT_EQ(none.read_fraction_done(), 0);
}

using CheckpointFile = InTempDir;

TEST_F(CheckpointFile, FirstSightOnlyRecordsThenEachNewSecondCounts) {
    TASK t;
    EXPECT_FALSE(t.checkpoint_changed());  // no file named
    t.checkpoint_filename = "ck";
    EXPECT_FALSE(t.checkpoint_changed());  // named but absent
    EXPECT_TRUE(t.checkpoint_unseen);

    write("ck", "left from an earlier run");
    // Whole seconds, so the sub-second steps below stay within one second.
    const auto base = std::chrono::floor<std::chrono::seconds>(fs::last_write_time("ck"));
    EXPECT_FALSE(t.checkpoint_changed());
    EXPECT_FALSE(t.checkpoint_unseen);
    EXPECT_FALSE(t.checkpoint_changed());

    fs::last_write_time("ck", base + std::chrono::seconds(5));
    EXPECT_TRUE(t.checkpoint_changed());
    EXPECT_FALSE(t.checkpoint_changed());

    // Two rewrites within the same second are one change.
    fs::last_write_time("ck", base + std::chrono::seconds(7));
    fs::last_write_time("ck", base + std::chrono::seconds(7) + std::chrono::milliseconds(300));
    EXPECT_TRUE(t.checkpoint_changed());
    EXPECT_FALSE(t.checkpoint_changed());

    // A vanished file changes nothing; its return with the same time is no change.
    fs::remove("ck");
    EXPECT_FALSE(t.checkpoint_changed());
    write("ck", "again");
    fs::last_write_time("ck", base + std::chrono::seconds(7));
    EXPECT_FALSE(t.checkpoint_changed());
}

}  // namespace
