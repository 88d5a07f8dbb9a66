// The wrapper under the protocol's own clocks: the client's silence, its ended process and a
// slot whose lock another process holds.
#include "tests/common/wrapper_run.h"

namespace {

using ClientGone = WrapperRun;

// Silence alone has to end the job here: no client process is known, and the heartbeats are
// stopped while the daemon, the task and the process named in "tc" are all still sleeping.
TEST_F(ClientGone, SilenceOfThirtySecondsEndsTheJobWithoutAFinish) {
    options_.client_pid_mode = CLIENT_PID_MODE::none;
    write_job(app_daemon("pid:d.pid sleep:600") + app_task("pid:t.pid chain:t:1 sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("d.pid") && exists("tc"); })) << log();
    // Read while everything still runs, so that the check after the end covers the daemon, the
    // task and the process the task started.
    const int pids[] = {pid_in("d.pid"), pid_in("t.pid"), pid_in("tc")};
    slot().run_for(3.0);
    // Three seconds with heartbeats come first, so the silence has a definite start; the period of
    // 0 then stops them.
    slot().set_heartbeat_period(0);
    const double silent_from = slot().elapsed();
    ASSERT_TRUE(finish(90)) << log();
    const double ended = slot().elapsed() - silent_from;
    // The limit is 30 s: the lower bound leaves 2 s for the last heartbeat's age, the upper one 20
    // s for ending the processes.
    EXPECT_GT(ended, 28.0) << "the heartbeats were not what kept it going";
    EXPECT_LT(ended, 50.0);
    EXPECT_EQ(slot().exit_code(), 0u);
    EXPECT_FALSE(slot().markers().finish_called);
    for (int pid : pids) EXPECT_FALSE(process_alive(pid)) << pid;
    EXPECT_NE(log().find(" No heartbeat from client for 30 sec - exiting\n"), std::string::npos)
        << log();
}

TEST_F(ClientGone, EndedClientProcessEndsTheJobAtTheNextCheck) {
    HANDLE client = start_stand_in(task_app());
    ASSERT_NE(client, nullptr) << GetLastError();
    options_.client_pid_mode = CLIENT_PID_MODE::given;
    options_.client_pid = static_cast<int>(GetProcessId(client));
    // Heartbeats count for nothing once the client's process is known.
    options_.heartbeat_period = 0;
    write_job(app_daemon("pid:d.pid sleep:600") + app_task("pid:t.pid chain:t:1 sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("d.pid") && exists("tc"); })) << log();
    const int pids[] = {pid_in("d.pid"), pid_in("t.pid"), pid_in("tc")};
    // Past the 30 s a silent client would be given.
    slot().run_for(35.0);
    // Still running after 35 s without one heartbeat, so it is the process that counts.
    ASSERT_TRUE(slot().running()) << log();
    const double gone_at = slot().elapsed();
    TerminateProcess(client, 0);
    // Windows keeps an ended process's object and id while a handle to it is open, so this handle
    // is closed before the wrapper's next check.
    CloseHandle(client);
    ASSERT_TRUE(finish(60)) << log();
    // One check every 10 s and one poll of the task, with room for a loaded machine.
    EXPECT_LT(slot().elapsed() - gone_at, 20.0);
    EXPECT_EQ(slot().exit_code(), 0u);
    EXPECT_FALSE(slot().markers().finish_called);
    for (int pid : pids) EXPECT_FALSE(process_alive(pid)) << pid;
    EXPECT_NE(log().find(" VORNA client no longer exists - exiting\n"), std::string::npos)
        << log();
}

using BusySlot = WrapperRun;

TEST_F(BusySlot, WrapperWaitsThenAsksToBeRestartedLater) {
    // A checkpoint from an earlier run; it must read the same at the end, which shows that this
    // attempt left it alone.
    write("wrapper_checkpoint.txt", "0 3.000000\n");
    write_job(app_daemon("write:daemon_ran.txt:yes sleep:600") +
              app_task("write:task_ran.txt:yes"));
    // Share mode 0 keeps other processes from opening the file while this handle is open. It is
    // closed only after the wrapper has ended, so no attempt can succeed.
    HANDLE lock = CreateFileA(path("vorna_lockfile").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE) << GetLastError();
    start();
    ASSERT_TRUE(finish(120)) << log();
    CloseHandle(lock);
    EXPECT_EQ(slot().exit_code(), 0u);
    EXPECT_GT(slot().elapsed(), 34.0);
    const SLOT_MARKERS m = slot().markers();
    EXPECT_FALSE(m.finish_called);
    ASSERT_TRUE(m.temporary_exit);
    std::string text = m.temporary_exit_text;
    // Carriage returns go first, so the comparison holds for either kind of line ending.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, "600\nWaiting to acquire lock\n");
    EXPECT_FALSE(exists("task_ran.txt"));
    EXPECT_FALSE(exists("daemon_ran.txt"));
    EXPECT_TRUE(slot().messages_on(SLOT_CHANNEL::status_out).empty());
    EXPECT_EQ(read("wrapper_checkpoint.txt"), "0 3.000000\n");
    EXPECT_NE(log().find(" - waiting 35s\n"), std::string::npos) << log();
}

}  // namespace
