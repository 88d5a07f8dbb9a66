// vorna_slot --check on small jobs: what it shows, what it warns about, and its status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runner/job_reading.h"
#include "tools/slot/slot_check.h"

namespace fs = std::filesystem;

namespace {

// A directory of its own for each check, holding job.xml and the given files.
class Check : public ::testing::Test {
protected:
    // The directory name joins the test's name with a steady clock reading, so that a rerun does
    // not pick up files that an earlier run failed to remove.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        std::string name = std::string("slot_check_") + info->name() + "_" + std::to_string(stamp);
        // Replacing whatever is not a letter or digit keeps the name valid as a path. The cast is
        // needed because isalnum is undefined for negative values, which a plain char can hold.
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        dir_ = (fs::temp_directory_path() / name).string();
        fs::create_directories(dir_);
    }
    // The error_code overload keeps remove_all from throwing, so a file that cannot be deleted
    // leaves the directory behind but does not fail the test.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before a check reads it. Binary mode keeps each \n as one byte on Windows too.
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(fs::path(dir_) / name, std::ios::binary) << content;
    }
    void write_job(const std::string& body) const {
        write("job.xml", "<?xml version=\"1.0\"?>\n<job_desc>\n" + body + "</job_desc>\n");
    }
    // The report and the status.
    int check(std::string& report, bool strict = false, int nthreads = 1,
              const std::string& project_dir = "C:/proj") const {
        CHECK_OPTIONS options;
        options.dir = dir_;
        options.strict = strict;
        options.nthreads = nthreads;
        // A count of 1 stands for a run without the option, so a test cannot ask for an explicit 1
        // through this helper.
        options.nthreads_given = nthreads != 1;
        options.project_dir = project_dir;
        // The report goes beside dir_, not into it. Inside, it would be one more file in the job's
        // directory, and the patterns of <zip_output> could match it.
        const std::string out_path = dir_ + "_report.txt";
        // The mode empties a report left by an earlier call, allows reading back what was written,
        // and keeps line ends unchanged, so that expected texts ending in \n also match on
        // Windows.
        FILE* out = fopen(out_path.c_str(), "w+b");
        if (!out) {
            // The ASSERT macros return without a value and so cannot be used in a function
            // returning int; ADD_FAILURE records the failure and the return is written out.
            ADD_FAILURE() << "can't write " << out_path;
            return -1;
        }
        // The working directory belongs to the whole process, so a check must leave it as it found
        // it. If it stayed inside dir_, later relative paths would resolve there and Windows could
        // refuse to remove the directory in TearDown.
        const fs::path before = fs::current_path();
        int status = check_job(options, out);
        EXPECT_EQ(fs::current_path(), before);
        // C requires a repositioning between writing to a stream and reading from it; this one
        // also goes back to the start of the report.
        rewind(out);
        std::stringstream text;
        // The variable is an int because fgetc returns EOF outside the range of a byte; stored in
        // a char, a byte of 0xFF could be taken for the end.
        for (int c; (c = fgetc(out)) != EOF;) text << static_cast<char>(c);
        fclose(out);
        remove(out_path.c_str());
        report = text.str();
        return status;
    }
    std::string dir_;
};

// This is a plain substring search, so an expected text may be any part of a line. Ending it with
// \n also pins where the line stops, which shows, for instance, that no suggestion follows.
bool has(const std::string& report, const std::string& line) {
    return report.find(line) != std::string::npos;
}

