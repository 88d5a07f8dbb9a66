// The runtime in process: start-up, the timer's handling of the client's messages (driven tick
// by tick, without the timer thread), critical sections, checkpoints and the exits. Each test
// runs in a fresh slot directory; the exits end in a hook that throws instead of ending the
// test program.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.h"
#include "runtime/client_watch.h"
#include "runtime/runtime.h"
#include "runtime/runtime_state.h"
#include "runtime/segment.h"
#include "support/filesys.h"

namespace {

// Carries the exit status out of the runtime as an exception; exit_status_of catches it and turns
// it back into a number.
struct EXITED {
    int status;
};

// Stands in for the end of the process. It must not return, because the runtime's code after an
// exit counts on never being reached; throwing unwinds to the test instead.
void throwing_terminate(int status) {
    throw EXITED{status};
}

// The sleep hook notes the requested seconds and returns at once, so waits of 35 s cost nothing.
// g_during_sleep lets a test act in the middle of such a wait; as a plain function pointer it
// takes only lambdas without captures, hence the static variables in the tests that use it.
std::vector<double> g_sleeps;
void (*g_during_sleep)() = nullptr;
void recording_sleep(double seconds) {
    g_sleeps.push_back(seconds);
    if (g_during_sleep) g_during_sleep();
}

// Text mode, as the client reads the markers: line ends come back as "\n".
std::string read_file(const char* path) {
    // A file that cannot be opened gives an empty string, the same as an empty file. Where that
    // matters, file_exists has to be asked as well.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True for a directory too, since having attributes at all is the whole test.
bool file_exists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Lock the slot, watch the client and accept its control messages. act_directly stays 0, so a
// request outside a critical section is recorded in the status and left to the application.
RUNTIME_OPTIONS wrapper_options() {
    RUNTIME_OPTIONS o{};
    o.slot_owner = 1;
    o.watch_client = 1;
    o.accept_control = 1;
    return o;
}

// The test plays the client and the runtime runs in the same process; both meet in one named
// segment. A test calls make_client or write_init_data first, then runtime_init, then drives
// ticks. client_ is null until make_client has run, so the helpers that use it are not for
// standalone tests.
class Runtime : public ::testing::Test {
protected:
    char old_dir_[MAX_PATH] = {};
    std::string slot_;
    std::string segment_name_;
    MAPPING_HANDLE client_mapping_ = nullptr;
    SEGMENT_CHANNELS* client_ = nullptr;

    void SetUp() override {
        GetCurrentDirectoryA(sizeof old_dir_, old_dir_);
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // Wine hands out process ids again soon, so a name made of the id alone may meet the
        // slot of an earlier test program with its files still in it: only a new one will do.
        static int counter = 0;
        char dir[MAX_PATH];
        bool made = false;
        // Creating a directory fails when the name is taken, so success proves the slot is new.
        // The counter moves on with each attempt, and the loop gives up after 1000 names.
        for (int attempt = 0; attempt < 1000 && !made; ++attempt) {
            std::snprintf(dir, sizeof dir, "%sruntime_core_%lu_%d", temp,
                          static_cast<unsigned long>(GetCurrentProcessId()), ++counter);
            made = CreateDirectoryA(dir, nullptr) != 0;
        }
        ASSERT_TRUE(made) << dir;
        slot_ = dir;
        // The runtime's files are named relative to the current directory, so this has to come
        // before anything that opens a log, a lock or init data.
        ASSERT_TRUE(SetCurrentDirectoryA(dir));
        // Each test's runtime sets up the diagnostics anew, so its log lands in its own slot.
        if (diagnostics_is_set_up()) diagnostics_shutdown();
        reset_runtime_state();
        // Set again for each test, because a test may have changed start_timer and a failed
        // assertion can leave it that way.
        RUNTIME_HOOKS& hooks = runtime_state().hooks;
        hooks.terminate = throwing_terminate;
        hooks.sleep = recording_sleep;
        // Without the timer thread, time moves only when a test calls timer_tick, which makes
        // exact tick counts possible.
        hooks.start_timer = false;
        g_sleeps.clear();
        g_during_sleep = nullptr;
    }

    void TearDown() override {
        // The runtime lets go of its state before the client's side of the segment is detached.
        reset_runtime_state();
        // Null means the test had no client or has already detached it; detaching twice is avoided
        // that way.
        if (client_mapping_) detach_segment(client_mapping_, client_);
        std::fflush(stderr);
        SetCurrentDirectoryA(old_dir_);
    }

    // The client's part: a segment and an init data file naming it.
    void make_client(const std::string& extra_init_data = "") {
        char name[64];
        // Counts over the whole program, so a test that makes two clients gets two different
        // segment names.
        static int counter = 0;
        std::snprintf(name, sizeof name, "rt_%lu_%d", static_cast<unsigned long>(GetCurrentProcessId()),
                      ++counter);
        // The init data carries the bare name and the segment has "shm_" before it: rt_1234_1 in
        // the file stands for shm_rt_1234_1. The runtime has to add the prefix itself to find the
        // segment.
        segment_name_ = std::string("shm_") + name;
        void* view = nullptr;
        client_mapping_ = create_segment(segment_name_.c_str(), SHARED_SEGMENT_SIZE, &view, false);
        ASSERT_NE(client_mapping_, nullptr);
        client_ = static_cast<SEGMENT_CHANNELS*>(view);
        write_init_data(std::string("<comm_obj_name>") + name + "</comm_obj_name>\n" + extra_init_data);
    }

    // Has to run before runtime_init, which reads the file. A failed assertion in here leaves this
    // helper but does not by itself end the calling test.
    void write_init_data(const std::string& body) {
        FILE* f = std::fopen("init_data.xml", "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "<app_init_data>\n%s</app_init_data>\n", body.c_str());
        std::fclose(f);
    }

    // Ten ticks make one second of the runtime's time, so ticks(10) reaches the next once-a-second
    // step.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) timer_tick();
    }

    // One tick is enough for the runtime to read the message. That tick also counts towards the
    // heartbeat and process checks, which matters to tests that count exactly.
    void control(const char* text) {
        force_send(client_->control_in, text);
        timer_tick();
    }

    // Receiving empties the slot, which lets the runtime send again. An empty string means that no
    // message was waiting.
    std::string take(MESSAGE_SLOT& slot) {
        char text[MESSAGE_RECEIVE_SIZE];
        if (!try_receive(slot, text)) return "";
        return text;
    }

    RUNTIME_STATUS status() {
        RUNTIME_STATUS s;
        get_runtime_status(s);
        return s;
    }

    // The runtime logs to stderr, which the diagnostics send to this file; without the flush the
    // newest lines could still sit in the buffer.
    std::string log() {
        std::fflush(stderr);
        return read_file("stderr.txt");
    }

    // -1000 means the action came back without exiting. No test expects it as an exit status, so
    // the two outcomes cannot be confused.
    int exit_status_of(void (*action)()) {
        try {
            action();
        } catch (const EXITED& e) {
            return e.status;
        }
        return -1000;
    }
};

// No client means nobody to watch: the runtime turns watch_client off itself, although the options
// asked for it. Reports still return 0, so an application need not treat this mode specially.
TEST_F(Runtime, WithoutInitDataRunsStandalone) {
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    EXPECT_TRUE(runtime_is_standalone());
    EXPECT_NE(log().find("Can't open init data file - running in standalone mode\n"), std::string::npos);
    RUNTIME_STATE& st = runtime_state();
    EXPECT_EQ(st.checkpoint_countdown, 300);
    EXPECT_EQ(st.options.watch_client, 0);
    EXPECT_EQ(st.init_data.checkpoint_period, 300.0);
    // -1 marks a fraction that was never set, the value for which a status message leaves the
    // element out.
    EXPECT_EQ(st.fraction_done, -1.0);
    EXPECT_EQ(report_progress(1, 1, 0.5), 0);
    // No heartbeat ever comes, yet nobody is judged lost.
    ticks(400);
    EXPECT_EQ(status().client_lost, 0);
    EXPECT_TRUE(file_exists("vorna_lockfile"));
}

// 245 characters are refused before any attempt to open the segment, so the log gives the true
// cause and not a second, general complaint.
TEST_F(Runtime, TooLongSegmentNameMeansStandaloneWithOneLine) {
    write_init_data("<comm_obj_name>" + std::string(245, 'n') + "</comm_obj_name>\n");
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    EXPECT_TRUE(runtime_is_standalone());
    const std::string text = log();
    EXPECT_NE(text.find("comm_obj_name is too long"), std::string::npos) << text;
    EXPECT_EQ(text.find("Can't set up shared mem"), std::string::npos) << text;
}

TEST_F(Runtime, MissingSegmentMeansStandalone) {
    write_init_data("<comm_obj_name>no_such_segment_here</comm_obj_name>\n");
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    EXPECT_TRUE(runtime_is_standalone());
    EXPECT_NE(log().find("Can't set up shared mem: -1. Will run in standalone mode.\n"), std::string::npos);
}

// A file that is present but lacks the expected root element gets its own log line, different from
// the one for a missing file.
TEST_F(Runtime, UnparsableInitDataMeansStandalone) {
    FILE* f = std::fopen("init_data.xml", "w");
    std::fputs("<something_else/>\n", f);
    std::fclose(f);
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    EXPECT_TRUE(runtime_is_standalone());
    EXPECT_NE(log().find("Can't parse init data file - running in standalone mode\n"), std::string::npos);
}

TEST_F(Runtime, CheckpointPeriodIsTruncatedAndBounded) {
    struct Case {
        double period;
        int minimum;
        int seconds;
    };
    // 0.5 is cut to 0 and so falls back to 300, like 0 itself; 1e300 does not fit an int and falls
    // back too. 59.9 becomes 59, unless a minimum of 120 lifts it.
    const Case cases[] = {{0.5, 0, 300}, {59.9, 0, 59}, {59.9, 120, 120}, {0, 0, 300}, {1e300, 0, 300}};
    for (const Case& c : cases) {
        // The period is worked out from the state alone, so no runtime_init is needed; the reset
        // keeps one case's minimum from reaching the next.
        reset_runtime_state();
        runtime_state().init_data.checkpoint_period = c.period;
        runtime_state().min_checkpoint_seconds = c.minimum;
        EXPECT_EQ(checkpoint_period_seconds(), c.seconds) << c.period << " " << c.minimum;
    }
}

TEST_F(Runtime, ControlMessagesOnlySetStatusWithTheWrappersOptions) {
    make_client();
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    ASSERT_FALSE(runtime_is_standalone());

    control("<suspend/>");
    EXPECT_EQ(status().suspended, 1);  // and this thread still runs: nothing was paused
    control("<resume/>");
    EXPECT_EQ(status().suspended, 0);
    // When one message holds both tags, the resumption wins.
    control("<suspend/><resume/>");
    EXPECT_EQ(status().suspended, 0);

    control("<reread_app_info/>");
    EXPECT_EQ(status().reread_requested, 1);
    control("<quit/>");
    EXPECT_EQ(status().quit_requested, 1);
    // An abort is added to an earlier quit and does not replace it, so the application may find
    // both set.
    control("<abort/>");
    EXPECT_EQ(status().abort_requested, 1);
    EXPECT_EQ(status().quit_requested, 1);
}

// The event lets the application wait for the client's requests instead of polling for them.
TEST_F(Runtime, EveryChangeOfTheRequestsSetsTheControlEventOnce) {
    make_client();
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    HANDLE event = runtime_control_event();
    ASSERT_NE(event, nullptr);
    // A zero timeout makes this a poll, but one with an effect: a successful wait resets the
    // event. The second call after each message therefore shows that it was set once and is now
    // clear.
    auto signalled = [&] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; };

    force_send(client_->heartbeat_in, "<heartbeat/>");
    ticks(10);
    EXPECT_FALSE(signalled()) << "ticks and heartbeats change no request";
    for (const char* message :
         {"<suspend/>", "<resume/>", "<reread_app_info/>", "<quit/>", "<abort/>"}) {
        control(message);
        EXPECT_TRUE(signalled()) << message;
        EXPECT_FALSE(signalled()) << message << ": a wait takes the event";
    }
    // The only heartbeat was read at the start. The ten extra ticks carry the count past the grace
    // to the next whole second, where the loss is judged.
    ticks(HEARTBEAT_GRACE_TICKS + 10);
    ASSERT_EQ(status().client_lost, 1);
    EXPECT_TRUE(signalled()) << "the client judged lost";
}

// Inside a critical section a request waits; when the outermost one is left, the runtime itself
// ends the process, even without act_directly. A quit exits with 0, an abort with 194.
TEST_F(Runtime, QuitOrAbortInsideACheckpointEndsTheProcessAtCheckpointDone) {
    struct Case {
        const char* message;
        int status;
    };
    for (const Case& c : {Case{"<quit/>", 0}, Case{"<abort/>", 194}}) {
        // The hooks from SetUp must survive this reset, since the exit below still has to throw.
        reset_runtime_state();
        make_client();
        ASSERT_EQ(runtime_init(wrapper_options()), 0);
        enter_critical_section();
        control(c.message);
        ticks(20);  // nothing happens while the checkpoint is written
        EXPECT_EQ(exit_status_of([] { checkpoint_done(); }), c.status) << c.message;
        // The lock is given up before the process ends, so the next instance can take the slot.
        EXPECT_FALSE(file_exists("vorna_lockfile"));
        detach_segment(client_mapping_, client_);
        // Tells TearDown, and the next round's make_client, that nothing is attached any more.
        client_mapping_ = nullptr;
    }
}

// Depth goes from 2 to 1 at checkpoint_done, which returns 0 although a quit is pending, and from
// 1 to 0 at leave_critical_section, which exits.
TEST_F(Runtime, NestedCriticalSectionsHoldEverythingBack) {
    make_client();
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    enter_critical_section();
    enter_critical_section();
    control("<quit/>");
    EXPECT_EQ(checkpoint_done(), 0);  // depth 1 remains: no exit
    EXPECT_EQ(runtime_state().critical_depth, 1);
    // 400 ticks are well past the 310 at which a silent client would otherwise be judged lost.
    ticks(400);  // no heartbeats, but no judgement inside the section
    EXPECT_EQ(status().client_lost, 0);
    EXPECT_EQ(exit_status_of([] { leave_critical_section(); }), 0);
}

// Were the depth to fall to -1, the next enter would only bring it to 0 and that section would run
// unprotected. The surplus call still looks for pending requests, so the abort takes effect there.
TEST_F(Runtime, LeavingAtDepthZeroStaysAtZeroAndStillChecks) {
    make_client();
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    leave_critical_section();
    EXPECT_EQ(runtime_state().critical_depth, 0);
    control("<abort/>");
    EXPECT_EQ(exit_status_of([] { leave_critical_section(); }), 194);
}

TEST_F(Runtime, DirectQuitOutsideACriticalSectionExitsAtOnce) {
    make_client();
    RUNTIME_OPTIONS o = wrapper_options();
    o.act_directly = 1;
    ASSERT_EQ(runtime_init(o), 0);
    // With act_directly the tick itself exits, on the calling thread. The lambda cannot capture
    // client_, so it reaches the same channel through the runtime's own view of the segment.
    EXPECT_EQ(exit_status_of([] {
                  force_send(runtime_state().segment.shm->control_in, "<quit/>");
                  timer_tick();
              }),
              0);
}

// 30 seconds are 300 ticks. A silence of just that length is still allowed at tick 300, and the
// next judgement, at tick 310, finds it exceeded.
TEST_F(Runtime, WithoutHeartbeatsTheClientIsJudgedLostAtTick310) {
    make_client();
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    ticks(309);
    EXPECT_EQ(status().client_lost, 0);
    ticks(1);
    EXPECT_EQ(status().client_lost, 1);
    const std::string text = log();
    EXPECT_NE(text.find(" No heartbeat from client for 30 sec - exiting\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" timer handler: client dead, exiting\n"), std::string::npos) << text;
}

TEST_F(Runtime, HeartbeatsKeepTheClientAliveAndCarryValues) {
    make_client();
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    // 600 ticks are nearly twice what a silent client is given, so only the heartbeats can have
    // kept it from being judged lost.
    for (int second = 0; second < 60; ++second) {
        force_send(client_->heartbeat_in, "<heartbeat/><wss>1000</wss><max_wss>2e6</max_wss>");
        ticks(10);
    }
    EXPECT_EQ(status().client_lost, 0);
    EXPECT_EQ(status().wss, 1000.0);
    EXPECT_EQ(status().max_wss, 2e6);

    // The element counts without a heartbeat tag beside it.
    force_send(client_->heartbeat_in, "<suspend_network/>");
    timer_tick();
    EXPECT_EQ(status().suspend_network, 1);
    // A heartbeat without the element clears it; a bad number leaves wss alone.
    force_send(client_->heartbeat_in, "<heartbeat/><wss>garbage</wss>");
    timer_tick();
    EXPECT_EQ(status().suspend_network, 0);
    EXPECT_EQ(status().wss, 1000.0);
}

TEST_F(Runtime, KnownClientProcessIsWatchedInsteadOfHeartbeats) {
    // A client that is alive (this process): no heartbeats needed.
    make_client("<client_pid>" + std::to_string(GetCurrentProcessId()) + "</client_pid>\n");
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    // Well past tick 310 without one heartbeat: a known process that is running replaces the
    // heartbeat rule.
    ticks(500);
    EXPECT_EQ(status().client_lost, 0);
}

// What a client under another account answers: it runs, but grants our account no rights on its
// process. Wine lets any process open any other, so the answer is put in.
unsigned long asked_access = 0;
// Denied access is a different answer from "no such process": the process exists but cannot be
// watched, so the runtime has to fall back on heartbeats.
void* open_closed_to_us(unsigned long access, int, unsigned long) {
    asked_access = access;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

TEST_F(Runtime, AClientClosedToUsExistsAndIsJudgedByItsHeartbeats) {
    // The destructor puts the real function back even when an assertion leaves the test early;
    // otherwise later tests would find their client closed as well.
    struct SEAM {
        client_open_process_fn saved = client_watch_open_process;
        SEAM() { client_watch_open_process = open_closed_to_us; }
        ~SEAM() { client_watch_open_process = saved; }
    } seam;
    make_client("<client_pid>" + std::to_string(GetCurrentProcessId()) + "</client_pid>\n");
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    // Heartbeats are read at ticks 1, 11, 21 and so on up to 591, while the process check comes
    // round at each 100th tick.
    for (int second = 0; second < 60; ++second) {
        force_send(client_->heartbeat_in, "<heartbeat/>");
        ticks(10);
    }
    EXPECT_EQ(status().client_lost, 0) << log();
    // The limited query right and the right to wait on the process suffice for watching it. Asking
    // for more would be refused for more clients.
    EXPECT_EQ(asked_access, static_cast<unsigned long>(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE));
    // The heartbeats stop (the last was read at tick 591): gone once their grace has passed, at
    // the next process check (tick 900).
    ticks(200);
    // Tick 800: the last heartbeat is 209 ticks old, inside the grace of 300. At tick 900 it is
    // 309 old and the client counts as lost.
    EXPECT_EQ(status().client_lost, 0);
    ticks(100);
    EXPECT_EQ(status().client_lost, 1);
    const std::string text = log();
    EXPECT_NE(text.find(" No heartbeat from client for 30 sec - exiting\n"), std::string::npos) << text;
    // The log must name the silence as the cause, since nothing showed that the process had ended.
    EXPECT_EQ(text.find("client no longer exists"), std::string::npos) << text;
}

TEST_F(Runtime, EndedClientProcessIsNoticedEvenWhileAHandleKeepsItsObject) {
    // A process that has ended, while this test still holds its handle.
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    // The test program starts itself, but just to list its tests under a filter, so the child ends
    // quickly and runs none of them.
    std::string command = std::string("\"") + self + "\" --gtest_list_tests --gtest_filter=None";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        // The call takes a writable, NUL-terminated buffer, so each attempt gets a fresh copy of
        // the command.
        std::vector<char> line(command.begin(), command.end());
        line.push_back(0);
        started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &si, &pi);
        // Only error 1359 is worth another attempt; any other ends the loop and is shown by the
        // assertion below.
        if (!started && GetLastError() != 1359) break;
    }
    ASSERT_TRUE(started) << GetLastError();
    // From here on the process has ended, but the open handle keeps its object and its id alive.
    // Opening it by id can still succeed, so the runtime must check whether it has ended, not just
    // whether it can be opened.
    WaitForSingleObject(pi.hProcess, 30000);
    make_client("<client_pid>" + std::to_string(pi.dwProcessId) + "</client_pid>\n");
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    // The process is looked at on each 100th tick, so 99 ticks show nothing and the next one finds
    // the client gone.
    ticks(99);
    EXPECT_EQ(status().client_lost, 0);
    ticks(1);
    EXPECT_EQ(status().client_lost, 1);
    EXPECT_NE(log().find(" VORNA client no longer exists - exiting\n"), std::string::npos);
    // Closed only after the ticks: once the last handle is gone, the system may give the id to
    // another process.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(Runtime, ProgressReportWaitsForTheClientToTakeTheLastOne) {
    make_client();
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    EXPECT_EQ(report_progress(5, 4, 0.25), 0);
    // -103 says the slot is still full. The refused report is dropped, not queued: the client then
    // reads 5, 4 and 0.25 from the first one.
    EXPECT_EQ(report_progress(6, 4, 0.3), -103);
    EXPECT_EQ(take(client_->status_out),
              "<current_cpu_time>5.000000e+00</current_cpu_time>\n"
              "<checkpoint_cpu_time>4.000000e+00</checkpoint_cpu_time>\n"
              "<fraction_done>2.500000e-01</fraction_done>\n");
    EXPECT_EQ(report_progress(6, 4, 0.3), 0);
}

// Half of the task within 0.2 to 0.6 is reported as 0.2 + 0.5 * 0.4 = 0.4. The checkpoint time
// starts from the 100 seconds in the init data, since this run has made no checkpoint yet.
TEST_F(Runtime, AutomaticStatusMapsTheFractionIntoTheEpisodeRange) {
    make_client("<fraction_done_start>0.2</fraction_done_start>\n"
                "<fraction_done_end>0.6</fraction_done_end>\n<wu_cpu_time>100</wu_cpu_time>\n");
    RUNTIME_OPTIONS o;
    default_options(o);
    o.slot_owner = 0;
    o.act_directly = 0;  // a suspension would pause this very thread
    ASSERT_EQ(runtime_init(o), 0);
    set_fraction_done(0.5);
    // The automatic status goes out once a second, so ten ticks bring one.
    ticks(10);
    const std::string text = take(client_->status_out);
    EXPECT_NE(text.find("<fraction_done>4.000000e-01</fraction_done>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<checkpoint_cpu_time>1.000000e+02</checkpoint_cpu_time>\n"), std::string::npos)
        << text;
    // Suspended: no automatic status, and elapsed time stands still.
    force_send(client_->heartbeat_in, "<heartbeat/>");
    control("<suspend/>");
    // Read after the suspension has taken effect; the 20 ticks that follow would otherwise add two
    // seconds.
    const double elapsed = elapsed_time();
    ticks(20);
    EXPECT_EQ(take(client_->status_out), "");
    EXPECT_EQ(elapsed_time(), elapsed);
}

// The period is counted down in seconds, so 2 takes 20 ticks. When should_checkpoint answers 1 it
// has also entered the critical section, and checkpoint_done must follow to leave it and restart
// the countdown; an answer of 0 enters nothing.
TEST_F(Runtime, CheckpointBecomesDueAfterThePeriodAndDoneRestartsIt) {
    make_client("<checkpoint_period>2</checkpoint_period>\n");
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    for (int second = 0; second < 2; ++second) {
        EXPECT_EQ(should_checkpoint(), 0);
        force_send(client_->heartbeat_in, "<heartbeat/>");
        ticks(10);
    }
    ASSERT_EQ(should_checkpoint(), 1);
    EXPECT_EQ(runtime_state().critical_depth, 1);
    EXPECT_EQ(checkpoint_done(), 0);
    EXPECT_EQ(runtime_state().critical_depth, 0);
    EXPECT_EQ(should_checkpoint(), 0);
    EXPECT_EQ(runtime_state().checkpoint_countdown, 2);
}

TEST_F(Runtime, FinishSendsTheFinalStatusMarksSuccessAndReleasesTheLock) {
    make_client();
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    ASSERT_TRUE(file_exists("vorna_lockfile"));
    // The application's last report still fills the slot when the finish begins.
    ASSERT_EQ(report_progress(1, 1, 0.9), 0);
    // Static, because the lambda below may not capture. They outlive the test, so both are set
    // anew before use.
    static SEGMENT_CHANNELS* client;
    static std::string final_status;
    client = client_;
    final_status.clear();
    // vorna_finish sleeps so that the timer can deliver the last status. With no timer thread and
    // no other process, this function plays both sides during that sleep.
    g_during_sleep = [] {
        timer_tick();  // the slot is full: the final status waits
        char text[MESSAGE_RECEIVE_SIZE];
        try_receive(client->status_out, text);  // the client takes the last report
        timer_tick();
        if (try_receive(client->status_out, text)) final_status = text;
    };
    EXPECT_EQ(exit_status_of([] { vorna_finish(0); }), 0);
    EXPECT_NE(final_status.find("<fraction_done>1.000000e+00</fraction_done>"), std::string::npos)
        << final_status;
    // One wait of two seconds, and no second one for a client that is slow to answer.
    ASSERT_EQ(g_sleeps.size(), 1u);
    EXPECT_EQ(g_sleeps[0], 2.0);
    // Checked before the content, because read_file gives an empty string for a missing file too.
    EXPECT_TRUE(file_exists("vorna_finish_called"));
    EXPECT_EQ(read_file("vorna_finish_called"), "");
    EXPECT_FALSE(file_exists("vorna_lockfile"));
    EXPECT_NE(log().find(" called vorna_finish\n"), std::string::npos);
}

TEST_F(Runtime, FinalStatusNeverReportsLessCpuThanTheApplicationDid) {
    // The job wrapper's work runs in child processes: its own process time is a fraction of
    // what it reported, and the final status is what the client keeps.
    make_client();
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    ASSERT_EQ(report_progress(1000.5, 900.25, 0.9), 0);
    static SEGMENT_CHANNELS* client;
    static std::string final_status;
    client = client_;
    final_status.clear();
    // The old report is taken first, so a single tick is enough to send the final status.
    g_during_sleep = [] {
        char text[MESSAGE_RECEIVE_SIZE];
        try_receive(client->status_out, text);
        timer_tick();
        if (try_receive(client->status_out, text)) final_status = text;
    };
    // A failing exit status changes neither the CPU times nor the final fraction of 1; the failure
    // travels in the exit status alone.
    EXPECT_EQ(exit_status_of([] { vorna_finish(195); }), 195);
    EXPECT_EQ(final_status,
              "<current_cpu_time>1.000500e+03</current_cpu_time>\n"
              "<checkpoint_cpu_time>9.002500e+02</checkpoint_cpu_time>\n"
              "<fraction_done>1.000000e+00</fraction_done>\n");
}

// Runs without a client. The lock is released whatever the status, but the success marker belongs
// to status 0.
TEST_F(Runtime, FinishWithAFailureLeavesNoSuccessMarker) {
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    EXPECT_EQ(exit_status_of([] { vorna_finish(195); }), 195);
    EXPECT_FALSE(file_exists("vorna_finish_called"));
    EXPECT_FALSE(file_exists("vorna_lockfile"));
}

// The process ends with 0 as if it had succeeded, so the marker is what tells the client to start
// it again, after the given seconds. Without a reason there is no second line, and a later call
// replaces the old text.
TEST_F(Runtime, TemporaryExitLeavesDelayAndReason) {
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    EXPECT_EQ(exit_status_of([] { temporary_exit(600, "Waiting to acquire lock"); }), 0);
    EXPECT_EQ(read_file("vorna_temporary_exit"), "600\nWaiting to acquire lock\n");
    EXPECT_EQ(exit_status_of([] { temporary_exit(30, nullptr); }), 0);
    EXPECT_EQ(read_file("vorna_temporary_exit"), "30\n");
}

// A marker whose text did not reach the disk (here: a stream that cannot be written) is a
// failure, not a temporary exit the client would misread.
TEST_F(Runtime, TemporaryExitMarkerCountsOnlyWhenWrittenWhole) {
    std::ofstream("read_only_marker").put('x');
    FILE* f = std::fopen("read_only_marker", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(write_temporary_exit_text(f, 600, "Waiting to acquire lock"));
    f = std::fopen("writable_marker", "w");
    ASSERT_NE(f, nullptr);
    // The stream is handed over: f is not closed here, yet its text must be readable from the file
    // straight after the call.
    EXPECT_TRUE(write_temporary_exit_text(f, 30, nullptr));
    EXPECT_EQ(read_file("writable_marker"), "30\n");
}

// The lock is exclusive even within one process, so another lock object can play the other
// instance. It is still held after the 35 s wait, so the second try fails too and the start ends
// with a marker asking for 600 s.
TEST_F(Runtime, BusySlotWaitsOnceThenExitsTemporarily) {
    EXCLUSIVE_LOCK other;
    ASSERT_EQ(other.lock("vorna_lockfile"), 0);
    EXPECT_EQ(exit_status_of([] { runtime_init(wrapper_options()); }), 0);
    ASSERT_EQ(g_sleeps.size(), 1u);
    EXPECT_EQ(g_sleeps[0], 35.0);
    EXPECT_EQ(read_file("vorna_temporary_exit"), "600\nWaiting to acquire lock\n");
    const std::string text = log();
    EXPECT_NE(text.find(" - waiting 35s\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" - exiting\n"), std::string::npos) << text;
    other.unlock("vorna_lockfile");
}

// The contents travel as files in the slot, and the segment carries only the notice that they are
// there. Both notices of one second share one message.
TEST_F(Runtime, TrickleUploadAndGraphicsNoticesReachTheClient) {
    make_client();
    RUNTIME_OPTIONS o;
    default_options(o);
    o.slot_owner = 0;
    o.act_directly = 0;
    // Turns off the automatic status, leaving the trickle and graphics notices to be tested by
    // themselves.
    o.timer_sends_status = 0;
    ASSERT_EQ(runtime_init(o), 0);

    ASSERT_EQ(send_trickle_up("progress", "<x>1</x>\n"), 0);
    EXPECT_EQ(read_file("trickle_up.xml"), "<variety>progress</variety>\n<x>1</x>\n");
    ASSERT_EQ(request_upload("result_1"), 0);
    EXPECT_TRUE(file_exists("vorna_ufr_result_1"));
    ASSERT_EQ(set_web_graphics_url("http://localhost:1234/"), 0);
    force_send(client_->heartbeat_in, "<heartbeat/>");
    ticks(10);
    EXPECT_EQ(take(client_->trickle_out), "<have_new_trickle_up/>\n<have_new_upload_file/>\n");
    EXPECT_EQ(take(client_->graphics_out), "<web_graphics_url>http://localhost:1234/</web_graphics_url>");
    ticks(10);
    EXPECT_EQ(take(client_->trickle_out), "");  // told once

    // The client reports an upload status and delivers a trickle-down file.
    EXPECT_EQ(upload_status("result_1"), -161);
    FILE* f = std::fopen("vorna_ufs_result_1", "w");
    std::fputs("<status>0</status>\n", f);
    std::fclose(f);
    f = std::fopen("msg_trickle_down_1", "w");
    std::fclose(f);
    // The files are written before this message, because it is the cue to look for them. The
    // status was -161 until then, and becomes the 0 from the file.
    force_send(client_->trickle_in, "<upload_file_status/><have_trickle_down/>");
    timer_tick();
    EXPECT_EQ(upload_status("result_1"), 0);
    char name[64] = "";
    EXPECT_EQ(receive_trickle_down(name, sizeof name), 1);
    EXPECT_STREQ(name, "msg_trickle_down_1");
    // The received file stays until the application removes it; after that the next call finds
    // nothing and returns 0.
    std::remove("msg_trickle_down_1");
    EXPECT_EQ(receive_trickle_down(name, sizeof name), 0);
}

// The wrapper's options leave trickles off. The refusal comes before any file is written, so
// nothing stays behind for the client.
TEST_F(Runtime, TrickleUpNeedsItsOption) {
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    EXPECT_EQ(send_trickle_up("v", "t"), -191);
    EXPECT_FALSE(file_exists("trickle_up.xml"));
}

// With act_directly the worker itself is paused and resumed; a repeated suspension does not
// outlast the resumption.
TEST_F(Runtime, DirectSuspensionPausesTheWorker) {
    make_client();
    RUNTIME_OPTIONS o = wrapper_options();
    o.act_directly = 1;
    o.slot_owner = 0;
    // At idle priority the worker might get too little CPU on a busy machine for the counter to
    // move in the short waits below.
    o.keep_worker_priority = 1;
    static std::atomic<long> counter{0};
    static std::atomic<bool> stop{false};
    static std::atomic<int> init_result{-1};
    counter = 0;
    stop = false;
    init_result = -1;
    static RUNTIME_OPTIONS options;
    options = o;
    runtime_state().hooks.start_timer = true;  // runtime_init must record the worker thread
    // The thread that calls runtime_init is the one that gets paused. It has to be a separate one,
    // or the suspension would stop the test itself.
    std::thread worker([] {
        init_result = runtime_init(options);
        while (!stop) ++counter;
    });
    while (init_result == -1) Sleep(1);
    ASSERT_EQ(init_result.load(), 0);
    // The real timer thread ticks too; it only reads channels nobody else touches here.
    force_send(client_->heartbeat_in, "<heartbeat/>");
    force_send(client_->control_in, "<suspend/>");
    Sleep(500);
    EXPECT_EQ(status().suspended, 1);
    // The pause has to stop the loop outright: after another 300 ms the count must be exactly the
    // same.
    const long frozen = counter;
    Sleep(300);
    EXPECT_EQ(counter.load(), frozen);
    // Windows counts suspensions of a thread, so pausing it twice would need two resumptions. The
    // runtime has to ignore the repeat for the single <resume/> to be enough.
    force_send(client_->control_in, "<suspend/>");
    Sleep(300);
    force_send(client_->control_in, "<resume/>");
    Sleep(500);
    EXPECT_EQ(status().suspended, 0);
    const long moving = counter;
    Sleep(200);
    EXPECT_GT(counter.load(), moving);
    stop = true;
    // The worker must be running again by now; a paused thread would never see stop, and this
    // would wait for ever.
    worker.join();
    // Leave the timer thread with nothing to do before the state is reset.
    runtime_state().timer_stopped = true;
    Sleep(300);
    TerminateThread(runtime_state().timer_thread.get(), 0);
}

TEST_F(Runtime, LogLinesCarryTimeAndProcessId) {
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    const std::string text = log();
    // Anchored at the start of the text or after a line end, so the time has to open the line.
    const std::regex line("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} \\(" +
                          std::to_string(GetCurrentProcessId()) +
                          "\\): Can't open init data file - running in standalone mode\n");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
}

// Start-up clears what the client asked of an earlier run (lost, suspended, quit, abort) but
// keeps the reread request and the heartbeat's figures.
TEST_F(Runtime, InitClearsTheRequestsButKeepsTheRest) {
    // Written straight into the state before start-up, to look like what an earlier run left
    // behind.
    RUNTIME_STATUS_FIELDS& s = runtime_state().status;
    s.client_lost = 1;
    s.suspended = 1;
    s.quit_requested = 1;
    s.reread_requested = 1;
    s.abort_requested = 1;
    s.wss = 5;
    s.max_wss = 6;
    s.suspend_network = 1;
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    const RUNTIME_STATUS got = status();
    EXPECT_EQ(got.client_lost, 0);
    EXPECT_EQ(got.suspended, 0);
    EXPECT_EQ(got.quit_requested, 0);
    EXPECT_EQ(got.abort_requested, 0);
    EXPECT_EQ(got.reread_requested, 1);
    EXPECT_EQ(got.wss, 5.0);
    EXPECT_EQ(got.max_wss, 6.0);
    EXPECT_EQ(got.suspend_network, 1);
}

// The thread that brings the runtime up is the worker; it yields the CPU to everything else
// unless the application asks to keep its priority.
TEST_F(Runtime, WorkerDropsToIdlePriorityUnlessItKeepsIt) {
    struct Case {
        int keep;
        int priority;
    };
    for (const Case& c : {Case{0, THREAD_PRIORITY_IDLE}, Case{1, THREAD_PRIORITY_NORMAL}}) {
        reset_runtime_state();
        RUNTIME_HOOKS& hooks = runtime_state().hooks;
        hooks.start_timer = true;
        static RUNTIME_OPTIONS options;
        options = wrapper_options();
        options.slot_owner = 0;
        options.keep_worker_priority = c.keep;
        int result = -1;
        // Not a priority a thread can have, so it cannot pass for a result if the worker never
        // stores one.
        int priority = THREAD_PRIORITY_ERROR_RETURN;
        std::thread worker([&] {
            result = runtime_init(options);
            // Asked on the worker itself, since GetCurrentThread stands for whichever thread calls
            // it.
            priority = GetThreadPriority(GetCurrentThread());
        });
        worker.join();
        ASSERT_EQ(result, 0);
        EXPECT_EQ(priority, c.priority) << "keep_worker_priority " << c.keep;
        runtime_state().timer_stopped = true;
        Sleep(300);
        TerminateThread(runtime_state().timer_thread.get(), 0);
        // The hook outlives the reset at the top of the loop, so it is switched back by hand.
        hooks.start_timer = false;
    }
}

// network_poll gives 1 while a wish is open and 0 once there is nothing to wait for. The wish goes
// out with the automatic status, and network_done ends it, so the next status no longer carries
// it.
TEST_F(Runtime, NetworkWishIsAnnouncedUntilTheClientAnswers) {
    make_client();
    RUNTIME_OPTIONS o;
    default_options(o);
    o.slot_owner = 0;
    o.act_directly = 0;
    ASSERT_EQ(runtime_init(o), 0);
    force_send(client_->heartbeat_in, "<heartbeat/>");
    EXPECT_EQ(network_poll(), 0);
    need_network();
    EXPECT_EQ(network_poll(), 1);
    ticks(10);
    EXPECT_NE(take(client_->status_out).find("<want_network>1</want_network>\n"), std::string::npos);
    control("<network_available/>");
    EXPECT_EQ(network_poll(), 0);
    network_done();
    ticks(10);
    EXPECT_EQ(take(client_->status_out).find("want_network"), std::string::npos);
}

// A minimum can only lengthen the wait: with 60 seconds left, 30 changes nothing and 90 moves both
// the running countdown and the later periods to 90.
TEST_F(Runtime, MinimumCheckpointPeriodLengthensTheRunningCountdown) {
    make_client("<checkpoint_period>60</checkpoint_period>\n");
    ASSERT_EQ(runtime_init(wrapper_options()), 0);
    set_min_checkpoint_period(30);  // shorter than what is left: no change
    EXPECT_EQ(runtime_state().checkpoint_countdown, 60);
    set_min_checkpoint_period(90);
    EXPECT_EQ(runtime_state().checkpoint_countdown, 90);
    EXPECT_EQ(checkpoint_period_seconds(), 90);
}

// When the marker that asks for a later restart cannot be written, exiting would read as a
// failure to the client: the second instance runs on, without the lock.
TEST_F(Runtime, BusySlotWithoutAWritableMarkerRunsOnUnlocked) {
    EXCLUSIVE_LOCK other;
    ASSERT_EQ(other.lock("vorna_lockfile"), 0);
    // A directory under the marker's name makes it impossible to open a file there for writing.
    ASSERT_TRUE(CreateDirectoryA("vorna_temporary_exit", nullptr));
    // -1000 shows that runtime_init returned and did not exit.
    EXPECT_EQ(exit_status_of([] { runtime_init(wrapper_options()); }), -1000);
    EXPECT_EQ(g_sleeps, std::vector<double>{35.0});
    EXPECT_FALSE(runtime_state().slot_lock.locked);
    // Standalone only because the slot has no init data, not because the lock is missing.
    EXPECT_TRUE(runtime_is_standalone());
    other.unlock("vorna_lockfile");
    RemoveDirectoryA("vorna_temporary_exit");
}

}  // namespace
