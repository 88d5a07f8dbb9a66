// What a task is given (command line, environment, directory, streams) and how its end turns
// into the job's.
#include "tests/common/wrapper_run.h"

namespace {

using Launch = WrapperRun;

TEST_F(Launch, CommandLineGetsMacrosAndTheWrappersWords) {
    const std::string project = path("project");
    fs::create_directories(project);
    options_.project_dir = project;
    write("out.txt", "previous line\n");
    write_job(app_task("print -t $NTHREADS $PROJECT_DIR/data",
                       "<append_cmdline_args/><stdout_filename>out.txt</stdout_filename>"));
    start({"--nthreads", "4", "extra word"});
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    const auto out = lines("out.txt");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "previous line") << "stdout_filename is appended to";
    const char* expected[] = {"print", "-t", "4", nullptr, "--nthreads", "4", "extra", "word"};
    for (int i = 0; i < 8; ++i) {
        std::string want = expected[i] ? expected[i] : project + "/data";
        EXPECT_TRUE(has_line(out, "arg " + std::to_string(i + 1) + ": " + want))
            << "arg " << i + 1 << " should be " << want << "\n"
            << read("out.txt");
    }
    EXPECT_NE(log().find("wrapper: running "), std::string::npos) << log();
}

TEST_F(Launch, ApplicationInTheProjectDirectory) {
    const std::string project = path("project");
    fs::create_directories(project);
    fs::copy_file(task_app(), project + "\\task_app.exe");
    options_.project_dir = project;
    // What precedes the macro is dropped; no link file is looked for.
    write_job("<task><application>ignored$PROJECT_DIR/task_app.exe</application>"
              "<command_line>write:ran.txt:yes</command_line></task>\n");
    start();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(exists("ran.txt"));
    // Logged as written, before its slashes are turned round.
    EXPECT_NE(log().find("wrapper: running " + project +
                         "/task_app.exe (write:ran.txt:yes) at idle priority\n"),
              std::string::npos)
        << log();
}

TEST_F(Launch, EnvironmentReplacesTheWrappersAndExecDirIsTheWorkingDirectory) {
    const std::string project = path("project");
    fs::create_directories(project);
    fs::create_directories(path("work"));
    options_.project_dir = project;
    SetEnvironmentVariableA("VORNA_E2E_INHERITED", "should-not-pass");
    write_job(app_task("print", "<setenv>FOO=bar</setenv><setenv>P=$PROJECT_DIR</setenv>"
                                "<exec_dir>work</exec_dir>"
                                "<stdout_filename>out.txt</stdout_filename>"));
    start();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    const auto out = lines("out.txt");
    EXPECT_TRUE(has_line(out, "env: FOO=bar")) << read("out.txt") << log();
    EXPECT_TRUE(has_line(out, "env: P=" + project)) << read("out.txt");
    for (const std::string& line : out) {
        EXPECT_EQ(line.find("VORNA_E2E_INHERITED"), std::string::npos) << line;
    }
    EXPECT_TRUE(has_line(out, "cwd: " + fs::path(path("work")).string())) << read("out.txt");
}

TEST_F(Launch, StandardStreamsAndBatchFiles) {
    write("in.txt", "line one\nline two\n");
    fs::copy_file(bin_dir() + "\\batch_task.bat", path("batch_task.bat"));
    write_job(app_task("cat", "<stdin_filename>in.txt</stdin_filename>"
                              "<stdout_filename>cat.txt</stdout_filename>") +
              app_task("stderr:hello-from-the-task") +
              "<task><application>batch_task.bat</application>"
              "<command_line>x \"a b\"</command_line></task>\n");
    start();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_EQ(read("cat.txt"), "line one\nline two\n");
    // Quotes in a batch task's command line reach it unchanged.
    EXPECT_EQ(lines("batch_out.txt"), std::vector<std::string>{"batch x \"a b\""});
    // Without stderr_filename the task writes into the wrapper's own log, nothing overwritten.
    const std::string text = log();
    const size_t task_line = text.find("hello-from-the-task\n");
    ASSERT_NE(task_line, std::string::npos) << text;
    EXPECT_LT(text.find("wrapper: starting"), task_line) << text;
    EXPECT_NE(text.find("wrapper: running batch_task.bat (x \"a b\")", task_line),
              std::string::npos)
        << text;
}

TEST_F(Launch, StreamsThatCannotBeOpenedAreLeftOutAndNamed) {
    fs::create_directories(path("out_dir"));
    fs::create_directories(path("err_dir"));
    write_job(app_task("write:ran.txt:yes", "<stdin_filename>no_such_input</stdin_filename>"
                                            "<stdout_filename>out_dir</stdout_filename>"
                                            "<stderr_filename>err_dir</stderr_filename>"));
    start();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(exists("ran.txt"));
    const std::vector<std::string> all = lines("stderr.txt");
    for (const char* stream : {"Output", "Input", "Error"}) {
        EXPECT_TRUE(has_log_line(all, std::string("Error: startup_info.hStd") + stream + " is NULL"))
            << stream << "\n"
            << log();
    }
}

