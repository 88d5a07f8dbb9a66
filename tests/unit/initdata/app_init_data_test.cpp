/*
 * Parses init data text into a record, writes records back, and checks that the two directions
 * agree. A test's text goes through a temporary file into the parser, and the writer's output is
 * captured as a string and compared line by line or whole. The fixtures are a full client file and
 * the exact form it is written in, which parsing and writing must leave unchanged. The other tests
 * cover failures, presets, the optional project preferences text with its varying stored forms,
 * and the ownership of that text when records are copied.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "initdata/app_init_data.h"
#include "support/errors.h"
#include "tests/common/temp_xml.h"
#include "tests/common/text_lines.h"

namespace {

int parse_text(const std::string& text, APP_INIT_DATA& record) {
    // The temporary file lives as long as this object, that is, until the parser has returned. The
    // record passed in may already hold data from an earlier parse.
    TEMP_XML in(text);
    return parse_init_data_file(in.file, record);
}

std::string written(const APP_INIT_DATA& record) {
    return written_by([&](FILE* f) { write_init_data(f, record); });
}

std::string fixture(const char* name) {
    return read_file((std::filesystem::path(INITDATA_TEST_DATA) / name).string());
}

// Compares line by line, so that a failure names the line instead of printing two whole files. The
// loop stops at the shorter text; the final size check catches missing or extra lines at the end.
void expect_same_lines(const std::string& actual, const std::string& expected) {
    std::vector<std::string> a = lines_of(actual), e = lines_of(expected);
    for (size_t i = 0; i < a.size() && i < e.size(); i++) {
        EXPECT_EQ(a[i], e[i]) << "line " << i + 1;
    }
    EXPECT_EQ(a.size(), e.size());
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A cleared record is not the same as the result of an empty parse: its end fraction is 0, whereas
// the parser presets 1.
APP_INIT_DATA cleared() {
    APP_INIT_DATA record;
    record.clear();
    return record;
}

}  // namespace

TEST(InitDataFixture, FullClientFileParsesToTheWrittenForm) {
    APP_INIT_DATA record;
    ASSERT_EQ(parse_text(fixture("init_data.xml"), record), 0);
    expect_same_lines(written(record), fixture("init_data_written.xml"));

    // What the written form cannot show: decoded texts and derived values.
    EXPECT_STREQ(record.team_name, "Physik & Mathematik");
    // The literal is split because a hex escape takes in as many hex digits as follow it, and the
    // next letter, e, is one.
    EXPECT_STREQ(record.user_name, "Ren\xE9"
                                   "e O'Neill");
    EXPECT_DOUBLE_EQ(record.fraction_done_end, 0.5);
    const COPROCS& coprocs = record.host_info.coprocs;
    // The count is asserted before the entries are indexed. The processor itself takes the first
    // place, ahead of the three GPU types.
    ASSERT_EQ(coprocs.entry_count, 4);
    EXPECT_STREQ(coprocs.entries[0].type, "CPU");
    EXPECT_STREQ(coprocs.entries[1].type, "NVIDIA");
    EXPECT_STREQ(coprocs.entries[2].type, "ATI");
    EXPECT_STREQ(coprocs.entries[3].type, "intel_gpu");
    EXPECT_EQ(coprocs.entries[1].count, 2);
    EXPECT_EQ(coprocs.ati.version_num, 20010003);
    EXPECT_EQ(coprocs.intel_gpu.coproc.opencl_prop.opencl_device_version_int, 300);
    EXPECT_EQ(coprocs.intel_gpu.coproc.opencl_prop.opencl_driver_revision, 3100);
    ASSERT_EQ(record.host_info.opencl_cpu_count, 1);
    EXPECT_EQ(record.host_info.opencl_cpu_props[0].opencl_prop.opencl_device_version_int, 102);
    EXPECT_TRUE(record.proxy_info.present);
    EXPECT_DOUBLE_EQ(record.global_preferences.ram_max_used_busy_pct, 0.4);
    // Each weekday carries its own flag, so a day without an entry can be told from one whose
    // hours are zero.
    EXPECT_TRUE(record.global_preferences.net_times.week[3].present);
    EXPECT_FALSE(record.global_preferences.net_times.week[0].present);
}

TEST(InitDataFixture, WrittenFormIsAFixedPointOfParseAndWrite) {
    std::string expected = fixture("init_data_written.xml");
    APP_INIT_DATA first;
    ASSERT_EQ(parse_text(expected, first), 0);
    std::string once = written(first);
    // Stable against the fixture first, then below byte for byte against its own output.
    expect_same_lines(once, expected);

    APP_INIT_DATA second;
    ASSERT_EQ(parse_text(once, second), 0);
    EXPECT_EQ(written(second), once);
    EXPECT_STREQ(second.project_preferences, first.project_preferences);
    // The stored text already includes its tags, so a writer that always added its own would nest
    // a second pair.
    EXPECT_EQ(occurrences(once, "<project_preferences>"), 1u);

    // A copied record has to produce the same output as its source.
    APP_INIT_DATA copy(second);
    EXPECT_EQ(written(copy), once);
}

TEST(InitDataParse, StartAndEndTags) {
    // The start tag must match in full, but it may follow an XML declaration or share a line with
    // other elements. A missing outer end tag is logged, while an unclosed inner block fails with
    // the same status and no message.
    struct {
        const char* text;
        int status;
        const char* message;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<app_init_data>\n<slot>5</slot>\n</app_init_data>\n", 0, ""},
        {"<app_init_data><slot>5</slot></app_init_data>", 0, ""},
        {"<init_data><slot>5</slot></init_data>", ERR_XML_PARSE,
         "no start tag in app init data\n"},
        {"", ERR_XML_PARSE, "no start tag in app init data\n"},
        {"<app_init_data>\n<slot>5</slot>\n", ERR_XML_PARSE, "parse_init_data_file: no end tag\n"},
        {"<app_init_data>\n<slot>5</slot>\n<project_preferences>\n<a/>\n", ERR_XML_PARSE, ""},
        {"<app_init_data>\n<slot>5</slot>\n<global_preferences>\n<max_cpus>2</max_cpus>\n",
         ERR_XML_PARSE, ""},
    };
    for (const auto& c : cases) {
        APP_INIT_DATA record;
        // The capture has to be closed by the matching call in each round, before the next one
        // begins.
        testing::internal::CaptureStderr();
        int status = parse_text(c.text, record);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_EQ(log, c.message) << c.text;
        // Fields read before a failure keep their values.
        if (strstr(c.text, "<slot>") && strstr(c.text, "<app_init_data>")) {
            // The row with the wrong start tag is left out, since parsing stops there before the
            // slot is reached.
            EXPECT_EQ(record.slot, 5) << c.text;
        }
    }
}

TEST(InitDataParse, PresetsAndNoLeftoversFromAnEarlierParse) {
    APP_INIT_DATA record;
    // Fills the record first, so that a field the second parse fails to reset would still show the
    // fixture's value.
    ASSERT_EQ(parse_text(fixture("init_data.xml"), record), 0);
    ASSERT_EQ(parse_text("<app_init_data>\n</app_init_data>\n", record), 0);
    EXPECT_EQ(record.project_preferences, nullptr);
    EXPECT_DOUBLE_EQ(record.fraction_done_start, 0);
    // Without an element of its own the range runs from 0 to 1, the whole of the work.
    EXPECT_DOUBLE_EQ(record.fraction_done_end, 1.0);
    EXPECT_EQ(record.gpu_device_num, -1);
    EXPECT_EQ(record.gpu_opencl_dev_index, -1);
    EXPECT_STREQ(record.app_name, "");
    EXPECT_STREQ(record.comm_obj_name, "");
    // The GPU entries are gone but the processor's entry remains, so the empty state is 1 and not
    // 0.
    EXPECT_EQ(record.host_info.coprocs.entry_count, 1);
    EXPECT_EQ(record.host_info.opencl_cpu_count, 0);
    EXPECT_FALSE(record.proxy_info.present);
    EXPECT_DOUBLE_EQ(record.global_preferences.mod_time, 0);
    EXPECT_DOUBLE_EQ(record.global_preferences.cpu_usage_limit, 100);
}

TEST(InitDataParse, TextsPreferencesAndStrayContent) {
    // The user name is escaped twice and must be decoded twice: &amp;amp; becomes &amp; and then a
    // plain ampersand. The unknown block contains one of its own name, so skipping it has to run
    // to the matching outer end tag before the second slot is read.
    const char* text =
        "<app_init_data>\n"
        "<user_name>Smith &amp;amp; Sons</user_name>\n"
        "<team_name>A &lt;B&gt;</team_name>\n"
        "<project_preferences>\n"
        "<speed>3</speed>\n"
        "<mode>fast</mode>\n"
        "</project_preferences>\n"
        "stray words\n"
        "<unknown_block>\n<slot>9</slot>\n<unknown_block><x/></unknown_block>\n</unknown_block>\n"
        "<slot>2</slot>\n"
        "<using_sandbox/>\n"
        "</app_init_data>\n";
    APP_INIT_DATA record;
    testing::internal::CaptureStderr();
    ASSERT_EQ(parse_text(text, record), 0);
    // Stray text is reported but does not fail the parse, and an unknown element causes no
    // message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unexpected text in init_data.xml: stray words\n");
    EXPECT_STREQ(record.user_name, "Smith & Sons");
    EXPECT_STREQ(record.team_name, "A <B>");
    // The surrounding tags are stored as part of the text.
    EXPECT_STREQ(record.project_preferences,
                 "<project_preferences>\n<speed>3</speed>\n<mode>fast</mode>\n</project_preferences>\n");
    EXPECT_EQ(record.slot, 2);
    EXPECT_TRUE(record.using_sandbox);
}

TEST(InitDataParse, ProjectPreferencesOnOneLineOrWithLongLines) {
    // A line this long has to arrive whole, neither cut nor split.
    std::string long_value(300, 'v');
    // The stored form gives the start tag a line of its own, but leaves the end tag where it
    // stood, directly after the last element.
    struct {
        std::string element;
        std::string stored;
    } cases[] = {
        {"<project_preferences><speed>3</speed></project_preferences>\n",
         "<project_preferences>\n<speed>3</speed></project_preferences>\n"},
        {"<project_preferences>\n<note>" + long_value + "</note></project_preferences>\n",
         "<project_preferences>\n<note>" + long_value + "</note></project_preferences>\n"},
    };
    for (const auto& c : cases) {
        APP_INIT_DATA record;
        ASSERT_EQ(parse_text("<app_init_data>\n" + c.element + "<slot>4</slot>\n</app_init_data>\n",
                             record),
                  0);
        ASSERT_NE(record.project_preferences, nullptr);
        EXPECT_EQ(std::string(record.project_preferences), c.stored);
        // The element after the preferences is read too, so the parser went on from the right
        // place behind the end tag.
        EXPECT_EQ(record.slot, 4);
        // Written back and read again, the element stays the same.
        APP_INIT_DATA back;
        ASSERT_EQ(parse_text(written(record), back), 0);
        EXPECT_STREQ(back.project_preferences, record.project_preferences);
    }
}

TEST(InitDataWrite, EmptyTextsOmittedNumberBlockAlwaysThere) {
    APP_INIT_DATA record = cleared();
    std::vector<std::string> lines = lines_of(written(record));
    // Empty text elements are left out, while numbers are written even when zero. The GPU type is
    // the exception among the texts: it sits inside the fixed block and appears empty. Both GPU
    // indexes read -1 even in a cleared record.
    const char* expected_head[] = {
        "<app_init_data>",
        "<major_version>0</major_version>",
        "<minor_version>0</minor_version>",
        "<release>0</release>",
        "<app_version>0</app_version>",
        "<userid>0</userid>",
        "<teamid>0</teamid>",
        "<hostid>0</hostid>",
        // No texts at all, so the 24-line block follows at once.
        "<slot>0</slot>",
        "<client_pid>0</client_pid>",
        "<wu_cpu_time>0.000000</wu_cpu_time>",
        "<starting_elapsed_time>0.000000</starting_elapsed_time>",
        "<using_sandbox>0</using_sandbox>",
        "<user_total_credit>0.000000</user_total_credit>",
        "<user_expavg_credit>0.000000</user_expavg_credit>",
        "<host_total_credit>0.000000</host_total_credit>",
        "<host_expavg_credit>0.000000</host_expavg_credit>",
        "<resource_share_fraction>0.000000</resource_share_fraction>",
        "<checkpoint_period>0.000000</checkpoint_period>",
        "<fraction_done_start>0.000000</fraction_done_start>",
        "<fraction_done_end>0.000000</fraction_done_end>",
        "<gpu_type></gpu_type>",
        "<gpu_device_num>-1</gpu_device_num>",
        "<gpu_opencl_dev_index>-1</gpu_opencl_dev_index>",
        "<gpu_usage>0.000000</gpu_usage>",
        "<ncpus>0.000000</ncpus>",
        "<rsc_fpops_est>0.000000</rsc_fpops_est>",
        "<rsc_fpops_bound>0.000000</rsc_fpops_bound>",
        "<rsc_memory_bound>0.000000</rsc_memory_bound>",
        "<rsc_disk_bound>0.000000</rsc_disk_bound>",
        "<computation_deadline>0.000000</computation_deadline>",
        "<vbox_window>0</vbox_window>",
        "<host_info>",
    };
    // Guards the loop below, which would otherwise index past the end of a shorter output.
    ASSERT_GE(lines.size(), sizeof expected_head / sizeof *expected_head);
    for (size_t i = 0; i < sizeof expected_head / sizeof *expected_head; i++) {
        EXPECT_EQ(lines[i], expected_head[i]) << "line " << i + 1;
    }
    EXPECT_EQ(lines.back(), "</app_init_data>");

    // A written empty record reads back to the record it came from.
    APP_INIT_DATA back;
    ASSERT_EQ(parse_text(written(record), back), 0);
    // The parser's preset for this field is 1 and the cleared record holds 0. Setting it by hand
    // lets the comparison cover the remaining fields.
    back.fraction_done_end = 0;
    EXPECT_EQ(written(back), written(record));
}

TEST(InitDataWrite, ProjectPreferencesWrittenOnceWhateverTheStoredForm) {
    // The rows vary what the stored text may lack: the final line end, the tags, or both. The
    // writer has to supply what is missing and repeat nothing.
    struct {
        const char* stored;
        const char* content;  // the text between the tags, as read back
    } cases[] = {
        {"<project_preferences>\n<a>1</a>\n</project_preferences>\n", "<a>1</a>\n"},
        {"<project_preferences>\n<a>1</a>\n</project_preferences>", "<a>1</a>\n"},
        {"<a>1</a>\n<b>2</b>\n", "<a>1</a>\n<b>2</b>\n"},
        {"<a>1</a>", "<a>1</a>\n"},
    };
    for (const auto& c : cases) {
        APP_INIT_DATA record = cleared();
        // The text must come from the malloc family, because records hold it as memory to be
        // released with free. A pointer to the literal itself would not do.
        record.project_preferences = strdup(c.stored);
        std::string once = written(record);
        EXPECT_EQ(occurrences(once, "<project_preferences>"), 1u) << c.stored;
        EXPECT_EQ(occurrences(once, "</project_preferences>"), 1u) << c.stored;

        APP_INIT_DATA back;
        ASSERT_EQ(parse_text(once, back), 0) << c.stored;
        ASSERT_NE(back.project_preferences, nullptr);
        // After one round trip the four forms have become one: tags on lines of their own and a
        // line end after the content.
        EXPECT_EQ(std::string(back.project_preferences),
                  std::string("<project_preferences>\n") + c.content + "</project_preferences>\n");
        std::string twice = written(back);
        APP_INIT_DATA again;
        ASSERT_EQ(parse_text(twice, again), 0);
        // From this form on, parsing and writing change nothing more.
        EXPECT_EQ(written(again), twice) << c.stored;
    }
}

TEST(InitDataCopy, EachCopyOwnsItsPreferences) {
    APP_INIT_DATA original;
    ASSERT_EQ(parse_text(fixture("init_data.xml"), original), 0);
    APP_INIT_DATA copy(original);
    ASSERT_NE(copy.project_preferences, nullptr);
    // Different addresses with equal content: the text was duplicated and not shared.
    EXPECT_NE(copy.project_preferences, original.project_preferences);
    EXPECT_STREQ(copy.project_preferences, original.project_preferences);
    EXPECT_STREQ(copy.authenticator, original.authenticator);
    EXPECT_EQ(copy.host_info.coprocs.entry_count, 4);

    APP_INIT_DATA assigned = cleared();
    assigned = original;
    // Releasing the source's text shows that the copies do not depend on it. The pointer is then
    // set to null so that the record no longer refers to freed memory.
    free(original.project_preferences);
    original.project_preferences = nullptr;
    EXPECT_EQ(written(assigned), written(copy));

    // The reference makes this a self-assignment without spelling one out, which compilers may
    // warn about. An assignment that freed the old text before copying would lose it here.
    const APP_INIT_DATA& same = assigned;
    assigned = same;  // self-assignment keeps the text
    ASSERT_NE(assigned.project_preferences, nullptr);
    EXPECT_EQ(written(assigned), written(copy));

    // The source's pointer is null by now, so the target has to give up its own text instead of
    // keeping the old one.
    assigned = original;  // none stays none
    EXPECT_EQ(assigned.project_preferences, nullptr);

    // Default construction alone must leave a record that can be copied and written, with the same
    // output as a cleared one.
    const APP_INIT_DATA fresh;  // never cleared by hand
    APP_INIT_DATA fresh_copy(fresh);
    EXPECT_EQ(written(fresh_copy), written(cleared()));
}
