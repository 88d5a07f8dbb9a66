// vorna_slot run as a program: --check on the example job and on one broken job a row, the live
// display when its output is a file, and the wrapper's own command line.
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/wrapper_run.h"

namespace {

struct RUN {
    DWORD status = 0xFFFFFFFF;
    std::string out;
};

// vorna_slot with the words, its standard output caught in a file.
RUN run_slot(const std::string& words, const std::string& out_path) {
    RUN r;
    r.status = run_to_file(program_dir() + "\\vorna_slot.exe", words, nullptr, out_path, 60000);
    // Standard output is in text mode: CR LF line ends.
    r.out = read_text(out_path);
    return r;
}

using SlotCheck = SLOT_FIXTURE;

// The example job as a project has it, its program beside it: it passes even --strict.
TEST_F(SlotCheck, TheExampleJobPassesStrict) {
    fs::copy_file(std::string(VORNA_EXAMPLES) + "/job.xml", dir_ + "\\job.xml");
    fs::copy_file(program_dir() + "\\prime_count.exe", dir_ + "\\prime_count.exe");
    RUN r = run_slot("--check --strict \"" + dir_ + "\"", dir_ + "_out.txt");
    EXPECT_EQ(r.status, 0u) << r.out;
    for (const char* line : {"task 1\n", "task 2\n", "prime_count.exe (found)",
                             "9 (90% of the job)", "multi_process           off\n",
                             "zip_output results.zip\n", "filename ^primes\\.txt$ (matches no file yet",
                             "the job would run, with 0 warnings\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n"
                                                       << r.out;
    }
    std::error_code ec;
    fs::remove(dir_ + "_out.txt", ec);
}

TEST_F(SlotCheck, BrokenJobs) {
    struct {
        const char* name;
        std::string task;
        const char* options;
        DWORD status;
        const char* line;
    } cases[] = {
        {"unknown element", "<application>job.xml</application><comand_line>x</comand_line>",
         "", 0, "did you mean <command_line>?"},
        {"unknown element, strict", "<application>job.xml</application><comand_line/>",
         "--strict ", 2, "did you mean <command_line>?"},
        {"misread number", "<application>job.xml</application><weight>1,5</weight>", "", 0,
         "<weight>1,5</weight> is not a number the wrapper reads"},
        {"long command line",
         "<application>job.xml</application><command_line>" + std::string(9000, 'c') +
             "</command_line>",
         "", 1, "<command_line> is longer than 8191 bytes"},
        {"missing application", "<application>nothing.exe</application>", "", 1,
         "the application nothing.exe is not there"},
        {"bad weight", "<application>job.xml</application><weight>inf</weight>", "", 1,
         "weight inf is not a finite number"},
    };
    int row = 0;
    for (const auto& c : cases) {
        std::ofstream(dir_ + "\\job.xml", std::ios::binary)
            << "<job_desc><task>" << c.task << "</task></job_desc>\n";
        RUN r = run_slot(std::string("--check ") + c.options + "\"" + dir_ + "\"",
                         dir_ + "_out" + std::to_string(++row) + ".txt");
        EXPECT_EQ(r.status, c.status) << c.name << "\n"
                                      << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << "\n"
                                                         << r.out;
    }
    std::ofstream(dir_ + "\\job.xml", std::ios::binary)
        << "<job_desc><zip_output><filename>(a</filename></zip_output></job_desc>\n";
    RUN r = run_slot("--check --slot \"" + dir_ + "\"", dir_ + "_out0.txt");
    EXPECT_EQ(r.status, 1u) << r.out;
    EXPECT_NE(r.out.find("the pattern <filename>(a</filename> does not compile"),
              std::string::npos)
        << r.out;
    std::error_code ec;
    for (int i = 0; i <= row; ++i) fs::remove(dir_ + "_out" + std::to_string(i) + ".txt", ec);
}

// Asked what it is, outside any slot, the wrapper answers and leaves the folder as it was.
TEST_F(SlotCheck, WrapperAnswersVersionAndHelpAlone) {
    struct {
        const char* word;
        const char* answer;
    } cases[] = {{"--version", "vorna_wrapper "}, {"--help", "usage: vorna_wrapper.exe"}};
    for (const auto& c : cases) {
        const std::string out = dir_ + "_wrapper.txt";
        DWORD status =
            run_to_file(program_dir() + "\\vorna_wrapper.exe", c.word, dir_.c_str(), out, 60000);
        EXPECT_EQ(status, 0u) << c.word;
        EXPECT_EQ(read_text(out).rfind(c.answer, 0), 0u) << c.word << "\n"
                                                         << read_text(out);
        EXPECT_TRUE(fs::is_empty(dir_)) << c.word;
        std::error_code ec;
        fs::remove(out, ec);
    }
}

// Off a console nothing is redrawn, and a status line comes only when the status has changed,
// at most one a second: an application that reports the same figures every second gives one line.
TEST_F(SlotCheck, DisplayOffAConsoleIsPlainLinesOfChanges) {
    RUN r = run_slot("--slot \"" + dir_ + "\" \"" + program_dir() +
                         "\\runtime_app.exe\" --init defaults fraction:0.5 sleep:4 finish:0",
                     dir_ + "_display.txt");
    EXPECT_EQ(r.status, 0u) << r.out;
    std::vector<std::string> statuses;
    double last = -10;
    size_t at = 0;
    for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.out.substr(at, end - at);
        EXPECT_EQ(line.find('\r'), std::string::npos) << r.out;
        if (line.find("status_out") == std::string::npos) continue;
        const double t = std::stod(line);
        EXPECT_GE(t - last, 0.95) << r.out;
        last = t;
        const std::string shown = line.substr(line.find("status_out"));
        if (!statuses.empty()) EXPECT_NE(shown, statuses.back()) << r.out;
        statuses.push_back(shown);
    }
    EXPECT_GE(statuses.size(), 1u) << r.out;
    EXPECT_LE(statuses.size(), 3u) << r.out;
    std::error_code ec;
    fs::remove(dir_ + "_display.txt", ec);
}

}  // namespace
