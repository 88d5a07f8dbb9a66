// What the wrapper does before its first task, seen from the slot: a job.xml it refuses, the
// lines it logs before stderr.txt is open, the first run's files, a checkpoint it cannot use.
#include <cmath>
#include <regex>

#include "tests/common/wrapper_run.h"

namespace {

using JobStart = WrapperRun;

struct REFUSAL {
    const char* name;
    std::string job;
    uint32_t exit_code;
    const char* line;  // the message after the prefix
};

void PrintTo(const REFUSAL& c, std::ostream* os) { *os << c.name; }

class JobRefused : public WrapperRun, public ::testing::WithParamInterface<REFUSAL> {};

// The reason reaches stderr.txt, where the client's upload carries it, though the wrapper ends
// before the runtime redirects standard error; and nothing of the job runs.
TEST_P(JobRefused, TheReasonIsInStderrAndNothingRuns) {
    const REFUSAL& c = GetParam();
    write("job.xml", c.job);
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), c.exit_code) << log();
    EXPECT_FALSE(slot().markers().finish_called);
    EXPECT_FALSE(exists("ran.txt"));
    const std::string text = log();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    if (c.exit_code != 1) {
        // With the prefix it had when it was logged: time and process id.
        const std::regex prefixed("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} \\([0-9]+\\): can't parse job "
                                  "file: -112\n");
        EXPECT_TRUE(std::regex_search(text, prefixed)) << text;
    }
}

std::string job_of(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<job_desc>\n" + body + "</job_desc>\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobRefused,
    ::testing::Values(
        REFUSAL{"command_line_of_9000_bytes",
                job_of(WrapperRun::app_task("write:ran.txt:1 " + std::string(9000, 'x'))),
                static_cast<uint32_t>(-112), "job.xml: <command_line> is longer than 8191 bytes\n"},
        REFUSAL{"nul_in_the_command_line",
                job_of(WrapperRun::app_task("write:ran.txt:1" + std::string(1, '\0') + " x")),
                static_cast<uint32_t>(-112), "can't parse job file: -112\n"},
        REFUSAL{"infinite_weight",
                job_of(WrapperRun::app_task("write:ran.txt:1", "<weight>inf</weight>")),
                static_cast<uint32_t>(-112), "): weight inf is not a finite number of 0 or more\n"},
        REFUSAL{"negative_time_limit",
                job_of(WrapperRun::app_task("write:ran.txt:1", "<time_limit>-1</time_limit>")),
                static_cast<uint32_t>(-112), "): time_limit -1 is negative\n"},
        REFUSAL{"pattern_of_256_bytes",
                job_of(WrapperRun::app_task("write:ran.txt:1") +
                       "<zip_output><zipfilename>o.zip</zipfilename><filename>" +
                       std::string(256, 'p') + "</filename></zip_output>\n"),
                static_cast<uint32_t>(-112), "job.xml: <filename> is longer than 255 bytes\n"},
        REFUSAL{"pattern_that_does_not_compile",
                job_of(WrapperRun::app_task("write:ran.txt:1") +
                       "<zip_output><filename>(a</filename></zip_output>\n"),
                1, "REGEXP ERROR: "}),
    [](const ::testing::TestParamInfo<REFUSAL>& info) { return std::string(info.param.name); });

// Lines logged while job.xml is read come first in stderr.txt, before the runtime's own.
TEST_F(JobStart, EarlyLinesComeFirstWithTheirPrefix) {
    write_job("stray words\n" + app_task("write:ran.txt:1"));
    start();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    const std::string text = log();
    const size_t early = text.find("): unexpected text in job.xml: stray words\n");
    ASSERT_NE(early, std::string::npos) << text;
    EXPECT_LT(early, text.find("wrapper: starting\n")) << text;
    const std::string pid = " (" + std::to_string(slot().pid()) + "): ";
    EXPECT_EQ(text.compare(8, pid.size(), pid), 0) << text;
}

// A task that has ended is judged by its exit code, also shortly before its limit passes.
TEST_F(JobStart, ATaskFailingAsItsTimeLimitPassesFailsTheJob) {
    write_job(app_task("sleep:1 exit:3", "<time_limit>3</time_limit>"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 195u) << log();
    EXPECT_EQ(log().find("reached time limit"), std::string::npos) << log();
}

TEST_F(JobStart, ProjectDirOfAnEmptyProjectDirectoryIsTheSlotForTheApplicationToo) {
    fs::copy_file(task_app(), path("task_app.exe"));
    options_.project_dir = "";
    write_job("<task><application>$PROJECT_DIR/task_app.exe</application>"
              "<command_line>write:ran.txt:1</command_line></task>\n");
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(exists("ran.txt"));
    EXPECT_NE(log().find("wrapper: running ./task_app.exe ("), std::string::npos) << log();
}

// One task, and an output archive: the first run takes the initial file list.
std::string packing_job() {
    return WrapperRun::app_task("write:ran.txt:1") +
           "<zip_output><zipfilename>out.zip</zipfilename><filename>^ran</filename>"
           "</zip_output>\n";
}

// The list comes before the first checkpoint: a run that fails (or is killed) in between leaves
// no checkpoint, so its restart takes the list again.
TEST_F(JobStart, NoCheckpointWithoutTheInitialFileList) {
    fs::create_directory(path("initial_file_list_temp"));  // the list cannot be written
    write_job(packing_job());
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 1u) << log();
    EXPECT_FALSE(exists("wrapper_checkpoint.txt"));
    EXPECT_FALSE(exists("ran.txt"));
}

TEST_F(JobStart, ACheckpointWithoutTheListIsSaid) {
    write("wrapper_checkpoint.txt", "0 0.000000\n");
    write_job(packing_job());
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_FALSE(exists("initial_file_list"));
    EXPECT_NE(log().find("wrapper_checkpoint.txt without initial_file_list: "), std::string::npos)
        << log();
}

// A checkpoint no run can have written starts the job from its first task, and its values never
// reach the client or the next checkpoint.
TEST_F(JobStart, ACheckpointOfImpossibleValuesStartsFromTheFirstTask) {
    for (const char* content : {"1 1e400\n", "-5 -3.000000\n"}) {
        SCOPED_TRACE(content);
        fs::remove(path("first.txt"));
        write("wrapper_checkpoint.txt", content);
        write_job(app_task("write:first.txt:1") + app_task("write:second.txt:1"));
        // The log goes on across the runs: only what this run added counts.
        const size_t logged_before = log().size();
        start();
        ASSERT_TRUE(finish());
        EXPECT_EQ(slot().exit_code(), 0u) << log();
        EXPECT_TRUE(exists("first.txt"));
        for (const STATUS_VALUES& s : statuses()) {
            EXPECT_TRUE(std::isfinite(s.checkpoint_cpu_time) && s.checkpoint_cpu_time >= 0);
        }
        EXPECT_EQ(read("wrapper_checkpoint.txt").rfind("2 ", 0), 0u);
        EXPECT_NE(log().find("cannot be, starting from the first task\n", logged_before),
                  std::string::npos)
            << log();
    }
}

}  // namespace