// The check runs in strict mode with an expected status of CHECK_OK, so a single warning about
// this correct job would fail the test.
TEST_F(Check, AGoodJobShowsEveryTaskResolved) {
    write("app.exe", "");
    write("x.exe", "");
    // The first task names this file, not the program: the report has to follow the <soft_link>
    // inside it and show app.exe as what would run.
    write("link_app", "<soft_link>app.exe</soft_link>\n");
    // A real archive is needed, because the check reads an input archive that is present and
    // reports damage as an error.
    fs::copy_file(fs::path(SLOT_ZIP_DATA) / "infozip_stored.zip", fs::path(dir_) / "in.zip");
    // This file exists before any task has run, so ^result_ matches an input and nothing else,
    // while ^out\.txt$ matches no file. Both are information and leave the warning count at 0.
    write("result_1.txt", "");
    write_job("<task><application>link_app</application>"
              "<command_line>-t $NTHREADS -d $PROJECT_DIR</command_line><weight>3</weight></task>"
              "<task><application>$PROJECT_DIR/x.exe</application><weight>1</weight>"
              "<time_limit>60</time_limit><multi_process/></task>"
              "<task><application>app.exe</application><daemon/></task>"
              "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>"
              "<zip_output><zipfilename>out.zip</zipfilename><filename>^result_</filename>"
              "<filename>^out\\.txt$</filename></zip_output>");
    std::string report;
    // The test's directory as the project's, where the second task's program is.
    EXPECT_EQ(check(report, true, 4, dir_), CHECK_OK) << report;
    // The weights 3 and 1 give the first task 3 / (3 + 1) = 75%. The daemon is left out of the
    // sum, as a default weight of 1 would make it 3 / 5 = 60%, and it is numbered on its own: the
    // third <task> in the file is daemon 1.
    for (const std::string& line :
         {std::string("link_app -> app.exe (found)"), "-t 4 -d " + dir_,
          std::string("3 (75% of the job)"), "$PROJECT_DIR/x.exe -> " + dir_ + "/x.exe (found)",
          std::string("time_limit              60 s"), std::string("multi_process           on"),
          std::string("append_cmdline_args     off"), std::string("daemon 1\n"),
          std::string("daemon                  on"), std::string("unzip_input in.zip (present)"),
          std::string("filename ^result_ (matches only inputs so far: result_1.txt)"),
          std::string("filename ^out\\.txt$ (matches no file yet"),
          std::string("the job would run, with 0 warnings\n")}) {
        // EXPECT lets the loop go on after a miss, so one run names each line that is absent, with
        // the whole report beside it.
        EXPECT_TRUE(has(report, line)) << line << "\n"
                                       << report;
    }
}

