#include <gtest/gtest.h>

#include "tools/slot/slot_console.h"

namespace {

TEST(SlotConsole, ProgressLine) {
    PROGRESS_VIEW v;
    v.elapsed = 31.9;
    // Without a status the fraction and both times are dashes instead of zeros, so "not reported"
    // cannot be mistaken for "no progress". The elapsed 31.9 s is cut to 31, not rounded to 32.
    EXPECT_EQ(progress_line(v, 10), "[----------]   --%   cpu --  ckpt --  elapsed 0:00:31  running");
    v.has_status = true;
    v.status = parse_status_values("<current_cpu_time>12.34</current_cpu_time>"
                                   "<checkpoint_cpu_time>59.96</checkpoint_cpu_time>"
                                   "<fraction_done>0.45</fraction_done>");
    v.suspended = true;
    // The bar rounds down: 0.45 of 10 cells is 4.5, drawn as 4. The checkpoint's 59.96 rounds to
    // 60.0 and must carry into the minutes as 0:01:00.0, not appear as 0:00:60.0.
    EXPECT_EQ(progress_line(v, 10),
              "[####------]  45.0%  cpu 0:00:12.3  ckpt 0:01:00.0  elapsed 0:00:31  suspended");
    // Out-of-range fractions keep the bar inside its brackets.
    v.status.fraction_done = 1.7;
    EXPECT_EQ(progress_line(v, 4).substr(0, 6), "[####]");
    v.status.fraction_done = -0.5;
    EXPECT_EQ(progress_line(v, 4).substr(0, 6), "[----]");
}

TEST(SlotConsole, Durations) {
    // 3723.4 is 3600 + 2 * 60 + 3.4, and the fraction is dropped because tenths are not asked for.
    // A negative duration is shown as zero.
    EXPECT_EQ(format_duration(3723.4, false), "1:02:03");
    EXPECT_EQ(format_duration(0.04, true), "0:00:00.0");
    EXPECT_EQ(format_duration(-5, false), "0:00:00");
}

TEST(SlotConsole, MessageLines) {
    SLOT_MESSAGE m;
    m.time = 12.34;
    m.channel = SLOT_CHANNEL::status_out;
    m.text = "<current_cpu_time>3.21</current_cpu_time>\n<fraction_done>0.45</fraction_done>\n";
    // A status is summarised with the fraction first, although the CPU time comes first in the
    // message. The arrow shows the direction, which follows from the channel.
    EXPECT_EQ(message_line(m), "    12.3 s  <- status_out   fraction 0.4500, cpu 3.21 s");
    m.channel = SLOT_CHANNEL::control_in;
    m.text = "<suspend/>\n";
    EXPECT_EQ(message_line(m), "    12.3 s  -> control_in   <suspend/>");
    // What an application sends cannot drive the terminal.
    m.channel = SLOT_CHANNEL::graphics_out;
    m.text = "<web_graphics_url>\x1b[2Jx\tz</web_graphics_url>\r\n";
    // The escape byte and the tab are written out as \x1b and \x09, while the line end at the
    // close of the message is dropped.
    EXPECT_EQ(message_line(m), "    12.3 s  <- graphics_out <web_graphics_url>\\x1b[2Jx\\x09z</web_graphics_url>");
}

TEST(SlotConsole, FinalReport) {
    FINAL_STATE lock;
    lock.exit_code = 0xFFFFFF94u;
    lock.cpu_seconds = 0.25;
    lock.program = "vorna_wrapper.exe";
    lock.markers.temporary_exit = true;
    lock.markers.temporary_exit_text = "600\nWaiting to acquire lock\n";
    lock.markers.lockfile_left = true;
    EXPECT_EQ(final_report(lock),
              "exit code: -108 (0xffffff94): fopen() failed\n"
              "cpu time: 0.250 s, of vorna_wrapper.exe's own process\n"
              "vorna_finish_called: absent: the job failed with -108\n"
              "vorna_temporary_exit: present: \"600\" \"Waiting to acquire lock\"\n"
              "vorna_lockfile: left behind\n");
    FINAL_STATE done;
    done.exit_code = 1;
    done.timed_out = done.ended_by_force = true;
    done.timeout = 30;
    done.markers.finish_called = done.markers.finish_called_empty = true;
    // The wrapper's own figures for the job, as its log has them.
    done.job_usage = "job used: run 4.0 s, suspended 0.0 s; 1 task and no daemons in this run";
    EXPECT_EQ(final_report(done),
              "time limit of 30 s reached: quit sent; the application still ran when its grace "
              "ended and was ended with its processes\n"
              "exit code: 1 (0x00000001)\n"
              "cpu time: 0.000 s, of the application's own process\n"
              "job used: run 4.0 s, suspended 0.0 s; 1 task and no daemons in this run\n"
              "vorna_finish_called: present\n"
              "vorna_temporary_exit: absent\n");
    // Why the finish marker is absent, and whose CPU time is whose.
    struct {
        uint32_t exit_code;
        bool timed_out;
        bool temporary_exit;
        const char* line;
    } absent[] = {
        {195, false, false, "vorna_finish_called: absent: the job failed with 195\n"},
        {0, false, false, "vorna_finish_called: absent: the job stopped without finishing"},
        {0, false, true, "vorna_finish_called: absent: the job asked to be started again later"},
        {0, true, false, "time limit of 5 s reached: quit sent, and the application quit\n"},
        {0, true, false, "vorna_finish_called: absent: the job was stopped at the time limit"},
    };
    for (const auto& c : absent) {
        FINAL_STATE s;
        s.exit_code = c.exit_code;
        s.timed_out = c.timed_out;
        s.timeout = 5;
        s.markers.temporary_exit = c.temporary_exit;
        s.program = "vorna_wrapper.exe";
        s.cpu_seconds = 0.33;
        s.has_reported_cpu = true;
        s.reported_cpu = 10.4;
        const std::string report = final_report(s);
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
        EXPECT_NE(report.find("cpu time: 0.330 s, of vorna_wrapper.exe's own process; it last "
                              "reported 10.400 s for the job\n"),
                  std::string::npos)
            << report;
    }
    // A crash's status is no error number of ours: shown as a number only.
    FINAL_STATE crash;
    crash.exit_code = 0xC0000005u;
    EXPECT_EQ(final_report(crash).substr(0, 41), "exit code: -1073741819 (0xc0000005)\ncpu t");
}

}  // namespace
