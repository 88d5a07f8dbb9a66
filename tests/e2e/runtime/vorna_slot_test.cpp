// vorna_slot as a program: its exit statuses, its report, its events file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/e2e/runtime/runtime_app_run.h"

namespace {

// The path is cut just after its last backslash, so vorna_slot.exe is taken from the folder that
// holds the runtime application. With no backslash, find_last_of gives npos, adding 1 wraps to 0,
// and the bare file name is left.
std::string vorna_slot_path() {
    std::string app = runtime_app_path();
    return app.substr(0, app.find_last_of('\\') + 1) + "vorna_slot.exe";
}

// Runs vorna_slot with `args` in `dir`, its output (both streams) into out.txt there; returns
// its exit code.
DWORD run_vorna_slot(const std::string& dir, const std::vector<std::string>& args, std::string& output) {
    // The capture file lies in `dir` itself, so a second call with the same `dir` uses the same
    // out.txt. The text is therefore read back into `output` before returning, whatever the exit
    // code, and callers can print it when a check fails.
    const std::string out_path = dir + "\\out.txt";
    const DWORD code = run_to_file(vorna_slot_path(), quoted_arguments(args), dir.c_str(), out_path, 120000);
    output = read_text(out_path);
    return code;
}

using VornaSlot = SLOT_FIXTURE;

TEST_F(VornaSlot, ExitStatusesOfItsOwnFailures) {
    std::string dir = dir_;
    std::string app = runtime_app_path();
    // The segment of a run still in progress cannot be created a second time.
    SLOT_OPTIONS busy = app_options(dir + "\\busy", {"sleep:60"});
    // The process id keeps two runs of this test on one machine from claiming the same name. The
    // row that expects status 4 passes this very name, so `holder` has to stay in scope until the
    // loop is done.
    busy.comm_obj_name = "vorna_slot_test_busy_" + std::to_string(GetCurrentProcessId());
    SLOT_CLIENT holder;
    ASSERT_EQ(holder.start(busy), SLOT_OK) << holder.error();

    // A file that is no program: the system's reason must still come as one line.
    const std::string not_a_program = dir + "\\not_a_program.exe";
    FILE* f = std::fopen(not_a_program.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("plain text\n", f);
    // Closed before any row runs, so the text is on disk and this process no longer has the file
    // open when vorna_slot tries to start it.
    std::fclose(f);

    // Each row gives the arguments, the expected exit status and a piece of text the output must
    // hold. The rows that name a slot use different ones, s1 to s4, so none meets another's files.
    struct CASE {
        std::vector<std::string> args;
        DWORD status;
        const char* says;
    } cases[] = {
        {{}, 2, "no program given"},
        {{"--at", "5:dance", app}, 2, "unknown request"},
        {{"--init-data", dir + "\\missing.xml", "--slot", "s1", app, "finish:0"}, 3, "cannot open the init data file"},
        {{"--comm-obj-name", busy.comm_obj_name, "--slot", "s2", app, "finish:0"}, 4, "cannot create the shared segment"},
        {{"--slot", "s3", dir + "\\no_such_program.exe"}, 5, "cannot find the application"},
        {{"--slot", "s4", not_a_program}, 5, "cannot start"},
        {{"--help"}, 0, "--print-init-data FILE"},
    };
    for (const CASE& c : cases) {
        std::string output;
        EXPECT_EQ(run_vorna_slot(dir, c.args, output), c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        // Status 2 and the help text are checked for their fragment only. From 3 up the output
        // must begin with the program's name, since rfind from position 0 matches nowhere else,
        // and hold exactly one newline.
        if (c.status >= 3) {
            EXPECT_EQ(output.rfind("vorna_slot: ", 0), 0u) << output;
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        }
    }
}

TEST_F(VornaSlot, ReportsAndEventsOfARun) {
    std::string dir = dir_;
    std::string output;
    // The slot and the events file are given as relative names; they land in `dir` because
    // vorna_slot runs there.
    DWORD code = run_vorna_slot(dir, {"--slot", "s", "--events", "ev.json", "--at", "0.5:text:<hello/>", runtime_app_path(), "--init", "defaults", "fraction:0.5", "sleep:2", "finish:7"},
                                output);
    EXPECT_EQ(code, 7u) << output;
    EXPECT_NE(output.find("exit code: 7 (0x00000007)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("vorna_finish_called: absent: the job failed with 7\n"), std::string::npos) << output;
    EXPECT_NE(output.find("<- status_out   fraction 0.5000"), std::string::npos) << output;
    EXPECT_NE(output.find("-> control_in   <hello/>"), std::string::npos) << output;

    std::string events = read_text(dir + "\\ev.json");
    EXPECT_EQ(events.rfind("{\"t\":0.000,\"event\":\"start\",\"pid\":", 0), 0u) << events;
    // The two closing braces are part of the check: the first ends the values, so `hello` is the
    // only one, and the second ends the event.
    EXPECT_NE(events.find("\"dir\":\"to_app\",\"channel\":\"control_in\",\"text\":\"<hello/>\",\"values\":{\"hello\":true}}"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("\"values\":{\"current_cpu_time\":"), std::string::npos) << events;
    EXPECT_NE(events.find("\"event\":\"exit\",\"exit_code\":7,\"cpu_seconds\":"), std::string::npos) << events;
    EXPECT_NE(events.find("\"event\":\"markers\",\"finish_called\":false,\"temporary_exit\":null,\"lockfile_left\":false}"),
              std::string::npos)
        << events;
}

TEST_F(VornaSlot, TimeoutEndsTheApplication) {
    std::string dir = dir_;
    std::string output;
    // With the job runner's options a quit is only recorded, so the time limit has to terminate.
    DWORD code = run_vorna_slot(dir, {"--slot", "s", "--timeout", "2", runtime_app_path(), "sleep:60"}, output);
    EXPECT_EQ(code, 124u) << output;
    EXPECT_NE(output.find("time limit reached: sending quit"), std::string::npos) << output;
    EXPECT_NE(output.find("still running 5 s after the quit: terminating"), std::string::npos) << output;
    EXPECT_NE(output.find("time limit of 2 s reached: quit sent; the application still ran when its grace ended and was ended"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("vorna_lockfile: left behind"), std::string::npos) << output;
}

TEST_F(VornaSlot, PrintInitDataWritesTheWrittenForm) {
    std::string dir = dir_;
    SLOT_OPTIONS o = app_options(dir + "\\s", {"finish:0"});
    o.wu_cpu_time = 3.5;
    SLOT_CLIENT slot;
    ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
    ASSERT_TRUE(slot.wait_exit(60));
    std::string output;
    EXPECT_EQ(run_vorna_slot(dir, {"--print-init-data", slot.slot_path("init_data.xml")}, output), 0u);
    EXPECT_EQ(output, read_text(slot.slot_path("init_data.xml")));
    // Also guards the comparison above, which two empty texts would pass. 3.5 is written with six
    // decimals.
    EXPECT_NE(output.find("<wu_cpu_time>3.500000</wu_cpu_time>"), std::string::npos) << output;
}

TEST_F(VornaSlot, PrintInitDataHidesCredentials) {
    std::string dir = dir_;
    const std::string path = dir + "\\init_data.xml";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("<app_init_data>\n<authenticator>key-1234</authenticator>\n"
               "<proxy_info>\n<http_server_name>p</http_server_name>\n"
               "<http_user_passwd>pw-5678</http_user_passwd>\n</proxy_info>\n"
               "</app_init_data>\n",
               f);
    std::fclose(f);
    std::string output;
    EXPECT_EQ(run_vorna_slot(dir, {"--print-init-data", path}, output), 0u) << output;
    EXPECT_EQ(output.find("key-1234"), std::string::npos) << output;
    EXPECT_EQ(output.find("pw-5678"), std::string::npos) << output;
    // The elements must remain with the placeholder inside; leaving them out altogether would
    // satisfy the two searches above but not these.
    EXPECT_NE(output.find("<authenticator>(hidden)</authenticator>"), std::string::npos) << output;
    EXPECT_NE(output.find("<http_user_passwd>(hidden)</http_user_passwd>"), std::string::npos) << output;
}

}  // namespace
