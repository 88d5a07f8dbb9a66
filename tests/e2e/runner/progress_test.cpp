// Progress, CPU time and the wrapper's checkpoint, as the client sees them.
#include <cmath>
#include <regex>

#include "tests/common/wrapper_run.h"

namespace {

// True if some message in the list reported this fraction, whenever it was sent. Messages without
// a fraction are skipped, an empty list gives false, and the 1e-6 margin absorbs rounding.
bool any_fraction_near(const std::vector<STATUS_VALUES>& all, double value) {
    for (const STATUS_VALUES& s : all) {
        if (s.has_fraction_done && std::fabs(s.fraction_done - value) < 1e-6) return true;
    }
    return false;
}

using Progress = WrapperRun;

TEST_F(Progress, WeightsShareTheJob) {
    write_job(app_task("exit:0", "<weight>1</weight>") +
              app_task("fraction:fd:0.5 sleep:4",
                       "<weight>3</weight><fraction_done_filename>fd</fraction_done_filename>"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(slot().markers().finish_called);
    const auto all = statuses();
    ASSERT_FALSE(all.empty()) << log();
    // A share of the job that never falls, task 1 half done while it sleeps, (1 + 0.5 x 3) / 4,
    // and the whole at the end. Task 1 starts at once after task 0, so whether a report falls
    // on the 1/4 in between is chance.
    double before = 0;
    for (const STATUS_VALUES& s : all) {
        ASSERT_TRUE(s.has_fraction_done);
        EXPECT_TRUE(s.fraction_done >= before && s.fraction_done <= 1) << s.fraction_done;
        before = s.fraction_done;
    }
    EXPECT_TRUE(any_fraction_near(all, 0.625));
    EXPECT_NEAR(all.back().fraction_done, 1.0, 1e-6);
    EXPECT_EQ(read("wrapper_checkpoint.txt").rfind("2 ", 0), 0u);
}

// The task reports 0.5 of itself, but a share of a zero total has no meaning. The comparison with
// 0.0 also catches a NaN from dividing by that total, since NaN equals nothing.
TEST_F(Progress, WeightsThatSumToZeroReportNoProgress) {
    write_job(app_task("fraction:fd:0.5 sleep:3",
                       "<weight>0</weight><fraction_done_filename>fd</fraction_done_filename>"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    const auto all = statuses();
    // The loop leaves out the last message, so three are needed for it to check at least two.
    ASSERT_GE(all.size(), 3u);
    // The last message is the runtime's own at finishing; all before it are the wrapper's.
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        ASSERT_TRUE(all[i].has_fraction_done);
        EXPECT_EQ(all[i].fraction_done, 0.0) << i;
    }
}

TEST_F(Progress, RestartSkipsDoneTasksAndCarriesTheirCpuTime) {
    // One task completed, with 12.5 seconds of CPU time used so far.
    write("wrapper_checkpoint.txt", "1 12.5\n");
    write_job(app_task("write:task0_ran.txt:yes") + app_task("sleep:3"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_FALSE(exists("task0_ran.txt"));
    const auto all = statuses();
    ASSERT_FALSE(all.empty());
    const STATUS_VALUES& first = all.front();
    ASSERT_TRUE(first.has_current_cpu_time && first.has_checkpoint_cpu_time);
    EXPECT_GE(first.current_cpu_time, 12.5);
    // The running task only sleeps, so little may be added to the carried 12.5; counting it twice
    // would give 25 and fail here.
    EXPECT_LT(first.current_cpu_time, 14.5);
    EXPECT_DOUBLE_EQ(first.checkpoint_cpu_time, 12.5);
    EXPECT_TRUE(any_fraction_near(all, 0.5) || any_fraction_near(all, 1.0));
    // The final message, sent at finishing, still carries the job's CPU time.
    ASSERT_TRUE(all.back().has_current_cpu_time);
    EXPECT_GE(all.back().current_cpu_time, 12.5);
    int n = -1;
    double cpu = -1;
    ASSERT_TRUE(checkpoint(n, cpu)) << read("wrapper_checkpoint.txt");
    EXPECT_EQ(n, 2);
    EXPECT_GE(cpu, 12.5);
}

TEST_F(Progress, CpuTimeOfATaskStoppedAtItsTimeLimitIsCountedUpToItsEnd) {
    // The limit comes before the tenth pass, when the task's CPU time would be sampled again.
    write_job(app_task("burn:2 cpu:own.cpu sleep:600", "<time_limit>7</time_limit>"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    ASSERT_TRUE(exists("own.cpu")) << "the task did not get its CPU time in seven seconds";
    // The task's own measurement is a lower bound for the wrapper's: CPU time only grows between
    // this reading and the task's end.
    const double own = atof(read("own.cpu").c_str());
    int n = -1;
    double cpu = -1;
    ASSERT_TRUE(checkpoint(n, cpu)) << read("wrapper_checkpoint.txt");
    // Reaching the time limit completes the task, so it counts in the checkpoint and the job still
    // succeeds.
    EXPECT_EQ(n, 1);
    EXPECT_GE(cpu, own);
    const auto all = statuses();
    ASSERT_FALSE(all.empty());
    ASSERT_TRUE(all.back().has_current_cpu_time);
    EXPECT_GE(all.back().current_cpu_time, own);
}

TEST_F(Progress, CheckpointThatCannotBeWrittenLeavesTheJobGoing) {
    // A directory in the checkpoint's place: it can be neither created nor replaced.
    fs::create_directories(path("wrapper_checkpoint.txt"));
    write_job(app_task("exit:0") + app_task("exit:0"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(slot().markers().finish_called);
    EXPECT_NE(log().find("can't write wrapper_checkpoint.txt"), std::string::npos) << log();
    EXPECT_FALSE(exists("wrapper_checkpoint.txt.tmp"));
}

// The count may equal the number of tasks but not exceed it: 3 of 2 ends the job, while 2 of 2, in
// the next test, is accepted.
TEST_F(Progress, CheckpointNamingMoreTasksThanTheJobHasIsRefused) {
    write("wrapper_checkpoint.txt", "3 1.0\n");
    write_job(app_task("exit:0") + app_task("exit:0"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 1u);
    EXPECT_NE(log().find("Checkpoint file: ntasks_completed too large: 3 > 2"), std::string::npos)
        << log();
}

TEST_F(Progress, CheckpointNamingEveryTaskRunsNoneAndFinishes) {
    write("wrapper_checkpoint.txt", "2 7.5\n");
    write_job(app_task("write:t0.txt:ran") + app_task("write:t1.txt:ran"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(slot().markers().finish_called);
    EXPECT_FALSE(exists("t0.txt"));
    EXPECT_FALSE(exists("t1.txt"));
    EXPECT_EQ(log().find("wrapper: running"), std::string::npos) << log();
    // Byte for byte the same, so the file was not written again: the wrapper writes six decimals,
    // which would have turned 7.5 into 7.500000.
    EXPECT_EQ(read("wrapper_checkpoint.txt"), "2 7.5\n");
}

TEST_F(Progress, TaskCheckpointRewriteIsRecordedAndQuitLeavesIt) {
    // Left from an earlier run: only noted at first sight.
    write("ck", "old");
    write_job(app_task("sleep:3 write:seen.txt:1 sleep:2 checkpoint:ck sleep:600",
                       "<checkpoint_filename>ck</checkpoint_filename>"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("seen.txt"); }, 20)) << log();
    // This has to be checked within the two seconds the task sleeps between writing seen.txt and
    // rewriting ck.
    EXPECT_FALSE(exists("wrapper_checkpoint.txt")) << "first sight of ck is no checkpoint";
    ASSERT_TRUE(wait_for([&] { return exists("wrapper_checkpoint.txt"); }, 20)) << log();
    const std::string written = read("wrapper_checkpoint.txt");
    // The count is 0 because the first task is still running; only its CPU time is recorded.
    EXPECT_TRUE(std::regex_match(written, std::regex("0 [0-9]+\\.[0-9]{6}\r?\n"))) << written;
    EXPECT_FALSE(exists("wrapper_checkpoint.txt.tmp"));

    slot().send_control("<quit/>");
    // The task would sleep for 600 seconds, so ending within 30 shows that the quit message
    // stopped it.
    ASSERT_TRUE(finish(30));
    EXPECT_EQ(slot().exit_code(), 0u);
    EXPECT_FALSE(slot().markers().finish_called);
    // Quitting neither removes nor advances the checkpoint, so a restart would begin with this
    // same task.
    EXPECT_EQ(read("wrapper_checkpoint.txt"), written);
}

}  // namespace