// One job a row: the line that says what the wrapper makes of it, and the status with and
// without --strict. The body stands on line 3 of job.xml.
TEST_F(Check, WhatTheWrapperReads) {
    // job.xml serves as the application because it is the one file sure to be there. The rows then
    // need no program of their own, and no missing application adds an error to the one under
    // test.
    const std::string app = "<application>job.xml</application>";
    struct {
        const char* name;
        std::string body;
        int status;
        // This differs from the plain status only in rows where the check warns: CHECK_OK becomes
        // CHECK_WARNINGS. Rows with mere information stay at CHECK_OK, and errors give CHECK_ERROR
        // both ways.
        int strict_status;
        const char* line;
    } cases[] = {
        // Texts the wrapper reads otherwise than they are written.
        {"weight with a comma", "<task>" + app + "<weight>1,5</weight></task>", CHECK_OK,
         CHECK_WARNINGS,
         "line 3: <weight>1,5</weight> is not a number the wrapper reads (a decimal number with "
         "a point); it keeps weight 1\n"},
        {"time limit with a unit", "<task>" + app + "<time_limit>10m</time_limit></task>",
         CHECK_OK, CHECK_WARNINGS,
         "<time_limit>10m</time_limit> is not a number the wrapper reads (seconds, such as 600); "
         "it keeps time_limit 0 (no limit)"},
        {"flag as a word", "<task>" + app + "<multi_process>yes</multi_process></task>",
         CHECK_OK, CHECK_WARNINGS,
         "<multi_process>yes</multi_process> is not a number the wrapper reads (0 for off, "
         "another whole number for on); it keeps multi_process off"},
        {"later refusal keeps the earlier value",
         "<task>" + app + "<weight>2</weight><weight>2x</weight></task>", CHECK_OK,
         CHECK_WARNINGS, "<weight>2x</weight> is not a number the wrapper reads"},
        {"empty flag", "<task>" + app + "<daemon></daemon></task>", CHECK_OK, CHECK_WARNINGS,
         "<daemon></daemon> is empty; the wrapper passes over it and keeps daemon off"},
        {"self-closing weight", "<task>" + app + "<weight/></task>", CHECK_OK, CHECK_WARNINGS,
         "<weight/> gives no number; the wrapper passes over it and keeps weight 1"},
        {"empty weight", "<task>" + app + "<weight></weight></task>", CHECK_OK, CHECK_WARNINGS,
         "<weight></weight> is empty, which the wrapper reads as weight 0"},
        {"flag in hexadecimal", "<task>" + app + "<multi_process>0x1</multi_process></task>",
         CHECK_OK, CHECK_OK, "info: line 3: <multi_process>0x1</multi_process> reads as "
                             "multi_process on"},
        // What the wrapper passes over without a word.
        {"misspelt element", "<task>" + app + "<comand_line>x</comand_line></task>", CHECK_OK,
         CHECK_WARNINGS,
         "warning: line 3: unknown element <comand_line> in <task>, which the wrapper passes "
         "over; did you mean <command_line>?\n"},
        {"element cut short", "<task>" + app + "<checkpoint_file>c</checkpoint_file></task>",
         CHECK_OK, CHECK_WARNINGS, "did you mean <checkpoint_filename>?"},
        {"cut short at depth",
         "<zip_output><zipfile>o.zip</zipfile><filename>^o</filename></zip_output>", CHECK_OK,
         CHECK_WARNINGS, "unknown element <zipfile> in <zip_output>, which the wrapper passes "
                         "over; did you mean <zipfilename>?"},
        {"unknown element far from any", "<task>" + app + "<colour/></task>", CHECK_OK,
         CHECK_WARNINGS, "unknown element <colour> in <task>, which the wrapper passes over\n"},
        {"element in the wrong place", "<application>a.exe</application>", CHECK_OK,
         CHECK_WARNINGS, "unknown element <application> in <job_desc>, which the wrapper passes "
                         "over; <application> belongs inside <task>"},
        {"empty task", "<task/>", CHECK_OK, CHECK_WARNINGS,
         "warning: line 3: <task/> is empty; the wrapper passes over it\n"},
        {"text in a task", "<task>" + app + "crunch.chk</task>", CHECK_OK, CHECK_WARNINGS,
         "line 3: text \"crunch.chk\" in <task>, which the wrapper passes over"},
        {"element given twice", "<task>" + app + "<weight>1</weight><weight>2</weight></task>",
         CHECK_OK, CHECK_WARNINGS,
         "line 3: <weight> is given again (first on line 3); the wrapper takes the last one"},
        {"missing input archive", "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>",
         CHECK_OK, CHECK_WARNINGS, "in.zip is not there; the wrapper passes over it"},
        {"checkpoint file outside the slot",
         "<task>" + app + "<checkpoint_filename>../other/ck</checkpoint_filename></task>",
         CHECK_OK, CHECK_WARNINGS, "../other/ck is outside the slot"},
        {"fraction file at an absolute path",
         "<task>" + app + "<fraction_done_filename>C:\\f.txt</fraction_done_filename></task>",
         CHECK_OK, CHECK_WARNINGS, "C:\\f.txt is outside the slot"},
        // Patterns: information only, so a correct job passes --strict.
        {"pattern matching nothing yet",
         "<zip_output><zipfilename>o.zip</zipfilename><filename>^out</filename></zip_output>",
         CHECK_OK, CHECK_OK, "filename ^out (matches no file yet: the tasks write what it packs)"},
        {"pattern matching only inputs",
         "<zip_output><zipfilename>o.zip</zipfilename><filename>^job</filename></zip_output>",
         CHECK_OK, CHECK_OK,
         "info: <filename>^job</filename> matches job.xml, present before the run; the wrapper "
         "never packs the files that were there before the first task"},
        // What stops the job.
        {"long command line",
         "<task>" + app + "<command_line>" + std::string(9000, 'c') + "</command_line></task>",
         CHECK_ERROR, CHECK_ERROR, "error: job.xml: <command_line> is longer than 8191 bytes"},
        {"missing application", "<task><application>none.exe</application></task>", CHECK_ERROR,
         CHECK_ERROR,
         "error: task 1: the application none.exe is not there; the wrapper would exit with "
         "status 1"},
        {"missing daemon program", "<task><application>none.exe</application><daemon/></task>",
         CHECK_ERROR, CHECK_ERROR, "error: daemon 1: the application none.exe is not there"},
        {"no application", "<task><weight>1</weight></task>", CHECK_ERROR, CHECK_ERROR,
         "error: task 1 has no <application>"},
        {"bad pattern", "<zip_output><filename>(a</filename></zip_output>", CHECK_ERROR,
         CHECK_ERROR, "error: line 3: the pattern <filename>(a</filename> does not compile ("},
        {"bad weight", "<task>" + app + "<weight>-1</weight></task>", CHECK_ERROR, CHECK_ERROR,
         "task 1 (job.xml): weight -1 is not a finite number of 0 or more"},
        {"task never closed", "<task>" + app + "\n", CHECK_ERROR, CHECK_ERROR,
         "error: line 4: the file ends where </task> was expected (the <task> begun on line 3)"},
    };
    // The rows share one directory in which each job.xml replaces the last and no other file is
    // written. That is why in.zip and none.exe are missing and why ^job matches exactly one input.
    for (const auto& c : cases) {
        write_job(c.body);
        std::string report;
        EXPECT_EQ(check(report), c.status) << c.name << "\n"
                                           << report;
        EXPECT_TRUE(has(report, c.line)) << c.name << "\n"
                                         << report;
        // The second call replaces the report, so the search below looks at the text of the strict
        // run.
        EXPECT_EQ(check(report, true), c.strict_status) << c.name << "\n"
                                                        << report;
        // These are words from inside the program. A message has to speak of the line and the
        // element instead, whichever way the job is wrong.
        for (const char* internal : {"TASK::", "re_comp_w", "unexpected t"}) {
            EXPECT_FALSE(has(report, internal)) << c.name << "\n"
                                                << report;
        }
    }
}

