// The runtime's own suspension (act_directly) of workers that live inside the C library's heap
// and stream locks, as real computing threads do, and a client that writes a slot to its very
// end: the timer must keep taking requests, exits and aborts must come.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/runtime/runtime_app_run.h"

namespace {

using RuntimeSuspendStress = SLOT_FIXTURE;
using RuntimeChannels = SLOT_FIXTURE;

constexpr double START_LIMIT = 60;  // generous: Wine under a parallel test load

bool wait_started(SLOT_CLIENT& slot) {
    return slot.wait_until([&] { return slot.status_count() > 0; }, START_LIMIT);
}

size_t control_sent(const SLOT_CLIENT& slot) {
    size_t n = 0;
    for (const SLOT_MESSAGE& m : slot.messages()) n += m.channel == SLOT_CHANNEL::control_in;
    return n;
}

// Fifty suspensions and resumptions of workers that hammer the heap and the standard-error
// stream; the timer takes every one (the client sends the next only once the channel is free)
// and the quit at the end.
TEST_F(RuntimeSuspendStress, FiftyCyclesOverLockHoldingWorkersComplete) {
    struct CASE {
        const char* init;
        std::vector<std::string> workers;
    } cases[] = {
        {"multithreaded",
         {"hammer:malloc:2", "hammer:new:2", "hammer:fprintf:2", "thread-ticks:ticks.txt:600",
          "hammer-here:new:600"}},
        {"defaults", {"hammer:malloc:1", "hammer-here:fprintf:600"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.init);
        std::vector<std::string> words = {"--init", c.init};
        words.insert(words.end(), c.workers.begin(), c.workers.end());
        SLOT_CLIENT slot;
        ASSERT_EQ(slot.start(app_options(dir_ + "\\" + c.init, words)), SLOT_OK)
            << slot.error();
        ASSERT_TRUE(wait_started(slot));
        for (int cycle = 0; cycle < 50; ++cycle) {
            slot.send_control("<suspend/>");
            slot.run_for(0.15);
            slot.send_control("<resume/>");
            slot.run_for(0.15);
        }
        // Generous: with every core busy the timer's ticks come late, and the client sends each
        // request only once the timer has taken the one before.
        ASSERT_TRUE(slot.wait_until([&] { return control_sent(slot) == 100; }, 90))
            << control_sent(slot) << " of 100 requests taken";
        double resumed = wall_time();
        slot.run_for(0.5);
        slot.send_control("<quit/>");
        ASSERT_TRUE(slot.wait_exit(20)) << "the quit was never taken";
        EXPECT_EQ(slot.exit_code(), 0u);
        if (std::string(c.init) == "multithreaded") {
            std::vector<double> ticks = tick_times(slot, "ticks.txt");
            ASSERT_FALSE(ticks.empty());
            EXPECT_GT(ticks.back(), resumed) << "the threads run again after the last resumption";
        }
    }
}

// The worker is suspended inside fprintf(stderr), so it holds the stream's lock; then the
// client's process ends. The timer resumes the worker before it says so and exits within the
// client check's period.
TEST_F(RuntimeSuspendStress, LostClientWhileSuspendedInsideTheStreamExits) {
    std::string dir = dir_;
    unsigned long client = start_detached(runtime_app_path(), {"--init", "none", "sleep:120"}, dir);
    ASSERT_NE(client, 0u);
    SLOT_OPTIONS o = app_options(dir, {"--init", "defaults", "hammer-here:fprintf:600"});
    o.client_pid_mode = CLIENT_PID_MODE::given;
    o.client_pid = static_cast<int>(client);
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    ASSERT_TRUE(wait_started(slot));
    slot.send_control("<suspend/>");
    slot.run_for(1.0);
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, client);
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 0);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
    double gone = slot.elapsed();
    ASSERT_TRUE(slot.wait_exit(30)) << "the lost client was never acted on";
    EXPECT_EQ(slot.exit_code(), 0u);
    EXPECT_LT(slot.elapsed() - gone, 15.0);
    std::string log = read_text(slot.slot_path("stderr.txt"));
    EXPECT_NE(log.find(" VORNA client no longer exists - exiting\n"), std::string::npos);
    EXPECT_NE(log.find(" timer handler: client dead, exiting\n"), std::string::npos);
}

// An abort of a worker suspended inside the heap or the stream: the crash report, then -197.
TEST_F(RuntimeSuspendStress, AbortOfASuspendedWorkerGivesTheReport) {
    int run = 0;
    for (const char* worker : {"hammer-here:fprintf:600", "hammer-here:malloc:600"}) {
        SCOPED_TRACE(worker);
        // A slot of its own: the second report must not be read from the first one's log.
        const std::string slot_dir = dir_ + "\\" + std::to_string(++run);
        SLOT_CLIENT slot;
        ASSERT_EQ(slot.start(app_options(slot_dir, {"--init", "defaults", worker})), SLOT_OK)
            << slot.error();
        ASSERT_TRUE(wait_started(slot));
        slot.send_control("<suspend/>");
        slot.run_for(0.5);
        slot.send_control("<abort/>");
        ASSERT_TRUE(slot.wait_exit(30)) << "the abort never ended the process";
        EXPECT_EQ(slot.exit_code(), static_cast<uint32_t>(-197));
        std::string report = read_text(slot.slot_path("stderr.txt"));
        EXPECT_NE(report.find("Reason: Breakpoint Encountered (0x80000003)"), std::string::npos);
        EXPECT_NE(report.find("- Callstack -\n"), std::string::npos);
        EXPECT_NE(report.find("Exiting...\n"), std::string::npos);
    }
}

// A text that fills the segment's last slot without a terminator is taken cut; the
// application runs on to its normal end.
TEST_F(RuntimeChannels, UnterminatedFullTrickleDownIsTakenAndTheAppRunsOn) {
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(app_options(dir_, {"--init", "defaults", "sleep:3", "finish:0"})),
              SLOT_OK)
        << slot.error();
    ASSERT_TRUE(wait_started(slot));
    ASSERT_TRUE(slot.send_unterminated_trickle_down('u'));
    // The channel is free again once the runtime has taken the text.
    ASSERT_TRUE(slot.wait_until([&] { return slot.send_trickle_down("<next/>"); }, 10))
        << "the unterminated text was never taken";
    ASSERT_TRUE(slot.wait_exit(START_LIMIT));
    EXPECT_EQ(slot.exit_code(), 0u);
}

}  // namespace