TEST_F(Launch, StreamFilesAreReleasedOnceTheTaskHasStarted) {
    // The wrapper's own handles on a task's stream files would keep them from being deleted.
    write("in.txt", "input\n");
    write_job(app_task("cat sleep:1", "<stdin_filename>in.txt</stdin_filename>"
                                      "<stdout_filename>out.txt</stdout_filename>"
                                      "<stderr_filename>err.txt</stderr_filename>") +
              app_task("remove:in.txt remove:out.txt remove:err.txt"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_FALSE(exists("out.txt"));
}

TEST_F(Launch, WritersOfStderrTxtNeverOverwriteEachOther) {
    // Two daemons and a task write into stderr.txt at the same time, each through its own
    // handle, beside the wrapper's own lines. The job ends its daemons as soon as the task
    // ends, so the task waits for theirs.
    write_job(app_daemon("pid:a.pid errticks:20 write:a.done:yes sleep:600") +
              app_daemon("pid:b.pid errticks:20 write:b.done:yes sleep:600") +
              app_task("errticks:20 await:a.done await:b.done"));
    start();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    const std::vector<std::string> all = lines("stderr.txt");
    for (const char* pid_file : {"a.pid", "b.pid"}) {
        const std::string mark = "errtick " + std::to_string(pid_in(pid_file)) + " ";
        for (int k = 1; k <= 20; ++k) {
            EXPECT_TRUE(has_line(all, mark + std::to_string(k))) << mark << k << "\n"
                                                                 << log();
        }
    }
    int task_lines = 0, running_lines = 0;
    for (const std::string& line : all) {
        if (line.rfind("errtick ", 0) == 0) ++task_lines;
        if (line.find(": wrapper: running " + task_app() + " (") != std::string::npos) {
            ++running_lines;
        }
    }
    EXPECT_EQ(task_lines, 60) << log();
    EXPECT_EQ(running_lines, 3) << log();
}

// What Windows does with these cannot be seen under Wine (no windows, no access checks on
// fstat), so the task reports what it was given.
TEST_F(Launch, ATaskGetsItsStreamsAndNothingElseHiddenAndWithoutDialogs) {
    write_job(app_task("report:report.txt", "<stdout_filename>out.txt</stdout_filename>"));
    start();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    const std::vector<std::string> report = lines("report.txt");
    const std::string text = read("report.txt");
    // The error mode the wrapper sets, which Windows passes on to the task, Wine does not pass
    // on (the diagnostics' unit tests check the wrapper's own).
    // The idle class's normal level (Wine reads the class back as normal, the level as set).
    EXPECT_TRUE(has_line(report, "priority 0")) << text;
    // Standard handles and a hidden first window.
    EXPECT_TRUE(has_line(report, "show_window 0x101 0")) << text;
    // Without stdin_filename the null device: end-of-file at once. Output streams append and
    // may read their own attributes and security, which run-times ask for at start.
    EXPECT_TRUE(has_line(report, "stream stdin fstat ok access 0x120089")) << text;
    EXPECT_TRUE(has_line(report, "stream stdout fstat ok access 0x120184")) << text;
    EXPECT_TRUE(has_line(report, "stream stderr fstat ok access 0x120184")) << text;
    // Its two stream files, each once: neither the wrapper's own stderr.txt nor any other
    // handle of the wrapper's.
    std::vector<std::string> files;
    for (const std::string& line : report) {
        if (line.rfind("file ", 0) == 0) files.push_back(line);
    }
    ASSERT_EQ(files.size(), 2u) << text;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files[0].substr(files[0].size() - 8), "\\out.txt") << text;
    EXPECT_EQ(files[1].substr(files[1].size() - 11), "\\stderr.txt") << text;
}

TEST_F(Launch, ACmdExeInTheSlotNeverRunsInPlaceOfTheSystemsOwn) {
    fs::copy_file(task_app(), path("cmd.exe"));
    fs::copy_file(bin_dir() + "\\batch_task.bat", path("batch_task.bat"));
    write_job("<task><application>batch_task.bat</application>"
              "<command_line>planted</command_line></task>\n");
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_FALSE(exists("planted_cmd_ran.txt")) << log();
    EXPECT_EQ(lines("batch_out.txt"), std::vector<std::string>{"batch planted"}) << log();
}

struct END_CASE {
    const char* name;
    std::string job;
    uint32_t exit_code;
    const char* log_text;
};

class TaskEnd : public WrapperRun, public ::testing::WithParamInterface<END_CASE> {};

TEST_P(TaskEnd, BecomesTheJobsExitStatus) {
    const END_CASE& c = GetParam();
    write_job(c.job);
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), c.exit_code) << log();
    EXPECT_NE(log().find(c.log_text), std::string::npos) << log();
    EXPECT_FALSE(slot().markers().finish_called);
}

void PrintTo(const END_CASE& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskEnd,
    ::testing::Values(
        END_CASE{"exit_code_3", WrapperRun::app_task("exit:3"), 195, "app exit status: 0x3\n"},
        // 259 is also what a running process reports; the wrapper must see it ended.
        END_CASE{"exit_code_259", WrapperRun::app_task("exit:259"), 195,
                 "app exit status: 0x103\n"},
        END_CASE{"missing_application",
                 "<task><application>no_such_program.exe</application></task>\n", 1,
                 "application no_such_program.exe missing\n"},
        END_CASE{"application_name_too_long",
                 "<task><application>" + std::string(300, 'a') + ".exe</application></task>\n",
                 static_cast<uint32_t>(-112), "job.xml: <application> is longer than 255 bytes\n"},
        // cmd.exe would cut it.
        END_CASE{"batch_command_too_long",
                 "<task><application>" + WrapperRun::bin_dir() +
                     "\\batch_task.bat</application><command_line>" + std::string(8150, 'x') +
                     "</command_line></task>\n",
                 static_cast<uint32_t>(-148), "; cmd.exe takes at most 8191\n"},
        END_CASE{"job_file_unparsable", "<task><application>x</application>",
                 static_cast<uint32_t>(-112), "can't parse job file: -112\n"}),
    [](const ::testing::TestParamInfo<END_CASE>& info) { return std::string(info.param.name); });

using JobFileMissing = WrapperRun;

TEST_F(JobFileMissing, EndsWithTheOpenError) {
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), static_cast<uint32_t>(-108));
}

}  // namespace
