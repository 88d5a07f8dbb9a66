// The runtime as a client sees it: runtime_app in a slot of its own, driven through the slot
// client; assertions on messages, exit codes, marker files and the slot's files.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "initdata/app_init_data.h"
#include "tests/e2e/runtime/runtime_app_run.h"

namespace {

constexpr double START_LIMIT = 60;  // generous: Wine under a parallel test load

// Searches the messages collected so far, in no particular order. The text may be any part of a
// message, but must lie within a single one.
bool has_message(const SLOT_CLIENT& c, SLOT_CHANNEL channel, const std::string& text) {
    for (const SLOT_MESSAGE& m : c.messages())
        if (m.channel == channel && m.text.find(text) != std::string::npos) return true;
    return false;
}

using RuntimeFinish = SLOT_FIXTURE;
using RuntimeCriticalSection = SLOT_FIXTURE;
using RuntimeStatus = SLOT_FIXTURE;
using RuntimeSuspension = SLOT_FIXTURE;
using RuntimeStandalone = SLOT_FIXTURE;
using RuntimeInitData = SLOT_FIXTURE;
using RuntimeNotices = SLOT_FIXTURE;
using RuntimeControl = SLOT_FIXTURE;

// Runs the same script with a zero and a nonzero status. Both must come back as the exit code, but
// only zero may leave the finish marker.
TEST_F(RuntimeFinish, StatusDecidesMarkerAndExitCode) {
    struct CASE {
        int status;
        bool marker;
    } cases[] = {{0, true}, {195, false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.status);
        // A subfolder for each case (s0, s195) keeps the first run's marker from being seen by the
        // second.
        SLOT_OPTIONS o = app_options(dir_ + "\\s" + std::to_string(c.status),
                                     {"progress:0.25", "progress:0.5", "finish:" + std::to_string(c.status)});
        // Differs from both reported fractions, so a last status of 0.8 can't be mistaken for a
        // report by the application.
        o.fraction_done_end = 0.8;
        SLOT_CLIENT slot;
        ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
        ASSERT_TRUE(slot.wait_exit(START_LIMIT));
        EXPECT_EQ(slot.exit_code(), static_cast<uint32_t>(c.status));

        SLOT_MARKERS m = slot.markers();
        EXPECT_EQ(m.finish_called, c.marker);
        if (c.marker) {
            EXPECT_TRUE(m.finish_called_empty);
        }
        EXPECT_FALSE(m.lockfile_left);
        EXPECT_FALSE(m.temporary_exit);
        // The whole of stderr.txt is passed as one element, which makes this a search through the
        // full text.
        EXPECT_TRUE(has_line_containing({read_text(slot.slot_path("stderr.txt"))}, "called vorna_finish"));

        // The second report came while the first still sat in the channel.
        auto log = app_log(slot);
        EXPECT_TRUE(has_line_containing(log, "progress 0.25 -> 0"));
        EXPECT_TRUE(has_line_containing(log, "progress 0.5 -> -103"));
        // The last message is the timer's final status: fraction done at the end of the range.
        auto statuses = slot.messages_on(SLOT_CHANNEL::status_out);
        // Guards front() and back() below and makes sure they are two different messages.
        ASSERT_GE(statuses.size(), 2u);
        STATUS_VALUES first = parse_status_values(statuses.front().text);
        // The application's own report arrives unscaled: 0.25, although the range ends at 0.8.
        EXPECT_DOUBLE_EQ(first.fraction_done, 0.25);
        STATUS_VALUES last = parse_status_values(statuses.back().text);
        EXPECT_DOUBLE_EQ(last.fraction_done, 0.8);
        EXPECT_TRUE(last.has_current_cpu_time);
        EXPECT_TRUE(last.has_checkpoint_cpu_time);
    }
}

// The exit code is 0, as after a normal finish, so the marker files alone tell the two endings
// apart.
TEST_F(RuntimeFinish, TemporaryExitLeavesTwoLines) {
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(app_options(dir_, {"temp-exit:600:Waiting to acquire lock"})), SLOT_OK);
    ASSERT_TRUE(slot.wait_exit(START_LIMIT));
    EXPECT_EQ(slot.exit_code(), 0u);
    SLOT_MARKERS m = slot.markers();
    EXPECT_TRUE(m.temporary_exit);
    // The delay and the reason from the script's word come back as one line each; lf_text evens
    // out the line ends before the exact comparison.
    EXPECT_EQ(lf_text(m.temporary_exit_text), "600\nWaiting to acquire lock\n");
    EXPECT_FALSE(m.finish_called);
    EXPECT_FALSE(m.lockfile_left);
}

