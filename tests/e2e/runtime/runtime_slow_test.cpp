// The runtime's waits on the protocol's own clocks: the 30 s heartbeat grace, the 10 s client
// process check and the 35 s slot-lock wait. Labelled slow.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/runtime/runtime_app_run.h"

namespace {

using RuntimeClientLoss = SLOT_FIXTURE;
using RuntimeSlotLock = SLOT_FIXTURE;

TEST_F(RuntimeClientLoss, NoHeartbeatIsJudgedAfterThirtySeconds) {
    SLOT_OPTIONS o = app_options(dir_, {"--init", "defaults", "sleep:120", "finish:0"});
    o.heartbeat_period = 0;
    o.client_pid_mode = CLIENT_PID_MODE::none;
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    ASSERT_TRUE(slot.wait_exit(90));
    EXPECT_EQ(slot.exit_code(), 0u);
    // Judged at the first once-a-second pass after 300 ticks: 31 s after the runtime started.
    EXPECT_GT(slot.elapsed(), 29.0);
    EXPECT_LT(slot.elapsed(), 60.0);
    std::string log = read_text(slot.slot_path("stderr.txt"));
    EXPECT_NE(log.find(" No heartbeat from client for 30 sec - exiting\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" timer handler: client dead, exiting\n"), std::string::npos) << log;
    EXPECT_FALSE(slot.markers().finish_called);
    EXPECT_FALSE(slot.markers().lockfile_left);
}

// Heartbeats keep a client without a known process id alive; the job runner's options only
// report the loss, so here the application outlives the grace and finishes normally.
TEST_F(RuntimeClientLoss, HeartbeatsKeepTheClientAlive) {
    SLOT_OPTIONS o = app_options(dir_, {"watch:36", "finish:0"});
    o.client_pid_mode = CLIENT_PID_MODE::none;
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    ASSERT_TRUE(slot.wait_exit(90));
    EXPECT_EQ(slot.exit_code(), 0u);
    EXPECT_FALSE(has_line_containing(app_log(slot), "client_lost=1"));
    EXPECT_EQ(read_text(slot.slot_path("stderr.txt")).find("No heartbeat"), std::string::npos);
}

// With a client process id, heartbeats do not count: the process is checked every 10 s, and
// once it is gone the next check ends the application.
TEST_F(RuntimeClientLoss, GoneClientProcessIsJudgedWithinTenSeconds) {
    std::string dir = dir_;
    std::string client_dir = dir + "\\client";
    CreateDirectoryA(client_dir.c_str(), nullptr);
    unsigned long client = start_detached(runtime_app_path(), {"--init", "none", "sleep:13"}, client_dir);
    ASSERT_NE(client, 0u);
    double client_end = wall_time() + 13;

    SLOT_OPTIONS o = app_options(dir + "\\slot", {"--init", "defaults", "sleep:120", "finish:0"});
    o.heartbeat_period = 0;
    o.client_pid_mode = CLIENT_PID_MODE::given;
    o.client_pid = static_cast<int>(client);
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    ASSERT_TRUE(slot.wait_exit(90));
    double ended = wall_time();
    EXPECT_EQ(slot.exit_code(), 0u);
    // Alive at the 10 s check, gone at the 20 s one (no heartbeat was ever sent).
    EXPECT_GT(ended, client_end - 0.5);
    EXPECT_LT(ended, client_end + 15);
    std::string log = read_text(slot.slot_path("stderr.txt"));
    EXPECT_NE(log.find(" VORNA client no longer exists - exiting\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("No heartbeat"), std::string::npos);
}

// A second application in a slot whose lock is held waits 35 s, tries once more, then asks to
// be restarted in 600 s and exits 0 without touching the first one's files.
TEST_F(RuntimeSlotLock, SecondInstanceExitsTemporarily) {
    std::string dir = dir_;
    SLOT_CLIENT first;
    ASSERT_EQ(first.start(app_options(dir, {"sleep:120", "finish:0"})), SLOT_OK) << first.error();
    ASSERT_TRUE(first.wait_until([&] { return has_line_containing(app_log(first), "runtime_init ->"); }, 60));
    ASSERT_TRUE(std::filesystem::exists(first.slot_path("vorna_lockfile")));

    SLOT_OPTIONS o = app_options(dir, {"init-data", "finish:0"});
    o.write_init_data = false;  // the first one's init_data.xml stays
    SLOT_CLIENT second;
    ASSERT_EQ(second.start(o), SLOT_OK) << second.error();
    ASSERT_TRUE(second.wait_exit(120));
    first.poll();
    EXPECT_EQ(second.exit_code(), 0u);
    EXPECT_GT(second.elapsed(), 34.0);
    SLOT_MARKERS m = second.markers();
    EXPECT_TRUE(m.temporary_exit);
    EXPECT_EQ(lf_text(m.temporary_exit_text), "600\nWaiting to acquire lock\n");
    EXPECT_FALSE(m.finish_called);
    EXPECT_TRUE(m.lockfile_left) << "the first instance still holds its lock";
    EXPECT_TRUE(first.running());
    std::string log = read_text(second.slot_path("stderr.txt"));
    EXPECT_NE(log.find(" - waiting 35s\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - exiting\n"), std::string::npos) << log;
    // The second instance never got past the lock.
    EXPECT_FALSE(has_line_containing(app_log(second), "init-data "));
}

}  // namespace