// Documents the wrapper stops reading: the line and what it expected there.
TEST_F(Check, ParseErrorsNameTheLine) {
    // The texts are whole documents and not bodies for write_job, since what is broken here is the
    // outer <job_desc> itself: never closed, misnamed, or cut off inside a block.
    struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<job_desc>\n  <task>\n    <application>a</application>\n"
         "  </task>\n",
         "error: line 5: the file ends where </job_desc> was expected (the <job_desc> begun on "
         "line 2)\n"},
        {"<jobdesc>\n</jobdesc>\n",
         "error: line 1: expected <job_desc> as the first element (after an optional <?xml ?> "
         "declaration)\n"},
        {"<job_desc>\n<zip_output>\n<filename>x</filename>\n",
         "error: line 3: the file ends where </zip_output> was expected (the <zip_output> begun "
         "on line 2)\n"},
    };
    for (const auto& c : cases) {
        write("job.xml", c.text);
        std::string report;
        EXPECT_EQ(check(report), CHECK_ERROR) << report;
        EXPECT_TRUE(has(report, c.line)) << report;
        // The closing sentence and its status are the same in each row, whether the root element
        // is wrong or an end tag is absent.
        EXPECT_TRUE(has(report, "the wrapper would not run this job: it ends with status -112"))
            << report;
    }
}

// An unknown element is one line, whatever it holds and however deep; what the wrapper passes
// over inside it is its own and not listed again.
TEST_F(Check, UnknownElementsOnceEach) {
    write_job("<zip_ouptut>\n<zipfilename>r.zip</zipfilename>\n<filename>^a</filename>\n"
              "<extra><more>text</more></extra>\n</zip_ouptut>\n"
              "<task><application>job.xml</application><options><colour>red</colour>"
              "<weight>2</weight></options></task>\n");
    std::string report;
    // Unknown elements are warnings, so without strict mode the status stays CHECK_OK; the test
    // has to count them in the report.
    EXPECT_EQ(check(report), CHECK_OK) << report;
    // has() cannot tell one warning from several, so this counts each place where the text occurs,
    // resuming one character after the last find.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = report.find(text); at != std::string::npos; at = report.find(text, at + 1))
            ++n;
        return n;
    };
    // The two are <zip_ouptut> and <options>. The unknown <extra>, <more> and <colour> lie inside
    // them and must not add lines of their own.
    EXPECT_EQ(count("warning: "), 2u) << report;
    EXPECT_TRUE(has(report, "line 3: unknown element <zip_ouptut> in <job_desc>, which the "
                            "wrapper passes over; did you mean <zip_output>?"))
        << report;
    EXPECT_TRUE(has(report, "line 8: unknown element <options> in <task>")) << report;
    // The weight inside the unknown element is still the task's, as the wrapper reads it.
    EXPECT_TRUE(has(report, "2 (100% of the job)")) << report;
}

// Repeats the wrapper keeps are no warning; an output archive named twice is one warning.
TEST_F(Check, RepeatedArchiveNames) {
    // Only this phrase is counted, not warnings in general, because these jobs also draw others
    // that have nothing to do with repeats.
    const std::string twice = "is given again";
    auto count = [&](const std::string& report) {
        size_t n = 0;
        for (size_t at = report.find(twice); at != std::string::npos; at = report.find(twice, at + 1))
            ++n;
        return n;
    };
    std::string report;
    write_job("<unzip_input><zipfilename>a.zip</zipfilename><zipfilename>b.zip</zipfilename>"
              "</unzip_input>");
    // Neither a.zip nor b.zip exists, which is a warning in itself, so the status is ignored and
    // only the absence of the repeat phrase matters.
    check(report);
    EXPECT_EQ(count(report), 0u) << report;
    // The same two names now stand in <zip_output>, so the different count comes from the
    // enclosing element and not from the names.
    write_job("<zip_output><zipfilename>a.zip</zipfilename><zipfilename>b.zip</zipfilename>"
              "<filename>x</filename></zip_output>");
    check(report);
    EXPECT_EQ(count(report), 1u) << report;
}

