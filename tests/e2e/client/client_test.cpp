// The wrapper seen only from the client's side of the slot: the texts it sends, the lines it
// logs, the files it leaves, its exit code, and a quit followed by the client's restart.
#include <regex>

#include "tests/common/wrapper_run.h"

namespace {

// A number as the link writes it ("%e").
const std::string E = "-?[0-9]\\.[0-9]{6}e[+-][0-9]{2,3}";

std::string element(const std::string& text, const std::string& name) {
    const std::string open = "<" + name + ">";
    const size_t from = text.find(open);
    if (from == std::string::npos) return "";
    const size_t to = text.find("</" + name + ">", from);
    return to == std::string::npos ? "" : text.substr(from + open.size(), to - from - open.size());
}

using ClientView = WrapperRun;

TEST_F(ClientView, StatusMessagesLogLinesAndMarkersOfAFinishedJob) {
    options_.fraction_done_start = 0.25;
    options_.fraction_done_end = 0.75;
    // The task outlives the tenth poll, where its tree's CPU time is sampled.
    write_job(app_task("progress:f.txt:4:0.6 burn:2 sleep:10",
                       "<fraction_done_filename>f.txt</fraction_done_filename>"));
    start();
    ASSERT_TRUE(finish()) << log();
    EXPECT_EQ(slot().exit_code(), 0u) << log();

    const std::vector<SLOT_MESSAGE> sent = slot().messages_on(SLOT_CHANNEL::status_out);
    ASSERT_GE(sent.size(), 3u) << log();
    const std::regex report("<current_cpu_time>" + E + "</current_cpu_time>\n" +
                            "<checkpoint_cpu_time>" + E + "</checkpoint_cpu_time>\n" +
                            "<fraction_done>" + E + "</fraction_done>\n");
    double last_fraction = 0;
    for (const SLOT_MESSAGE& m : sent) {
        EXPECT_TRUE(std::regex_match(m.text, report)) << m.text;
        if (&m == &sent.back()) break;  // the finish's own message, in the client's range
        const double f = atof(element(m.text, "fraction_done").c_str());
        EXPECT_GE(f, last_fraction) << m.text;
        last_fraction = f;
    }
    // The job's own reports carry the task's fraction as it is; only the finish maps the job
    // into the client's range, and it reports the CPU time the task used, not the wrapper's.
    const std::string& final_text = sent.back().text;
    EXPECT_EQ(element(final_text, "fraction_done"), "7.500000e-01") << final_text;
    EXPECT_GT(atof(element(final_text, "current_cpu_time").c_str()), 1.5) << final_text;
    EXPECT_GT(atof(element(final_text, "checkpoint_cpu_time").c_str()), 1.5) << final_text;
    const std::string& before_final = sent[sent.size() - 2].text;
    EXPECT_EQ(element(before_final, "fraction_done"), "1.000000e+00") << before_final;

    const SLOT_MARKERS m = slot().markers();
    EXPECT_TRUE(m.finish_called_empty);
    EXPECT_FALSE(m.lockfile_left);
    EXPECT_FALSE(m.temporary_exit);
    const std::regex checkpoint("1 [0-9]+\\.[0-9]{6}\r?\n");
    EXPECT_TRUE(std::regex_match(read("wrapper_checkpoint.txt"), checkpoint))
        << read("wrapper_checkpoint.txt");

    // Each line: local time, the wrapper's process id, the message; in the order of the run.
    const std::regex prefix("[0-9]{2}:[0-9]{2}:[0-9]{2} \\(" + std::to_string(slot().pid()) +
                            "\\): ");
    const std::vector<std::string> expected = {
        "wrapper: starting",
        "wrapper: running " + task_app() +
            " (progress:f.txt:4:0.6 burn:2 sleep:10) at idle priority",
        "called vorna_finish",
    };
    size_t next = 0;
    for (const std::string& line : lines("stderr.txt")) {
        if (next == expected.size()) break;
        const std::string& want = expected[next];
        if (line.size() <= want.size() || line.compare(line.size() - want.size(), want.size(),
                                                       want) != 0) {
            continue;
        }
        EXPECT_TRUE(std::regex_match(line.substr(0, line.size() - want.size()), prefix)) << line;
        ++next;
    }
    EXPECT_EQ(next, expected.size())
        << "missing or out of order: " << expected[std::min(next, expected.size() - 1)] << "\n"
        << log();
}

TEST_F(ClientView, WithoutInitDataTheJobRunsAloneAndSendsNothing) {
    options_.write_init_data = false;
    write_job(app_task("write:one.txt:yes") + app_task("write:two.txt:yes"));
    start();
    ASSERT_TRUE(finish()) << log();
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(exists("one.txt"));
    EXPECT_TRUE(exists("two.txt"));
    EXPECT_TRUE(slot().messages_on(SLOT_CHANNEL::status_out).empty());
    EXPECT_TRUE(slot().markers().finish_called_empty);
    EXPECT_NE(log().find("called vorna_finish\n"), std::string::npos) << log();
}

TEST_F(ClientView, AQuitThenARestartResumesWithTheFirstUnfinishedTask) {
    write_job(app_task("append:first.txt:ran") +
              app_task("append:second.txt:ran sleep:6 write:second_done.txt:yes"));
    start();
    ASSERT_TRUE(wait_for([&] { return read("wrapper_checkpoint.txt").rfind("1 ", 0) == 0; }))
        << log();
    ASSERT_TRUE(wait_for([&] { return exists("second.txt"); })) << log();
    const double first_cpu = atof(read("wrapper_checkpoint.txt").c_str() + 2);
    slot().send_control("<quit/>");
    ASSERT_TRUE(finish(30)) << log();
    EXPECT_EQ(slot().exit_code(), 0u);
    EXPECT_FALSE(slot().markers().finish_called);
    EXPECT_FALSE(exists("second_done.txt"));

    // The client starts the job again in the same slot.
    start();
    ASSERT_TRUE(finish()) << log();
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(slot().markers().finish_called_empty);
    EXPECT_EQ(lines("first.txt").size(), 1u) << "a done task ran again";
    EXPECT_EQ(lines("second.txt").size(), 2u) << "the unfinished task starts from its beginning";
    EXPECT_TRUE(exists("second_done.txt"));
    const std::vector<STATUS_VALUES> reports = statuses();
    ASSERT_FALSE(reports.empty());
    // Half the job was done, and its CPU time is carried into the new run's reports.
    EXPECT_DOUBLE_EQ(reports.front().fraction_done, 0.5);
    EXPECT_GE(reports.front().current_cpu_time, first_cpu - 1e-6);
    EXPECT_GE(reports.front().checkpoint_cpu_time, first_cpu - 1e-6);
}

TEST_F(ClientView, AFailedTaskEndsTheJobWithItsStatusAndNoFinishMarker) {
    write_job(app_task("write:one.txt:yes") + app_task("exit:7") + app_task("write:three.txt:x"));
    start();
    ASSERT_TRUE(finish()) << log();
    EXPECT_EQ(slot().exit_code(), 195u) << log();
    EXPECT_FALSE(exists("three.txt"));
    EXPECT_FALSE(slot().markers().finish_called);
    EXPECT_FALSE(slot().markers().lockfile_left);
    const std::regex checkpoint("1 [0-9]+\\.[0-9]{6}\r?\n");
    EXPECT_TRUE(std::regex_match(read("wrapper_checkpoint.txt"), checkpoint))
        << read("wrapper_checkpoint.txt");
}

}  // namespace
