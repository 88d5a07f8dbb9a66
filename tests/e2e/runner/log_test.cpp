// What stderr.txt tells a project of a run that stops, skips or fails: each story in the
// wrapper's own lines, every one of them with the time-and-process prefix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/wrapper_run.h"

namespace {

// Runs the wrapper once for each row of a table and compares its exit code and stderr.txt with
// what the row expects. The stories() table supplies the rows, and the parameterised test turns
// each into a slot with a job file, an optional archive and, for the stop requests, a checkpoint.
// All of these must be in place before the wrapper starts. The log is then checked both ways: each
// wanted line must be present, and each line present must parse as the wrapper's own.
struct STORY {
    const char* name;
    std::string job;
    std::string slot_file;  // copied into the slot as input.zip, from the ZIP fixtures
    const char* request;    // sent once the task runs, or null
    // Unsigned, as Windows reports it, so a negative code is cast in the table: -112 is compared
    // as 4294967184.
    uint32_t exit_code;
    // Each a whole line after the prefix; one ending in '*' is the start of one.
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in STORY's namespace;
// without it a failure would show the struct's raw bytes.
void PrintTo(const STORY& s, std::ostream* os) { *os << s.name; }

std::string task_app() { return WrapperRun::task_app(); }

// The test waits for t.pid before it sends a request, and the long sleep leaves the request to end
// the task.
const std::string RUNNING = WrapperRun::app_task("pid:t.pid sleep:600");

// Two lines before the <task> of write_job's document.
std::vector<STORY> stories() {
    // These figures come from the checkpoint the test writes, "0 5.000000": no task completed, so
    // the restart is at task 1, with 5.0 seconds carried over. Change the two together.
    const std::string stop_tail = ": ended task 1 of 1 (" + task_app() +
                                  "); a restart resumes at task 1 of 1 (" + task_app() +
                                  "), 5.0 CPU seconds done (wrapper_checkpoint.txt)";
    return {
        {"quit", RUNNING, "", "<quit/>", 0, {"wrapper: quit requested by the client" + stop_tail}},
        {"abort", RUNNING, "", "<abort/>", 0, {"wrapper: abort requested by the client" + stop_tail}},
        {"missing_input_archive",
         "<unzip_input><zipfilename>input.zip</zipfilename></unzip_input>\n" +
             WrapperRun::app_task("exit:0"),
         "",
         nullptr,
         0,
         {"unzip_input input.zip is not in the slot: skipped"}},
        {"unparsable_job_file", "<task><application>x.exe</application></task>\n<task>\n", "", nullptr, static_cast<uint32_t>(-112), {"job.xml: line 5: the file ends where </task> was expected (the <task> begun on line 4)", "can't parse job file: -112"}},
        {"misspelt_element",
         WrapperRun::app_task("exit:0", "<checkpoint_filname>vmc.chk</checkpoint_filname>"),
         "",
         nullptr,
         0,
         {"TASK::parse(): unexpected text vmc.chk",
          "job.xml: line 6: unknown element <checkpoint_filname> in <task>, which the wrapper "
          "passes over; did you mean <checkpoint_filename>?"}},
        {"missing_program", "<task><application>vmc2.exe</application></task>\n", "", nullptr, 1, {"application vmc2.exe missing"}},
        {"bad_pattern",
         "<zip_output><zipfilename>out.zip</zipfilename><filename>(a</filename></zip_output>\n",
         "",
         nullptr,
         1,
         {"REGEXP ERROR: unterminated ()", "re_comp_w() failed: -4"}},
        {"unreadable_input_archive",
         "<unzip_input><zipfilename>input.zip</zipfilename></unzip_input>\n" +
             WrapperRun::app_task("exit:0"),
         "truncated_half.zip",
         nullptr,
         3,
         {"unzip: input.zip: *"}},
        {"not_a_program", "<task><application>bad.exe</application></task>\n", "", nullptr, static_cast<uint32_t>(-148), {"can't run app: *", "Error: command is *"}},
        {"access_violation", WrapperRun::app_task("exit:0xC0000005"), "", nullptr, 195, {"app exit status: 0xc0000005 (access violation)"}},
        {"stack_overflow", WrapperRun::app_task("exit:0xC00000FD"), "", nullptr, 195, {"app exit status: 0xc00000fd (stack overflow)"}},
        {"dll_not_found", WrapperRun::app_task("exit:0xC0000135"), "", nullptr, 195, {"app exit status: 0xc0000135 (DLL not found: a DLL the program needs is missing)"}},
    };
}

// WrapperRun already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class RunStory : public WrapperRun, public ::testing::WithParamInterface<STORY> {};

TEST_P(RunStory, IsToldInPrefixedLines) {
    const STORY& s = GetParam();
    write_job(s.job);
    if (!s.slot_file.empty()) {
        fs::copy_file(fs::path(RUNNER_ZIP_DATA) / s.slot_file, path("input.zip"));
    }
    // A program file that is no program.
    write("bad.exe", "not a program\n");
    if (s.request) {
        write("wrapper_checkpoint.txt", "0 5.000000\n");
        start();
        // Without this wait the request could arrive before there is a task to end, and the
        // expected line names task 1 as ended.
        ASSERT_TRUE(wait_for([&] { return exists("t.pid"); })) << log();
        slot().send_control(s.request);
    } else {
        start();
    }
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), s.exit_code) << log();
    const std::vector<std::string> all = lines("stderr.txt");
    // Neither the order of the wanted lines nor other lines among them matter here.
    for (const std::string& want : s.lines) {
        const bool start_only = want.back() == '*';
        const std::string text = start_only ? want.substr(0, want.size() - 1) : want;
        bool found = false;
        for (const std::string& line : all) {
            const std::string message = logged_message(line);
            // rfind from position 0 matches only at the start, so "unzip: input.zip: *" accepts
            // whatever reason follows, while a line without the star must match whole.
            found = found || (start_only ? message.rfind(text, 0) == 0 : message == text);
        }
        EXPECT_TRUE(found) << want << "\n"
                           << log();
    }
    // Nothing but the wrapper writes here: every line is one of its own.
    for (const std::string& line : all) {
        EXPECT_FALSE(logged_message(line).empty()) << line << "\n"
                                                   << log();
        // Windows system messages use %1 as a placeholder for a name, so finding it here means a
        // message was logged with its insert unfilled.
        EXPECT_EQ(line.find("%1"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Stories, RunStory, ::testing::ValuesIn(stories()),
                         [](const ::testing::TestParamInfo<STORY>& info) {
                             // The name becomes the test's suffix, as in
                             // IsToldInPrefixedLines/quit, so it must be unique and hold only
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
