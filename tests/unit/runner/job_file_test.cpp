// The job-description grammar, read from text the way the wrapper reads job.xml.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "runner/job.h"
#include "support/errors.h"
#include "support/xml.h"
#include "tests/common/temp_xml.h"

namespace {

// Feeds job descriptions to parse_job as text and checks three results: the return code, the log
// and the global job that parsing fills in. Table rows pair an XML text with the expected code and
// an optional check, and one parameterized test body runs the three tables through parse_text. The
// checks read the global job, so they have to run after parse_text returns and before the next
// call resets it. The last tests cover macro expansion at the buffer limits, first through the
// parser and then on macro_substitute directly, and the exact lines runner_log writes.
struct PARSED {
    // The result of parse_job, or -1 when the temporary files could not be created and nothing was
    // parsed.
    int rc;
    std::string log;
};

// Resets the global job first, so tasks from an earlier case can't be counted in this one. The
// parsed tasks stay in job after the return, where the checks look for them.
PARSED parse_text(const std::string& xml, int nthreads = 1) {
    reset_job();
    // Set after the reset, so the reset can't undo it, and before parsing, because $NTHREADS is
    // expanded while the elements are read.
    job.nthreads = nthreads;
    TEMP_XML in(xml);
    TEMP_FILE log;
    // ADD_FAILURE records the failure but does not leave the function, so the return below is
    // needed to avoid parsing without files.
    if (!in.file || !log.file) {
        ADD_FAILURE() << "can't create " << in.path << " or " << log.path;
        return PARSED{-1, ""};
    }
    job.log = log.file;
    // Braced initializers are evaluated left to right, so parse_job has finished before the log is
    // read. Swapping the members of PARSED would break that order.
    PARSED p{parse_job(in.reader), log.contents()};
    // job is global and outlives the local log, so the pointer must not stay behind.
    job.log = nullptr;
    return p;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa". Counting "\n" gives the number of complete log lines.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Wraps the given elements in a job with one task, whose application a.exe comes first. The
// refusal messages "task 1 (a.exe)" rely on that name.
std::string task(const std::string& inner) {
    return "<job_desc><task><application>a.exe</application>" + inner + "</task></job_desc>";
}

struct CASE {
    // Becomes part of the test's name, so it may hold letters, digits and underscores and must be
    // unique within its table.
    const char* name;
    std::string xml;
    // The number that replaces $NTHREADS in the parsed text.
    int nthreads;
    int rc;
    // Runs after the return code has matched; null means the code alone is checked.
    std::function<void(const std::string& log)> check;
};

// Keeps test listings readable: the case's name, not its bytes.
void PrintTo(const CASE& c, std::ostream* os) { *os << c.name; }

// A task marked as a daemon is not found here, because it goes to job.daemons. at() throws when
// there is no task, which fails the test instead of reading past the end.
const TASK& only_task() { return job.tasks.at(0); }

std::string case_name(const ::testing::TestParamInfo<CASE>& info) { return info.param.name; }

class JobFile : public ::testing::TestWithParam<CASE> {};

// The ASSERT ends the test on a wrong return code, so a check doesn't examine a job that parsed
// differently than it expects. The log is printed to show why.
TEST_P(JobFile, Parses) {
    const CASE& c = GetParam();
    PARSED p = parse_text(c.xml, c.nthreads);
    ASSERT_EQ(p.rc, c.rc) << p.log;
    if (c.check) c.check(p.log);
}

// Rows for the grammar itself, mostly on what an absent, empty, self-closing or repeated element
// does to its field. Where a row expects weight 1.0, that is the default surviving an ignored
// element.
const CASE cases[] = {
    {"self_closing_daemon_makes_a_daemon", task("<daemon/>"), 1, 0,
     [](const std::string&) {
         // The flag moves the task from one list to the other; it must not appear in both.
         EXPECT_EQ(job.tasks.size(), 0u);
         ASSERT_EQ(job.daemons.size(), 1u);
         EXPECT_EQ(job.daemons[0].application, "a.exe");
     }},
    {"daemon_zero_is_false", task("<daemon>0</daemon>"), 1, 0,
     [](const std::string&) { EXPECT_FALSE(only_task().daemon); }},
    {"daemon_hex_one_is_true", task("<daemon>0x1</daemon>"), 1, 0,
     [](const std::string&) { EXPECT_EQ(job.daemons.size(), 1u); }},
    {"empty_daemon_element_leaves_the_flag", task("<daemon/><daemon></daemon>"), 1, 0,
     [](const std::string&) { EXPECT_EQ(job.daemons.size(), 1u); }},
    {"empty_weight_is_zero", task("<weight></weight>"), 1, 0,
     [](const std::string&) { EXPECT_EQ(only_task().weight, 0.0); }},
    {"self_closing_weight_is_ignored", task("<weight/>"), 1, 0,
     [](const std::string&) { EXPECT_EQ(only_task().weight, 1.0); }},
    {"weight_with_trailing_garbage_is_ignored", task("<weight>2x</weight>"), 1, 0,
     [](const std::string&) { EXPECT_EQ(only_task().weight, 1.0); }},
    {"unknown_element_keeps_the_task_and_logs_its_text", task("<foo>bar</foo>"), 1, 0,
     [](const std::string& log) {
         EXPECT_EQ(job.tasks.size(), 1u);
         EXPECT_EQ(count_of(log, "TASK::parse(): unexpected text bar\n"), 1) << log;
         // A single line in total shows that the tags <foo> and </foo> are passed over silently
         // inside a task, and just the text between them is reported.
         EXPECT_EQ(count_of(log, "\n"), 1) << log;
     }},
    {"nthreads_expands_in_command_line", task("<command_line>-t $NTHREADS</command_line>"), 4, 0,
     [](const std::string&) { EXPECT_EQ(only_task().command_line, "-t 4"); }},
    {"project_dir_waits_for_launch",
     task("<exec_dir>$PROJECT_DIR/w</exec_dir><setenv>P=$PROJECT_DIR;$NTHREADS</setenv>"), 2, 0,
     [](const std::string&) {
         // Parsing leaves $PROJECT_DIR as written, while $NTHREADS in the same setenv text is
         // already replaced by 2.
         EXPECT_EQ(only_task().exec_dir, "$PROJECT_DIR/w");
         EXPECT_EQ(only_task().environment.at(0), "P=$PROJECT_DIR;2");
     }},
    {"setenv_accumulates_in_order",
     task("<setenv>A=1</setenv><setenv>B=2</setenv><setenv>C=3</setenv>"), 1, 0,
     [](const std::string&) {
         EXPECT_EQ(only_task().environment,
                   (std::vector<std::string>{"A=1", "B=2", "C=3"}));
     }},
    {"later_element_replaces_earlier",
     task("<stdout_filename>x</stdout_filename><stdout_filename>y</stdout_filename>"), 1, 0,
     [](const std::string&) { EXPECT_EQ(only_task().stdout_filename, "y"); }},
    {"every_field",
     "<?xml version=\"1.0\"?>\n<job_desc>\n<task>\n"
     "  <application>app</application>\n  <exec_dir> d </exec_dir>\n"
     "  <stdin_filename>in</stdin_filename>\n  <stdout_filename>out</stdout_filename>\n"
     "  <stderr_filename>err</stderr_filename>\n  <command_line>a &amp; b</command_line>\n"
     "  <checkpoint_filename>ck</checkpoint_filename>\n"
     "  <fraction_done_filename>fd</fraction_done_filename>\n  <weight>2.5</weight>\n"
     "  <multi_process/>\n  <append_cmdline_args>1</append_cmdline_args>\n"
     "  <time_limit>10</time_limit>\n</task>\n</job_desc>\n",
     1, 0,
     [](const std::string& log) {
         // An empty log shows that the line breaks and indentation between elements are not
         // reported as unexpected text.
         EXPECT_EQ(log, "");
         const TASK& t = only_task();
         EXPECT_EQ(t.application, "app");
         // The spaces around " d " in the XML are trimmed.
         EXPECT_EQ(t.exec_dir, "d");
         EXPECT_EQ(t.stdin_filename, "in");
         EXPECT_EQ(t.stdout_filename, "out");
         EXPECT_EQ(t.stderr_filename, "err");
         EXPECT_EQ(t.command_line, "a & b");
         EXPECT_EQ(t.checkpoint_filename, "ck");
         EXPECT_EQ(t.fraction_done_filename, "fd");
         EXPECT_EQ(t.weight, 2.5);
         EXPECT_TRUE(t.multi_process);
         EXPECT_TRUE(t.append_cmdline_args);
         EXPECT_FALSE(t.daemon);
         EXPECT_EQ(t.time_limit, 10.0);
         // This and process_id have no element in the XML: they are the starting values a freshly
         // parsed task must have.
         EXPECT_TRUE(t.checkpoint_unseen);
         EXPECT_EQ(t.process_id, 0);
     }},
    {"empty_and_self_closing_element_rules",
     task("<command_line>x</command_line><command_line/><exec_dir>d</exec_dir>"
          "<exec_dir></exec_dir><append_cmdline_args/><multi_process>1</multi_process>"
          "<multi_process></multi_process><time_limit>5</time_limit><time_limit/>"
          "<stdin_filename>in</stdin_filename><stdin_filename />"),
     1, 0,
     [](const std::string&) {
         // The row sets most fields first and then repeats the element empty or self-closing, so
         // each check tells whether the second form cleared the value or left it.
         const TASK& t = only_task();
         // For text fields both forms store an empty string: <command_line/> replaces "x", and
         // <exec_dir></exec_dir> replaces "d".
         EXPECT_EQ(t.command_line, "");
         EXPECT_EQ(t.exec_dir, "");
         EXPECT_EQ(t.stdin_filename, "");
         EXPECT_TRUE(t.append_cmdline_args);
         // Self-closing means true for a flag, but the empty pair <multi_process></multi_process>
         // leaves the earlier 1 in place.
         EXPECT_TRUE(t.multi_process);
         // A self-closing number is ignored, so the earlier 5 stays.
         EXPECT_EQ(t.time_limit, 5.0);
     }},
    {"bool_text_is_an_integer_in_any_base",
     task("<daemon>010</daemon><multi_process>0x0</multi_process>"
          "<append_cmdline_args>yes</append_cmdline_args>"),
     1, 0,
     [](const std::string&) {
         // 010 is read as octal 8, which is not zero, so the task is a daemon. 0x0 is zero and
         // "yes" is no number, so both of the other flags are false.
         ASSERT_EQ(job.daemons.size(), 1u);
         EXPECT_FALSE(job.daemons[0].multi_process);
         EXPECT_FALSE(job.daemons[0].append_cmdline_args);
     }},
    {"cdata_keeps_entities_and_text_is_trimmed",
     task("<command_line><![CDATA[a &amp; <b>]]></command_line>"
          "<setenv>\n  X=&lt;1&gt;  \n</setenv>"),
     1, 0,
     [](const std::string&) {
         // Inside CDATA, &amp; stays as five characters and <b> is not taken for a tag. The setenv
         // text is outside CDATA, so its entities are decoded and its outer white space is
         // trimmed.
         EXPECT_EQ(only_task().command_line, "a &amp; <b>");
         EXPECT_EQ(only_task().environment.at(0), "X=<1>");
     }},
    // Element content is bounded by its reader's buffer, not by the parser's item size.
    {"long_command_line_is_read_whole",
     task("<command_line>" + std::string(6000, 'c') + "</command_line>"), 1, 0,
     [](const std::string&) { EXPECT_EQ(only_task().command_line.size(), 6000u); }},
    {"overflowing_item_inside_task_refuses_the_job",
     "<job_desc><task><application>a</application>" + std::string(5000, 't') +
         "</task><task><application>b</application></task></job_desc>",
     1, ERR_XML_PARSE, [](const std::string&) { EXPECT_TRUE(job.tasks.empty()); }},
    {"unclosed_job_desc_is_refused",
     "<job_desc><task><application>a</application></task>", 1, ERR_XML_PARSE, nullptr},
    {"unclosed_task_is_refused", "<job_desc><task><application>a</application>", 1,
     ERR_XML_PARSE, [](const std::string&) { EXPECT_TRUE(job.tasks.empty()); }},
    {"other_root_is_refused", "<job><task/></job>", 1, ERR_XML_PARSE, nullptr},
    {"empty_input_is_refused", "", 1, ERR_XML_PARSE, nullptr},
    {"root_attributes_are_ignored", "<job_desc version=\"2\"></job_desc>", 1, 0, nullptr},
    {"top_level_text_and_tags_are_logged", "<job_desc>hello<other>x</other></job_desc>", 1, 0,
     [](const std::string& log) {
         EXPECT_EQ(count_of(log, "unexpected text in job.xml: hello\n"), 1) << log;
         EXPECT_EQ(count_of(log, "unexpected tag in job.xml: other\n"), 1) << log;
         EXPECT_EQ(count_of(log, "unexpected text in job.xml: x\n"), 1) << log;
         // The closing tag gets a line of its own: an unknown top-level element is not skipped as
         // a unit, and its opening tag, text and closing tag are reported one by one.
         EXPECT_EQ(count_of(log, "unexpected tag in job.xml: /other\n"), 1) << log;
     }},
    {"tasks_and_daemons_keep_file_order",
     "<job_desc><task><application>t1</application></task>"
     "<task><application>d1</application><daemon/></task>"
     "<task><application>t2</application></task></job_desc>",
     1, 0,
     [](const std::string&) {
         // d1 stands between t1 and t2 in the file but leaves no gap in tasks; each list keeps the
         // file order of its own entries.
         ASSERT_EQ(job.tasks.size(), 2u);
         EXPECT_EQ(job.tasks[0].application, "t1");
         EXPECT_EQ(job.tasks[1].application, "t2");
         EXPECT_EQ(job.daemons.at(0).application, "d1");
     }},
    {"unzip_inputs_accumulate",
     "<job_desc><unzip_input><zipfilename>a.zip</zipfilename>stray</unzip_input>"
     "<unzip_input><zipfilename>b.zip</zipfilename><x/></unzip_input></job_desc>",
     1, 0,
     [](const std::string& log) {
         EXPECT_EQ(job.unzip_input_names, (std::vector<std::string>{"a.zip", "b.zip"}));
         // Within unzip_input, stray text is logged with the same "unexpected tag" wording as a
         // tag, and a self-closing tag keeps its slash, as in "x/".
         EXPECT_EQ(count_of(log, "unexpected tag in job.xml: stray\n"), 1) << log;
         EXPECT_EQ(count_of(log, "unexpected tag in job.xml: x/\n"), 1) << log;
     }},
    {"zip_outputs_accumulate_patterns_last_name_wins",
     "<job_desc><zip_output><zipfilename>one.zip</zipfilename><filename>^out</filename>"
     "</zip_output><zip_output><zipfilename>two.zip</zipfilename>"
     "<filename>\\.txt$</filename></zip_output></job_desc>",
     1, 0,
     [](const std::string&) {
         EXPECT_EQ(job.zip_output_name, "two.zip");
         ASSERT_EQ(job.zip_output_patterns.size(), 2u);
         MATCH_SPAN span;
         // This regexec returns 1 for a match and 0 for none, the reverse of the POSIX convention.
         // "^out" matches at the start of "output.dat" but not the "out" that ends "layout".
         EXPECT_EQ(regexec(job.zip_output_patterns[0].get(), "output.dat", 1, &span), 1);
         EXPECT_EQ(regexec(job.zip_output_patterns[0].get(), "layout", 1, &span), 0);
         EXPECT_EQ(regexec(job.zip_output_patterns[1].get(), "a.txt", 1, &span), 1);
     }},
    {"bad_pattern_stops_the_job", "<job_desc><zip_output><filename>(a</filename></zip_output>"
                                  "<task><application>a</application></task></job_desc>",
     1, JOB_BAD_PATTERN, [](const std::string&) { EXPECT_TRUE(job.tasks.empty()); }},
};

// One line that names the element and its limit, and nothing of the job kept.
std::function<void(const std::string&)> refused_with(const std::string& line) {
    // The line is captured by copy, because the returned function sits in a table and runs long
    // after the argument is gone.
    return [line](const std::string& log) {
        EXPECT_EQ(count_of(log, "\n"), 1) << log;
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_TRUE(job.tasks.empty() && job.daemons.empty());
    };
}

// Wraps the given elements in a job with one zip_output and no task, for the pattern rows.
std::string zip_output(const std::string& inner) {
    return "<job_desc><zip_output><zipfilename>o.zip</zipfilename>" + inner +
           "</zip_output></job_desc>";
}

// A text that does not fit is never dropped or cut, whatever follows it: the job is refused.
const CASE refusals[] = {
    {"command_line_of_9000_bytes", task("<command_line>" + std::string(9000, 'c') + "</command_line>"),
     1, ERR_XML_PARSE, refused_with("<command_line> is longer than 8191 bytes")},
    {"command_line_of_10_mb", task("<command_line>" + std::string(10000000, 'c') + "</command_line>"),
     1, ERR_XML_PARSE, refused_with("<command_line> is longer than 8191 bytes")},
    {"exec_dir_in_cdata", task("<exec_dir><![CDATA[" + std::string(8192, 'd') + "]]></exec_dir>"),
     1, ERR_XML_PARSE, refused_with("<exec_dir> is longer than 8191 bytes")},
    {"setenv", task("<setenv>A=" + std::string(8190, 'v') + "</setenv>"), 1, ERR_XML_PARSE,
     refused_with("<setenv> is longer than 8191 bytes")},
    {"application_of_256_bytes",
     "<job_desc><task><application>" + std::string(256, 'a') + "</application></task></job_desc>",
     1, ERR_XML_PARSE, refused_with("<application> is longer than 255 bytes")},
    {"file_name_beyond_the_string_buffer",
     task("<stdout_filename>" + std::string(XML_STRING_SIZE, 'o') + "</stdout_filename>"), 1,
     ERR_XML_PARSE, refused_with("<stdout_filename> is longer than 262143 bytes")},
    {"weight_text_beyond_a_number", task("<weight>" + std::string(300, '1') + "</weight>"), 1,
     ERR_XML_PARSE, refused_with("<weight> is longer than 255 bytes")},
    {"pattern_of_256_bytes", zip_output("<filename>" + std::string(256, 'p') + "</filename>"), 1,
     ERR_XML_PARSE, refused_with("<filename> is longer than 255 bytes")},
    {"input_archive_name",
     "<job_desc><unzip_input><zipfilename>" + std::string(XML_STRING_SIZE, 'z') +
         "</zipfilename></unzip_input></job_desc>",
     1, ERR_XML_PARSE, refused_with("<zipfilename> is longer than 262143 bytes")},
    {"weight_inf", task("<weight>inf</weight>"), 1, ERR_XML_PARSE,
     refused_with("task 1 (a.exe): weight inf")},
    {"weight_nan", task("<weight>nan</weight>"), 1, ERR_XML_PARSE,
     refused_with("task 1 (a.exe): weight nan")},
    {"negative_weight_of_the_second_task",
     "<job_desc><task><application>a</application><weight>2</weight></task>"
     "<task><application>b</application><weight>-1</weight></task></job_desc>",
     1, ERR_XML_PARSE, [](const std::string& log) {
         // The number in the message counts from 1 in file order. The first task's weight of 2 is
         // valid, so the message must name task 2.
         EXPECT_NE(log.find("task 2 (b): weight -1"), std::string::npos) << log;
     }},
    {"negative_time_limit", task("<time_limit>-5</time_limit>"), 1, ERR_XML_PARSE, refused_with("task 1 (a.exe): time_limit -5 is negative")},
    // A NUL is the end of the input: the text after it is never read as the rest.
    {"nul_in_command_line", task("<command_line>run" + std::string(1, '\0') + " more</command_line>"), 1, ERR_XML_PARSE, [](const std::string& log) {
         // The input ends inside <command_line>, so the job is refused as unclosed. No line is
         // logged, which is why refused_with, expecting exactly one, does not serve here.
         EXPECT_TRUE(job.tasks.empty());
         EXPECT_EQ(log, "") << log;
     }},
    {"overflowing_item_inside_zip_output", zip_output(std::string(5000, 't')), 1, ERR_XML_PARSE, nullptr},
};

// The limits themselves, and values at the edge of being refused, still fit.
const CASE at_the_limits[] = {
    {"command_line_of_8191_bytes",
     task("<command_line>" + std::string(8191, 'c') + "</command_line>"), 1, 0,
     [](const std::string&) { EXPECT_EQ(only_task().command_line.size(), 8191u); }},
    {"application_of_255_bytes",
     "<job_desc><task><application>" + std::string(255, 'a') + "</application></task></job_desc>",
     1, 0, [](const std::string&) { EXPECT_EQ(only_task().application.size(), 255u); }},
    {"pattern_of_255_bytes", zip_output("<filename>" + std::string(255, 'p') + "</filename>"), 1,
     0, [](const std::string&) { EXPECT_EQ(job.zip_output_patterns.size(), 1u); }},
    {"weight_and_time_limit_zero", task("<weight>0</weight><time_limit>0</time_limit>"), 1, 0,
     [](const std::string&) { EXPECT_EQ(only_task().weight, 0.0); }},
};

// The prefixes Refused, Limits and Cases are part of the full test names, so a case name may recur
// in another table.
INSTANTIATE_TEST_SUITE_P(Refused, JobFile, ::testing::ValuesIn(refusals),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Limits, JobFile, ::testing::ValuesIn(at_the_limits),
                         case_name);

INSTANTIATE_TEST_SUITE_P(Cases, JobFile, ::testing::ValuesIn(cases),
                         case_name);

TEST(JobFileMacros, ResultThatDoesNotFitRefusesTheJobWithOneLineNamingTheElement) {
    // Each 9-byte macro becomes "1000000000" (10 bytes): 800 fit in 8191 bytes, 820 do not.
    std::string text;
    // 800 macros take 7200 bytes as written and 8000 once expanded, still within the 8191 allowed.
    for (int i = 0; i < 800; ++i) text += "$NTHREADS";
    PARSED fits = parse_text(task("<command_line>" + text + "</command_line>"), 1000000000);
    ASSERT_EQ(fits.rc, 0) << fits.log;
    EXPECT_EQ(only_task().command_line.size(), 8000u);

    std::string more;
    // 820 macros take 7380 bytes as written, so the element itself is read without trouble. The
    // 8200 bytes after expansion are what exceed the limit, so this refusal comes from the
    // substitution and not from reading the element.
    for (int i = 0; i < 820; ++i) more += "$NTHREADS";
    PARSED p = parse_text(task("<exec_dir>" + more + "</exec_dir>"), 1000000000);
    EXPECT_EQ(p.rc, ERR_XML_PARSE);
    EXPECT_EQ(count_of(p.log, "\n"), 1) << p.log;
    EXPECT_NE(p.log.find("<exec_dir>"), std::string::npos) << p.log;
    EXPECT_TRUE(job.tasks.empty());
}

struct MACRO_CASE {
    const char* text;
    const char* macro;
    const char* value;
    // The capacity given to macro_substitute, counting the terminating NUL. It must not exceed the
    // 64 bytes of the test's buffer.
    size_t size;
    bool ok;
    // The expected buffer after the call; where ok is false it equals text.
    const char* result;
};

TEST(MacroSubstitute, Table) {
    // Hides the table of the same name above. In the last row the full result "1234567Y1234567"
    // needs 16 bytes where 8 are allowed, so neither macro may be replaced, not even the first.
    const MACRO_CASE cases[] = {
        {"-t $NTHREADS", "$NTHREADS", "4", 64, true, "-t 4"},
        {"$X$X", "$X", "ab", 64, true, "abab"},
        {"no macro", "$X", "v", 64, true, "no macro"},
        // A value holding the macro is inserted once, never expanded again.
        {"a $X b", "$X", "[$X]", 64, true, "a [$X] b"},
        {"$X", "$X", "$X$X", 64, true, "$X$X"},
        {"", "$X", "v", 64, true, ""},
        // Exactly filling the buffer fits; one byte more does not, and nothing changes.
        {"$X", "$X", "abc", 4, true, "abc"},
        {"$X", "$X", "abcd", 4, false, "$X"},
        {"$XY$X", "$X", "1234567", 8, false, "$XY$X"},
    };
    for (const MACRO_CASE& c : cases) {
        char buffer[64];
        // Substitution works in place, so the buffer is filled afresh for each row.
        snprintf(buffer, sizeof buffer, "%s", c.text);
        EXPECT_EQ(macro_substitute(buffer, c.size, c.macro, c.value), c.ok) << c.text;
        // Checked for failing rows as well: a refused substitution must not leave a half-replaced
        // text.
        EXPECT_STREQ(buffer, c.result) << c.text;
    }
}

// A constant prefix makes the expected log lines known to the byte. It ends without a space,
// because runner_log adds the one before the message.
char* fixed_prefix(char* buffer, int size) {
    snprintf(buffer, static_cast<size_t>(size), "12:00:00 (7):");
    return buffer;
}

// Every runner line is the prefix, one space and the message, byte for byte; a message longer
// than any fixed buffer (a long command line) arrives whole.
TEST(RunnerLog, PrefixThenTheWholeMessage) {
    reset_job();
    TEMP_FILE log;
    ASSERT_NE(log.file, nullptr);
    job.log = log.file;
    job.log_prefix = fixed_prefix;
    const std::string long_text(10000, 'x');
    runner_log("wrapper: running %s (%d)\n", long_text.c_str(), 3);
    // The second call shows that each message gets its own prefix and that one without arguments
    // is written as it stands.
    runner_log("plain\n");
    // The text is copied out before job is reset, so the comparison below depends on neither the
    // file nor job.
    const std::string written = log.contents();
    reset_job();
    EXPECT_EQ(written, "12:00:00 (7): wrapper: running " + long_text + " (3)\n12:00:00 (7): plain\n");
}

}  // namespace
