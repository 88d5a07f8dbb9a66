// vorna_slot --check on small jobs: what it shows, what it warns about, and its status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/slot/slot_check.h"

namespace fs = std::filesystem;

namespace {

// A directory of its own for each check, holding job.xml and the given files.
class Check : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        std::string name = std::string("slot_check_") + info->name() + "_" + std::to_string(stamp);
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        dir_ = (fs::temp_directory_path() / name).string();
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(fs::path(dir_) / name, std::ios::binary) << content;
    }
    void write_job(const std::string& body) const {
        write("job.xml", "<?xml version=\"1.0\"?>\n<job_desc>\n" + body + "</job_desc>\n");
    }
    // The report and the status.
    int check(std::string& report, bool strict = false, int nthreads = 1) const {
        CHECK_OPTIONS options;
        options.dir = dir_;
        options.strict = strict;
        options.nthreads = nthreads;
        options.project_dir = "C:/proj";
        const std::string out_path = dir_ + "_report.txt";
        FILE* out = fopen(out_path.c_str(), "w+b");
        if (!out) {
            ADD_FAILURE() << "can't write " << out_path;
            return -1;
        }
        const fs::path before = fs::current_path();
        int status = check_job(options, out);
        EXPECT_EQ(fs::current_path(), before);
        rewind(out);
        std::stringstream text;
        for (int c; (c = fgetc(out)) != EOF;) text << static_cast<char>(c);
        fclose(out);
        remove(out_path.c_str());
        report = text.str();
        return status;
    }
    std::string dir_;
};

bool has(const std::string& report, const std::string& line) {
    return report.find(line) != std::string::npos;
}

TEST_F(Check, AGoodJobShowsEveryTaskResolved) {
    write("app.exe", "");
    write("link_app", "<soft_link>app.exe</soft_link>\n");
    write("in.zip", "");
    write("result_1.txt", "");
    write_job("<task><application>link_app</application>"
              "<command_line>-t $NTHREADS -d $PROJECT_DIR</command_line><weight>3</weight></task>"
              "<task><application>$PROJECT_DIR/bin/x.exe</application><weight>1</weight>"
              "<time_limit>60</time_limit></task>"
              "<task><application>app.exe</application><daemon/></task>"
              "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>"
              "<zip_output><zipfilename>out.zip</zipfilename><filename>^result_</filename>"
              "</zip_output>");
    std::string report;
    EXPECT_EQ(check(report, true, 4), CHECK_WARNINGS) << report;
    EXPECT_TRUE(has(report, "link_app -> app.exe (found)")) << report;
    EXPECT_TRUE(has(report, "-t 4 -d C:/proj")) << report;
    EXPECT_TRUE(has(report, "3 (75% of the job)")) << report;
    EXPECT_TRUE(has(report, "$PROJECT_DIR/bin/x.exe -> C:/proj/bin/x.exe (not found)")) << report;
    EXPECT_TRUE(has(report, "60 s")) << report;
    EXPECT_TRUE(has(report, "daemon 1")) << report;
    EXPECT_TRUE(has(report, "unzip_input in.zip (present)")) << report;
    EXPECT_TRUE(has(report, "filename ^result_ (compiled; matches result_1.txt)")) << report;
    // The one warning: the second task's program.
    EXPECT_TRUE(has(report, "the job would run, with 1 warning\n")) << report;
    EXPECT_EQ(check(report), CHECK_OK);
}

