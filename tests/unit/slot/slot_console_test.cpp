#include <gtest/gtest.h>

#include "tools/slot/slot_console.h"

namespace {

TEST(SlotConsole, ProgressLine) {
    PROGRESS_VIEW v;
    v.elapsed = 31.9;
    EXPECT_EQ(progress_line(v, 10), "[----------]   --%   cpu --  ckpt --  elapsed 0:00:31  running");
    v.has_status = true;
    v.status = parse_status_values("<current_cpu_time>12.34</current_cpu_time>"
                                   "<checkpoint_cpu_time>59.96</checkpoint_cpu_time>"
                                   "<fraction_done>0.45</fraction_done>");
    v.suspended = true;
    EXPECT_EQ(progress_line(v, 10),
              "[####------]  45.0%  cpu 0:00:12.3  ckpt 0:01:00.0  elapsed 0:00:31  suspended");
    // Out-of-range fractions keep the bar inside its brackets.
    v.status.fraction_done = 1.7;
    EXPECT_EQ(progress_line(v, 4).substr(0, 6), "[####]");
    v.status.fraction_done = -0.5;
    EXPECT_EQ(progress_line(v, 4).substr(0, 6), "[----]");
}

TEST(SlotConsole, Durations) {
    EXPECT_EQ(format_duration(3723.4, false), "1:02:03");
    EXPECT_EQ(format_duration(0.04, true), "0:00:00.0");
    EXPECT_EQ(format_duration(-5, false), "0:00:00");
}

TEST(SlotConsole, MessageLines) {
    SLOT_MESSAGE m;
    m.time = 12.34;
    m.channel = SLOT_CHANNEL::status_out;
    m.text = "<current_cpu_time>3.21</current_cpu_time>\n<fraction_done>0.45</fraction_done>\n";
    EXPECT_EQ(message_line(m), "    12.3 s  <- status_out   fraction 0.4500, cpu 3.21 s");
    m.channel = SLOT_CHANNEL::control_in;
    m.text = "<suspend/>\n";
    EXPECT_EQ(message_line(m), "    12.3 s  -> control_in   <suspend/>");
    // What an application sends cannot drive the terminal.
    m.channel = SLOT_CHANNEL::graphics_out;
    m.text = "<web_graphics_url>\x1b[2Jx\tz</web_graphics_url>\r\n";
    EXPECT_EQ(message_line(m), "    12.3 s  <- graphics_out <web_graphics_url>\\x1b[2Jx\\x09z</web_graphics_url>");
}

TEST(SlotConsole, FinalReport) {
    SLOT_MARKERS m;
    m.temporary_exit = true;
    m.temporary_exit_text = "600\nWaiting to acquire lock\n";
    m.lockfile_left = true;
    EXPECT_EQ(final_report(0xFFFFFF94u, 0.25, false, 0, m),
              "exit code: -108 (0xffffff94): fopen() failed\n"
              "cpu time: 0.250 s\n"
              "vorna_finish_called: absent\n"
              "vorna_temporary_exit: present: \"600\" \"Waiting to acquire lock\"\n"
              "vorna_lockfile: left behind\n");
    SLOT_MARKERS done;
    done.finish_called = done.finish_called_empty = true;
    EXPECT_EQ(final_report(1, 0, true, 30, done),
              "time limit of 30 s reached: the application was ended\n"
              "exit code: 1 (0x00000001)\n"
              "cpu time: 0.000 s\n"
              "vorna_finish_called: present\n"
              "vorna_temporary_exit: absent\n");
    // A crash's status is no error number of ours: shown as a number only.
    EXPECT_EQ(final_report(0xC0000005u, 0, false, 0, SLOT_MARKERS()).substr(0, 41),
              "exit code: -1073741819 (0xc0000005)\ncpu t");
}

}  // namespace
