// The usage lines as a project gets them back: one per task however it ended, then the job's,
// and vorna_slot's report repeating the job's.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/wrapper_run.h"

namespace {

class Usage : public WrapperRun {
protected:
    // The lines of stderr.txt holding `text`, in order.
    std::vector<std::string> log_lines_with(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : lines("stderr.txt")) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }
    // Where a line is in stderr.txt (npos: not there).
    size_t position(const std::string& line) const { return log().find(line); }
};

// The figure after `name` in a usage line, in MiB where it is memory; -1 when it is absent.
double figure(const std::string& line, const std::string& name) {
    const size_t at = line.find(", " + name + " ");
    if (at == std::string::npos) return -1;
    char* end = nullptr;
    const double value = std::strtod(line.c_str() + at + name.size() + 3, &end);
    const std::string unit(end, end + 4);
    if (unit == " GiB") return value * 1024;
    return value;
}

TEST_F(Usage, ATaskWithChildrenAndMemoryHeldThenTheJobAndVornaSlotsReport) {
    // The memory is held in a child, beyond the task's own process, for longer than the ten
    // seconds between two samples: only the samples' walks can see it under Wine, whose job
    // accounting reads 0 for it.
    write_job(app_task("run:hold:210,sleep:15 run:exit:0"));
    const std::string out_path = path("vorna_slot_out.txt");
    const DWORD code = run_to_file(bin_dir() + "\\vorna_slot.exe",
                                   quoted_arguments({"--slot", dir_, wrapper()}), dir_.c_str(),
                                   out_path, 120000);
    const std::string report = lf_text(read("vorna_slot_out.txt"));
    ASSERT_EQ(code, 0u) << report << log();

    const std::vector<std::string> used = log_lines_with(" used: ");
    ASSERT_EQ(used.size(), 2u) << log();
    const std::string& task_line = used[0];
    EXPECT_NE(task_line.find("): task 1 (" + task_app() + ") used: run "), std::string::npos)
        << task_line;
    EXPECT_NE(task_line.find("; it exited with status 0x0"), std::string::npos) << task_line;
    EXPECT_GE(figure(task_line, "peak memory"), 200.0) << task_line;
    EXPECT_NE(task_line.find(" MiB (sampled), processes "), std::string::npos) << task_line;
    // The task and its two children: not the console host the system starts, inside the task's
    // job, for the console the task gets (the children share it).
    EXPECT_EQ(figure(task_line, "processes"), 3.0) << task_line;

    // The job's line follows the task's, ends the story before the finish, and is what
    // vorna_slot reports.
    const std::string& job_line = used[1];
    ASSERT_NE(job_line.find("): job used: run "), std::string::npos) << job_line;
    EXPECT_NE(job_line.find("; 1 task and no daemons in this run"), std::string::npos) << job_line;
    EXPECT_GE(figure(job_line, "peak memory"), 200.0) << job_line;
    EXPECT_EQ(figure(job_line, "processes"), 3.0) << job_line;
    EXPECT_LT(position(task_line), position(job_line));
    EXPECT_LT(position(job_line), position("called vorna_finish")) << log();
    const std::string job_text = job_line.substr(job_line.find("job used: "));
    EXPECT_NE(report.find("\n" + job_text + "\n"), std::string::npos) << report;
}

TEST_F(Usage, ATaskStoppedAtItsLimitAndOneEndedByAQuitEachHaveTheirLine) {
    write_job(app_daemon("sleep:600") + app_task("sleep:600", "<time_limit>1</time_limit>") +
              app_task("pid:t2.pid sleep:600"));
    start();
    ASSERT_TRUE(wait_for([&] { return exists("t2.pid"); }, 60)) << log();
    slot().send_control("<suspend/>");
    slot().run_for(2.0);
    slot().send_control("<resume/>");
    slot().run_for(0.5);
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30)) << log();
    EXPECT_EQ(slot().exit_code(), 0u) << log();

    const std::vector<std::string> used = log_lines_with(" used: ");
    ASSERT_EQ(used.size(), 3u) << log();
    EXPECT_NE(used[0].find(": task 1 ("), std::string::npos) << used[0];
    EXPECT_NE(used[0].find("; it was stopped at its time limit of 1 s"), std::string::npos)
        << used[0];
    EXPECT_NE(used[1].find(": task 2 ("), std::string::npos) << used[1];
    EXPECT_NE(used[1].find("; it was ended as the job quit"), std::string::npos) << used[1];
    // The two seconds between the requests, give or take the timer's tick at either end.
    const size_t at = used[1].find(", suspended ");
    ASSERT_NE(at, std::string::npos) << used[1];
    EXPECT_GE(std::atof(used[1].c_str() + at + 12), 1.5) << used[1];
    EXPECT_NE(used[2].find("): job used: "), std::string::npos) << used[2];
    EXPECT_NE(used[2].find("; 2 tasks and 1 daemon in this run"), std::string::npos) << used[2];
}

TEST_F(Usage, AFailedTasksLineThenTheJobsBeforeTheFinish) {
    write_job(app_task("exit:3") + app_task("write:never.txt:ran"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 195u) << log();
    const std::vector<std::string> used = log_lines_with(" used: ");
    ASSERT_EQ(used.size(), 2u) << log();
    EXPECT_NE(used[0].find(": task 1 ("), std::string::npos) << used[0];
    EXPECT_NE(used[0].find("; it exited with status 0x3"), std::string::npos) << used[0];
    // One console program, its console's host left out.
    EXPECT_EQ(figure(used[0], "processes"), 1.0) << used[0];
    EXPECT_NE(used[1].find("; 1 task and no daemons in this run"), std::string::npos) << used[1];
    EXPECT_LT(position(used[1]), position("called vorna_finish")) << log();
}

}  // namespace