// A present input archive is read as the run's unpacking reads it, and what the run would say
// of it is an error, with how the run would end.
TEST_F(Check, InputArchivesAreReadAsTheRunWould) {
    struct CASE {
        const char* fixture;
        // The first text is what the unpacking itself says, the second how the run would end. The
        // truncated archive ends it with status 3, while a bad name or a bad checksum lets the
        // rest be unpacked first and then gives status 1, with a different logged error number for
        // each.
        std::vector<std::string> lines;
    } cases[] = {
        {"truncated_half.zip",
         {"error: <unzip_input> in.zip: unzip: in.zip: ",
          "error: <unzip_input> in.zip: the wrapper would exit with status 3\n"}},
        {"hostile_traversal.zip",
         {"error: <unzip_input> in.zip: unzip warning: removed absolute and \"..\" parts of the "
          "name ../evil.txt\n",
          "error: <unzip_input> in.zip: the wrapper would unpack the rest, then log "
          "vorna_unzip() error: 1 and exit with status 1\n"}},
        {"bad_crc.zip",
         {"error: <unzip_input> in.zip: unzip error: ",
          "error: <unzip_input> in.zip: the wrapper would unpack the rest, then log "
          "vorna_unzip() error: 2 and exit with status 1\n"}},
    };
    // The application exists and the job is otherwise correct, so the CHECK_ERROR expected below
    // can only come from the archive.
    write("app.exe", "");
    write_job("<task><application>app.exe</application></task>"
              "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.fixture);
        // Each fixture is copied to the same in.zip, so job.xml can stay as it is. Without
        // overwrite_existing, copy_file would throw on the second row, where the file is already
        // there.
        fs::copy_file(fs::path(SLOT_ZIP_DATA) / c.fixture, fs::path(dir_) / "in.zip",
                      fs::copy_options::overwrite_existing);
        std::string report;
        EXPECT_EQ(check(report), CHECK_ERROR) << report;
        for (const std::string& line : c.lines) EXPECT_TRUE(has(report, line)) << line << report;
        // The \n directly after "job" tells this ending from that of a document that cannot be
        // parsed, where the sentence goes on with a status.
        EXPECT_TRUE(has(report, "the wrapper would not run this job\n")) << report;
    }
}

TEST_F(Check, NthreadsWithoutTheOptionIsSaid) {
    write("app.exe", "");
    write_job("<task><application>app.exe</application>"
              "<command_line>-t $NTHREADS</command_line></task>");
    // The text begins with "info: ", so the test also fixes its rank: a job that uses $NTHREADS
    // correctly must still pass in strict mode.
    const std::string said = "info: $NTHREADS is 1 in this check, as in a run whose wrapper is "
                             "started without --nthreads";
    std::string report;
    // The thread count is left at 1, which the helper passes on as an option not given, and the
    // line has to appear.
    EXPECT_EQ(check(report, true), CHECK_OK) << report;
    EXPECT_TRUE(has(report, said)) << report;
    // A count of 4 sets nthreads_given, so the same job in the same directory must no longer draw
    // the line.
    EXPECT_EQ(check(report, true, 4), CHECK_OK) << report;
    EXPECT_FALSE(has(report, said)) << report;
}

// Nothing is written here, so the directory is as SetUp left it and the check has to report the
// absent job.xml itself.
TEST_F(Check, NoJobFileIsAnError) {
    std::string report;
    EXPECT_EQ(check(report), CHECK_ERROR);
    EXPECT_TRUE(has(report, "error: cannot open job.xml")) << report;
}

// The slips covered are a dropped letter (demon), a wrong separator (command-line) and two letters
// swapped (wieght). A name cut short counts as well: exec finds exec_dir although four characters
// are missing, while the single letter x, though it occurs in exec_dir, is too little to suggest
// anything.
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
        {"exec", "exec_dir"},
    };
    for (const auto& c : cases) {
        // The 4 is the number of entries in names, so the two have to be changed together.
        EXPECT_EQ(nearest_name(c.typed, names, 4), c.nearest) << c.typed;
    }
}

}  // namespace