// One broken job a row: the line that says what is wrong, and the status.
TEST_F(Check, BrokenJobs) {
    struct {
        const char* name;
        std::string body;
        int status;  // without --strict
        const char* line;
    } cases[] = {
        {"unknown element", "<task><application>job.xml</application><comand_line>x</comand_line></task>",
         CHECK_OK, "unknown element <comand_line>, which the wrapper ignores; did you mean command_line?"},
        {"unknown element far from any", "<task><application>job.xml</application><colour/></task>",
         CHECK_OK, "unknown element <colour>, which the wrapper ignores\n"},
        {"unknown top-level element", "<tsak></tsak>", CHECK_OK, "did you mean task?"},
        {"element given twice",
         "<task><application>job.xml</application><weight>1</weight><weight>2</weight></task>",
         CHECK_OK, "<weight> is given more than once; the wrapper takes the last one"},
        {"long command line",
         "<task><application>job.xml</application><command_line>" + std::string(9000, 'c') +
             "</command_line></task>",
         CHECK_ERROR, "wrapper: job.xml: <command_line> is longer than 8191 bytes"},
        {"missing application", "<task><application>none.exe</application></task>", CHECK_OK,
         "application none.exe is not there; the wrapper would exit with status 1"},
        {"bad pattern", "<zip_output><filename>(a</filename></zip_output>", CHECK_ERROR,
         "re_comp_w() failed"},
        {"pattern matching nothing",
         "<zip_output><zipfilename>o.zip</zipfilename><filename>^out</filename></zip_output>",
         CHECK_OK, "^out matches none of the files present"},
        {"bad weight", "<task><application>job.xml</application><weight>-1</weight></task>",
         CHECK_ERROR, "task 1 (job.xml): weight -1 is not a finite number of 0 or more"},
        {"missing input archive", "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>",
         CHECK_OK, "in.zip is not there; the wrapper passes over it"},
        {"checkpoint file outside the slot",
         "<task><application>job.xml</application>"
         "<checkpoint_filename>../other/ck</checkpoint_filename></task>",
         CHECK_OK, "../other/ck is outside the slot"},
        {"fraction file at an absolute path",
         "<task><application>job.xml</application>"
         "<fraction_done_filename>C:\\f.txt</fraction_done_filename></task>",
         CHECK_OK, "C:\\f.txt is outside the slot"},
        {"does not parse", "<task><application>job.xml</application>", CHECK_ERROR,
         "error: job.xml does not parse; the wrapper ends with status -112"},
    };
    for (const auto& c : cases) {
        write_job(c.body);
        std::string report;
        EXPECT_EQ(check(report), c.status) << c.name << "\n"
                                           << report;
        EXPECT_TRUE(has(report, c.line)) << c.name << "\n"
                                         << report;
        if (c.status == CHECK_OK) {
            EXPECT_EQ(check(report, true), CHECK_WARNINGS) << c.name << "\n"
                                                           << report;
        }
    }
}

// Repeats the wrapper keeps are no warning; an output archive named twice is one warning.
TEST_F(Check, RepeatedArchiveNames) {
    const std::string twice = "is given more than once";
    auto count = [&](const std::string& report) {
        size_t n = 0;
        for (size_t at = report.find(twice); at != std::string::npos; at = report.find(twice, at + 1))
            ++n;
        return n;
    };
    std::string report;
    write_job("<unzip_input><zipfilename>a.zip</zipfilename><zipfilename>b.zip</zipfilename>"
              "</unzip_input>");
    check(report);
    EXPECT_EQ(count(report), 0u) << report;
    write_job("<zip_output><zipfilename>a.zip</zipfilename><zipfilename>b.zip</zipfilename>"
              "<filename>x</filename></zip_output>");
    check(report);
    EXPECT_EQ(count(report), 1u) << report;
}

TEST_F(Check, NoJobFileIsAnError) {
    std::string report;
    EXPECT_EQ(check(report), CHECK_ERROR);
    EXPECT_TRUE(has(report, "error: cannot open job.xml")) << report;
}

TEST(NearestName, SlipsOnlyNotOtherWords) {
    const char* const names[] = {"command_line", "exec_dir", "weight", "daemon"};
    struct {
        const char* typed;
        const char* nearest;
    } cases[] = {
        {"comand_line", "command_line"},
        {"command-line", "command_line"},
        {"exec_dri", "exec_dir"},
        {"wieght", "weight"},
        {"demon", "daemon"},
        {"colour", ""},
        {"x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearest_name(c.typed, names, 4), c.nearest) << c.typed;
    }
}

}  // namespace