// A quit or abort that arrives while a checkpoint is being written waits for it: the process
// ends inside checkpoint_done, even with the job runner's options (no direct action).
TEST_F(RuntimeCriticalSection, QuitAndAbortEndTheProcessAtCheckpointDone) {
    struct CASE {
        const char* request;
        uint32_t exit_code;
    } cases[] = {{"<quit/>", 0}, {"<abort/>", 194}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.request);
        SLOT_CLIENT slot;
        // The expected exit code also names the case's subfolder, so the codes in the table must
        // stay distinct.
        SLOT_OPTIONS o = app_options(dir_ + "\\" + std::to_string(c.exit_code),
                                     {"enter", "progress:0.1", "sleep:3", "checkpoint-done",
                                      "log:after checkpoint", "finish:0"});
        ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
        // The script reports progress after "enter" and before its sleep, so once a status is seen
        // the process is inside the critical section. Sending the request earlier could reach it
        // before the section began.
        ASSERT_TRUE(slot.wait_until([&] { return slot.status_count() > 0; }, START_LIMIT));
        double sent = slot.elapsed();
        slot.send_control(c.request);
        ASSERT_TRUE(slot.wait_exit(START_LIMIT));
        EXPECT_EQ(slot.exit_code(), c.exit_code);
        // Held back until the critical section ended, about 3 s after the report.
        EXPECT_GT(slot.elapsed() - sent, 2.0);
        auto log = app_log(slot);
        // Shows that the script did run, so the missing lines checked next mean an early end and
        // not an empty log.
        EXPECT_TRUE(has_line_containing(log, "entered"));
        // The application logs a call's result after it returns; no such line means
        // checkpoint_done never came back.
        EXPECT_FALSE(has_line_containing(log, "checkpoint-done ->"));
        EXPECT_FALSE(has_line_containing(log, "after checkpoint"));
        EXPECT_FALSE(slot.markers().finish_called);
        EXPECT_FALSE(slot.markers().lockfile_left);
    }
}

// With the job runner's options the runtime only records what the client asked for; the
// application keeps running and decides.
TEST_F(RuntimeStatus, WrapperOptionsOnlyRecordRequests) {
    // Watches for 7 s, past the last scheduled request at 6 s, so every request falls within the
    // watch.
    SLOT_OPTIONS o = app_options(dir_, {"watch:7", "finish:0"});
    o.schedule = {{1.0, "<suspend/>"},
                  {2.0, "<resume/>"},
                  {3.0, "<suspend/><resume/>"},
                  {4.0, "<reread_app_info/>"},
                  {5.0, "<quit/>"},
                  {6.0, "<abort/>"}};
    o.heartbeat_period = 0;
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    slot.run_for(0.5);
    // These numbers are looked for in the log below, where 5e6 is printed as 5e+06.
    slot.send_heartbeat("<heartbeat/><wss>1234.5</wss><max_wss>5e6</max_wss><suspend_network/>");
    ASSERT_TRUE(slot.wait_exit(START_LIMIT));
    EXPECT_EQ(slot.exit_code(), 0u);

    auto log = app_log(slot);
    std::vector<std::string> status;
    // Keeps the status lines alone, so an index into this list gives the order in which states
    // were seen.
    for (const std::string& l : log)
        if (l.compare(0, 7, "status ") == 0) status.push_back(l);
    // Index of the first status line with the text, or -1 if there is none.
    auto index_of = [&](const std::string& text) -> int {
        for (size_t i = 0; i < status.size(); ++i)
            if (status[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    int suspended = index_of("suspended=1");
    int quit = index_of("quit=1");
    int aborted = index_of("abort=1");
    // Suspend is sent at 1 s, quit at 5 s and abort at 6 s, and the flags must first appear in
    // that order, each on a later line. These are ASSERTs because quit is used as an index next,
    // and -1 would run outside the list.
    ASSERT_GE(suspended, 0);
    ASSERT_GT(quit, suspended);
    ASSERT_GT(aborted, quit);
    EXPECT_NE(status[static_cast<size_t>(quit)].find("suspended=0"), std::string::npos)
        << "a message with both suspend and resume ends resumed";
    // The reread request was sent a second before the quit, and its flag must still be set on the
    // first line that shows the quit.
    EXPECT_NE(status[static_cast<size_t>(quit)].find("reread=1"), std::string::npos);
    EXPECT_TRUE(has_line_containing(status, "wss=1234.5 max_wss=5e+06 suspend_network=1"));
    // Nothing was paused or ended by the runtime: the script ran to its finish.
    EXPECT_TRUE(has_line_containing(log, "finishing 0"));
    EXPECT_TRUE(slot.markers().finish_called);
}

// With direct action a suspension stops the worker thread (or every thread but the timer's)
// and the process's CPU time stands still until the resumption.
TEST_F(RuntimeSuspension, DirectSuspensionPausesTheWorker) {
    struct CASE {
        const char* init;
        // Whether the helper thread is expected to stop together with the worker.
        bool helper_paused;
    } cases[] = {{"defaults", false}, {"multithreaded", true}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.init);
        // Both threads tick for 9 s, long enough to cover the start, the pause of about 3 s and
        // some ticks after the resumption.
        SLOT_OPTIONS o = app_options(dir_ + "\\" + c.init,
                                     {"--init", c.init, "thread-ticks:helper.txt:9",
                                      "ticks:worker.txt:9", "finish:0"});
        SLOT_CLIENT slot;
        ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
        // Two status messages show that the runtime is up and reporting before the suspension is
        // sent.
        ASSERT_TRUE(slot.wait_until([&] { return slot.status_count() >= 2; }, START_LIMIT));
        slot.send_control("<suspend/>");
        // Gives the suspension time to take effect, so that the CPU time is measured only while
        // the threads should be standing still.
        slot.run_for(0.7);
        double suspended_from = wall_time();
        double cpu_from = slot.app_cpu_seconds();
        slot.run_for(2.5);
        double cpu_to = slot.app_cpu_seconds();
        double suspended_to = wall_time();
        slot.send_control("<resume/>");
        ASSERT_TRUE(slot.wait_exit(START_LIMIT));
        EXPECT_EQ(slot.exit_code(), 0u);

        auto worker = tick_times(slot, "worker.txt");
        auto helper = tick_times(slot, "helper.txt");
        // The gap starts at the last tick before the pause, which lies earlier than suspended_from
        // by the 0.7 s wait and more; hence the window opens 1.5 s sooner. The pause lasts about
        // 0.7 + 2.5 = 3.2 s, so a gap above 2.5 s is expected even if the suspension took hold a
        // little late.
        EXPECT_GT(largest_gap(worker, suspended_from - 1.5, suspended_to), 2.5);
        // back() on an empty list is undefined, so the test stops here if the worker never ticked.
        ASSERT_FALSE(worker.empty());
        EXPECT_GT(worker.back(), suspended_to) << "the worker ticks again after the resumption";
        double helper_gap = largest_gap(helper, suspended_from - 1.5, suspended_to);
        if (c.helper_paused) {
            EXPECT_GT(helper_gap, 2.5);
            // CPU time is that of the whole process, so it is checked only where the helper is
            // paused too; a helper that goes on ticking may use some.
            EXPECT_LT(cpu_to - cpu_from, 0.3);
        } else {
            // A paused helper would show a gap of more than 2.5 s; staying under 1.5 s means it
            // ticked through the suspension.
            EXPECT_LT(helper_gap, 1.5);
        }
    }
}

// The timer's own status maps the application's fraction into the init data's range and adds
// the CPU time of earlier runs.
TEST_F(RuntimeStatus, AutomaticStatusMapsFractionIntoRange) {
    // "fraction" only sets the value and the sleep leaves time for the timer to send it, unlike
    // "progress", which reports at once.
    SLOT_OPTIONS o = app_options(dir_, {"--init", "defaults", "fraction:0.5", "sleep:3", "finish:0"});
    o.fraction_done_start = 0.2;
    o.fraction_done_end = 0.6;
    o.wu_cpu_time = 100;
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    ASSERT_TRUE(slot.wait_exit(START_LIMIT));
    EXPECT_EQ(slot.exit_code(), 0u);
    auto statuses = slot.messages_on(SLOT_CHANNEL::status_out);
    ASSERT_GE(statuses.size(), 2u);
    STATUS_VALUES mid = parse_status_values(statuses.front().text);
    // 0.2 + 0.5 * (0.6 - 0.2) = 0.4.
    EXPECT_NEAR(mid.fraction_done, 0.4, 1e-9);
    // The 100 s of earlier runs plus what this run has used; the upper bound leaves 30 s for a
    // slow machine.
    EXPECT_GE(mid.current_cpu_time, 100.0);
    EXPECT_LT(mid.current_cpu_time, 130.0);
    // The script makes no checkpoint, so this stays at exactly the earlier runs' time.
    EXPECT_DOUBLE_EQ(mid.checkpoint_cpu_time, 100.0);
    // After the finish the fraction is the end of the range, whatever the application last set.
    EXPECT_NEAR(parse_status_values(statuses.back().text).fraction_done, 0.6, 1e-9);
}

// Without init data the runtime must still start, accept a progress report with result 0, and
// finish with its marker, while sending nothing to the client.
TEST_F(RuntimeStandalone, NoInitDataMeansNoMessages) {
    SLOT_OPTIONS o = app_options(dir_, {"--init", "defaults", "init-data", "progress:0.5",
                                        "sleep:1.5", "finish:0"});
    o.write_init_data = false;
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    ASSERT_TRUE(slot.wait_exit(START_LIMIT));
    EXPECT_EQ(slot.exit_code(), 0u);
    EXPECT_EQ(slot.status_count(), 0);
    auto log = app_log(slot);
    EXPECT_TRUE(has_line_containing(log, "init-data standalone=1 comm_obj_name= client_pid=0"));
    // The blank after 300 ends the number, so a value such as 3000 or 300.5 wouldn't match.
    EXPECT_TRUE(has_line_containing(log, "checkpoint_period=300 "));
    EXPECT_TRUE(has_line_containing(log, "checkpoint_period_seconds=300"));
    EXPECT_TRUE(has_line_containing(log, "progress 0.5 -> 0"));
    EXPECT_TRUE(has_line_containing({read_text(slot.slot_path("stderr.txt"))},
                                    "Can't open init data file - running in standalone mode"));
    EXPECT_TRUE(slot.markers().finish_called);
}

// What the slot client writes is what the runtime reads, and parsing then writing again gives
// the very same file.
TEST_F(RuntimeInitData, WrittenValuesReachTheApplication) {
    SLOT_OPTIONS o = app_options(dir_, {"init-data", "finish:0"});
    // The process id keeps the name apart from that of another test process running at the same
    // time.
    o.comm_obj_name = "e2e_init_data_" + std::to_string(GetCurrentProcessId());
    o.wu_cpu_time = 12.5;
    o.checkpoint_period = 59.9;
    o.fraction_done_start = 0.25;
    o.fraction_done_end = 0.75;
    o.client_pid_mode = CLIENT_PID_MODE::given;
    o.client_pid = 4242;
    // The name holds characters that XML must escape, so it survives only if writer and parser
    // agree on the escaping.
    o.adjust_init_data = [](APP_INIT_DATA& d) {
        std::strcpy(d.user_name, "A & B <team>");
        d.userid = 7;
    };
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    ASSERT_TRUE(slot.wait_exit(START_LIMIT));
    EXPECT_EQ(slot.exit_code(), 0u);
    // The period in whole seconds is cut, not rounded: 59.9 gives 59.
    EXPECT_TRUE(has_line_containing(app_log(slot),
                                    "init-data standalone=0 comm_obj_name=" + o.comm_obj_name +
                                        " client_pid=4242 wu_cpu_time=12.5 checkpoint_period=59.9 "
                                        "fraction_done_start=0.25 fraction_done_end=0.75 "
                                        "checkpoint_period_seconds=59"));

    std::string written = read_text(slot.slot_path("init_data.xml"));
    FILE* f = std::fopen(slot.slot_path("init_data.xml").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    APP_INIT_DATA parsed;
    // Gives every run of the parser the same starting state, so the result doesn't depend on what
    // the new object held.
    parsed.clear();
    ASSERT_EQ(parse_init_data_file(f, parsed), 0);
    std::fclose(f);
    EXPECT_STREQ(parsed.user_name, "A & B <team>");
    EXPECT_EQ(parsed.userid, 7);
    std::string again_path = slot.slot_path("again.xml");
    FILE* g = std::fopen(again_path.c_str(), "wb");
    ASSERT_NE(g, nullptr);
    write_init_data(g, parsed);
    std::fclose(g);
    // Both texts went through read_text, so a difference in line ends alone doesn't count.
    EXPECT_EQ(read_text(again_path), written);
}

// The notices an application posts, and the client's answers it reads.
TEST_F(RuntimeNotices, TrickleUploadAndGraphics) {
    SLOT_OPTIONS o = app_options(dir_,
                                 {"--init", "defaults", "trickle-up:progress:<x>1</x>", "upload:result.dat",
                                  "web-graphics:http://127.0.0.1:8080/g", "remote-desktop:host:5901",
                                  "trickle-down:20", "upload-status:result.dat", "sleep:2",
                                  "upload-status:result.dat", "finish:0"});
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    // Waits for the application's own notice first, which shows that it is running and has posted
    // its files before the client answers.
    ASSERT_TRUE(slot.wait_until([&] { return !slot.messages_on(SLOT_CHANNEL::trickle_out).empty(); },
                                START_LIMIT));
    // Left empty on purpose of the check below, which looks for the file's name in the log and not
    // for content.
    FILE* t = std::fopen(slot.slot_path("trickle_down_7.xml").c_str(), "wb");
    ASSERT_NE(t, nullptr);
    std::fclose(t);
    FILE* u = std::fopen(slot.slot_path("vorna_ufs_result.dat").c_str(), "wb");
    ASSERT_NE(u, nullptr);
    std::fputs("<status>-5</status>\n", u);
    std::fclose(u);
    // Both files are complete and closed by now, so the application can't learn of them before
    // they can be read. One message carries both notices.
    ASSERT_TRUE(slot.send_trickle_down("<have_trickle_down/>\n<upload_file_status/>\n"));
    ASSERT_TRUE(slot.wait_exit(START_LIMIT));
    EXPECT_EQ(slot.exit_code(), 0u);

    // The trickle and the upload must be announced together, in this order, within one message.
    EXPECT_TRUE(has_message(slot, SLOT_CHANNEL::trickle_out, "<have_new_trickle_up/>\n<have_new_upload_file/>\n"));
    EXPECT_TRUE(has_message(slot, SLOT_CHANNEL::graphics_out,
                            "<web_graphics_url>http://127.0.0.1:8080/g</web_graphics_url>"));
    EXPECT_TRUE(has_message(slot, SLOT_CHANNEL::graphics_out, "<remote_desktop_addr>host:5901</remote_desktop_addr>"));
    // An exact comparison: the variety line comes first, then the text from the script with no
    // line end added.
    EXPECT_EQ(read_text(slot.slot_path("trickle_up.xml")), "<variety>progress</variety>\n<x>1</x>");
    EXPECT_TRUE(std::filesystem::exists(slot.slot_path("vorna_ufr_result.dat")));
    auto log = app_log(slot);
    EXPECT_TRUE(has_line_containing(log, "trickle-up -> 0"));
    EXPECT_TRUE(has_line_containing(log, "upload -> 0"));
    EXPECT_TRUE(has_line_containing(log, "trickle-down -> 1 trickle_down_7.xml"));
    // The script asks for the upload status twice, before and after a sleep; either answer
    // satisfies this.
    EXPECT_TRUE(has_line_containing(log, "upload-status -> -5"));
}

// The script would sleep for 60 s, so an end within 10 s of the request comes from the quit. Its
// exit code 0 is the same as a normal finish's, and the absent finish marker tells them apart.
TEST_F(RuntimeControl, DirectQuitEndsTheProcess) {
    SLOT_OPTIONS o = app_options(dir_, {"--init", "defaults", "sleep:60", "finish:0"});
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    ASSERT_TRUE(slot.wait_until([&] { return slot.status_count() > 0; }, START_LIMIT));
    double sent = slot.elapsed();
    slot.send_control("<quit/>");
    ASSERT_TRUE(slot.wait_exit(START_LIMIT));
    EXPECT_EQ(slot.exit_code(), 0u);
    EXPECT_LT(slot.elapsed() - sent, 10.0);
    EXPECT_FALSE(slot.markers().finish_called);
    EXPECT_FALSE(slot.markers().lockfile_left);
}

}  // namespace
