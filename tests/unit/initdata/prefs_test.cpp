/*
 * Checks how the global preferences are set up, read from XML, limited and written back. Tests
 * wrap a few elements with parse_prefs, which returns the status, the venue result and the mask of
 * elements that were accepted, while the values land in the caller's record. Construction and
 * parse start from different values, so several tests look at what an element left out of the text
 * turns into. The writer is checked through its text, including a full round trip.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "initdata/prefs.h"
#include "support/errors.h"
#include "tests/common/temp_xml.h"

namespace {

// Gathers what parse reports besides the preferences themselves. The mask tells a value that was
// given in the text from one that is only a starting value.
struct PARSED {
    int status;
    bool found_venue;
    PREFS_MASK mask;
};

// The text includes the global_preferences start tag, and parse gets the reader before that tag.
// The record is not reset here, so a test that reuses one relies on parse to do it.
PARSED parse_prefs(const std::string& body, GLOBAL_PREFS& prefs, const char* venue = "") {
    TEMP_XML in("<global_preferences>\n" + body + "\n</global_preferences>\n");
    PARSED r;
    // Starts as true so that a false result can only come from parse itself.
    r.found_venue = true;
    r.mask.battery_charge_min_pct = true;  // parse must clear what it is given
    r.status = prefs.parse(in.reader, venue, r.found_venue, r.mask);
    return r;
}

std::string written(const GLOBAL_PREFS& prefs) {
    return written_to_text_io([&](TEXT_IO& out) { prefs.write(out); });
}

}  // namespace

TEST(GlobalPrefs, ConstructionGivesTheDefaults) {
    GLOBAL_PREFS p;
    EXPECT_DOUBLE_EQ(p.mod_time, 0);
    EXPECT_DOUBLE_EQ(p.battery_charge_min_pct, 90);
    EXPECT_TRUE(p.confirm_before_connecting);
    EXPECT_TRUE(p.run_if_user_active);
    EXPECT_TRUE(p.run_on_batteries);
    EXPECT_FALSE(p.network_wifi_only);
    // The memory limits are held as fractions, 0.5 for 50 percent, while the battery charge and
    // cpu_usage_limit stay on the scale of 0 to 100.
    EXPECT_DOUBLE_EQ(p.disk_min_free_gb, 0.1);
    EXPECT_DOUBLE_EQ(p.ram_max_used_busy_pct, 0.5);
    EXPECT_DOUBLE_EQ(p.vm_max_used_pct, 0.75);
    EXPECT_DOUBLE_EQ(p.cpu_usage_limit, 100);
    EXPECT_FALSE(p.cpu_times.week[0].present);
    EXPECT_FALSE(p.override_file_present);
}

TEST(GlobalPrefs, OneEmptyFlagElementStartsFromTheParseValues) {
    GLOBAL_PREFS p;
    PARSED r = parse_prefs("<run_on_batteries/>", p);
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(r.found_venue);
    EXPECT_TRUE(p.run_on_batteries);
    // Constructed values do not survive a parse: this flag and confirm_before_connecting go from
    // true to false when their elements are missing, and network_wifi_only goes from false to
    // true.
    EXPECT_FALSE(p.run_if_user_active);
    EXPECT_FALSE(p.confirm_before_connecting);
    EXPECT_FALSE(p.leave_apps_in_memory);
    EXPECT_TRUE(p.network_wifi_only);
    EXPECT_DOUBLE_EQ(p.battery_charge_min_pct, 90);
    EXPECT_DOUBLE_EQ(p.work_buf_min_days, 0.1);

    PREFS_MASK expected{};
    expected.run_on_batteries = true;
    // Comparing the whole mask catches a stray bit in any field, not only in those named here. The
    // braces above zero the expected one first.
    EXPECT_EQ(memcmp(&r.mask, &expected, sizeof expected), 0);
}

// Limits act in two ways. Some values are clamped and still count as given: max_ncpus_pct 150
// becomes 100 with its bit set. Others are refused and the bit stays clear: cpu_usage_limit 150
// leaves 100, while a real 100 sets the bit. A memory percentage is divided by 100, so 80 gives
// 0.8, but 0 for a RAM limit means 1.0. A disk limit of -3 is kept as it is.
TEST(GlobalPrefs, ClampsConversionsAndRefusals) {
    // Each row carries a function that fetches the value and a pointer to the mask bit, so one
    // loop can check fields of different types. Rows for elements that have no bit of their own
    // name network_wifi_only and expect it to be clear.
    struct {
        const char* element;
        double (*value)(const GLOBAL_PREFS&);
        double expected;
        bool PREFS_MASK::*bit;
        bool bit_set;
    } cases[] = {
        {"<work_buf_min_days>-1</work_buf_min_days>", [](const GLOBAL_PREFS& p) { return p.work_buf_min_days; }, 0, &PREFS_MASK::work_buf_min_days, true},
        {"<max_bytes_sec_up>-5</max_bytes_sec_up>", [](const GLOBAL_PREFS& p) { return p.max_bytes_sec_up; }, 0, &PREFS_MASK::max_bytes_sec_up, true},
        {"<max_ncpus_pct>150</max_ncpus_pct>", [](const GLOBAL_PREFS& p) { return p.max_ncpus_pct; }, 100, &PREFS_MASK::max_ncpus_pct, true},
        {"<max_ncpus_pct>-5</max_ncpus_pct>", [](const GLOBAL_PREFS& p) { return p.max_ncpus_pct; }, 0, &PREFS_MASK::max_ncpus_pct, true},
        {"<max_cpus>-2</max_cpus>", [](const GLOBAL_PREFS& p) { return double(p.max_cpus); }, 0, &PREFS_MASK::max_cpus, true},
        {"<cpu_scheduling_period_minutes>0</cpu_scheduling_period_minutes>", [](const GLOBAL_PREFS& p) { return p.cpu_scheduling_period_minutes; }, 60, &PREFS_MASK::cpu_scheduling_period_minutes, true},
        {"<vm_max_used_pct>80</vm_max_used_pct>", [](const GLOBAL_PREFS& p) { return p.vm_max_used_pct; }, 0.8, &PREFS_MASK::vm_max_used_pct, true},
        {"<ram_max_used_busy_pct>0</ram_max_used_busy_pct>", [](const GLOBAL_PREFS& p) { return p.ram_max_used_busy_pct; }, 1.0, &PREFS_MASK::ram_max_used_busy_pct, true},
        {"<ram_max_used_busy_pct>50</ram_max_used_busy_pct>", [](const GLOBAL_PREFS& p) { return p.ram_max_used_busy_pct; }, 0.5, &PREFS_MASK::ram_max_used_busy_pct, true},
        {"<ram_max_used_idle_pct>0</ram_max_used_idle_pct>", [](const GLOBAL_PREFS& p) { return p.ram_max_used_idle_pct; }, 1.0, &PREFS_MASK::ram_max_used_idle_pct, true},
        {"<cpu_usage_limit>0</cpu_usage_limit>", [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 100, &PREFS_MASK::cpu_usage_limit, false},
        {"<cpu_usage_limit>150</cpu_usage_limit>", [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 100, &PREFS_MASK::cpu_usage_limit, false},
        {"<cpu_usage_limit>100</cpu_usage_limit>", [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 100, &PREFS_MASK::cpu_usage_limit, true},
        {"<cpu_usage_limit>40</cpu_usage_limit>", [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 40, &PREFS_MASK::cpu_usage_limit, true},
        {"<daily_xfer_limit_mb>-1</daily_xfer_limit_mb>", [](const GLOBAL_PREFS& p) { return p.daily_xfer_limit_mb; }, 0, &PREFS_MASK::daily_xfer_limit_mb, false},
        {"<daily_xfer_period_days>-1</daily_xfer_period_days>", [](const GLOBAL_PREFS& p) { return double(p.daily_xfer_period_days); }, 0, &PREFS_MASK::daily_xfer_period_days, false},
        {"<daily_xfer_period_days>0</daily_xfer_period_days>", [](const GLOBAL_PREFS& p) { return double(p.daily_xfer_period_days); }, 0, &PREFS_MASK::daily_xfer_period_days, true},
        {"<disk_max_used_gb>-3</disk_max_used_gb>", [](const GLOBAL_PREFS& p) { return p.disk_max_used_gb; }, -3, &PREFS_MASK::disk_max_used_gb, true},
        {"<start_hour>7.5</start_hour>", [](const GLOBAL_PREFS& p) { return p.cpu_times.start_hour; }, 7.5, &PREFS_MASK::start_hour, true},
        {"<net_end_hour>6</net_end_hour>", [](const GLOBAL_PREFS& p) { return p.net_times.end_hour; }, 6, &PREFS_MASK::net_end_hour, true},
        {"<dont_verify_images>1</dont_verify_images>", [](const GLOBAL_PREFS& p) { return double(p.dont_verify_images); }, 1, &PREFS_MASK::dont_verify_images, true},
        {"<network_wifi_only>0</network_wifi_only>", [](const GLOBAL_PREFS& p) { return double(p.network_wifi_only); }, 0, &PREFS_MASK::network_wifi_only, false},
        {"<source_scheduler>x</source_scheduler>", [](const GLOBAL_PREFS& p) { return double(p.source_scheduler[0]); }, 'x', &PREFS_MASK::network_wifi_only, false},
    };
    for (const auto& c : cases) {
        GLOBAL_PREFS p;
        PARSED r = parse_prefs(c.element, p);
        ASSERT_EQ(r.status, 0) << c.element;
        EXPECT_DOUBLE_EQ(c.value(p), c.expected) << c.element;
        EXPECT_EQ(r.mask.*c.bit, c.bit_set) << c.element;
        // Once the expected bit is cleared nothing may remain, which proves that the element
        // marked no other preference.
        r.mask.*c.bit = false;
        EXPECT_FALSE(r.mask.any()) << c.element << ": another mask bit is set";
    }
}

TEST(GlobalPrefs, Venues) {
    // Values stand before, between and after the venues, so that the result shows where parsing
    // started afresh and where it stopped. For "home" it restarts at that venue and stops at its
    // end tag, giving 3 and never reaching the 30. For "work" both venues are skipped, and the
    // later 7 replaces the 2.
    const char* body =
        "<max_cpus>2</max_cpus>\n"
        "<venue name=\"home\">\n<max_cpus>3</max_cpus>\n<day_prefs><day_of_week>1</day_of_week>"
        "<start_hour>1</start_hour></day_prefs>\n</venue>\n"
        "<suspend_cpu_usage>30</suspend_cpu_usage>\n"
        "<venue>\n<max_cpus>5</max_cpus>\n</venue>\n"
        "<max_cpus>7</max_cpus>\n";
    struct {
        const char* venue;
        bool found;
        int max_cpus;
        double suspend_cpu_usage;
        bool monday;
    } cases[] = {
        // The unnamed venue matches the empty name: a fresh start, and its end ends the parse.
        {"", true, 5, 25, false},
        {"home", true, 3, 25, true},
        {"work", false, 7, 30, false},
    };
    for (const auto& c : cases) {
        GLOBAL_PREFS p;
        PARSED r = parse_prefs(body, p, c.venue);
        ASSERT_EQ(r.status, 0) << c.venue;
        EXPECT_EQ(r.found_venue, c.found) << c.venue;
        EXPECT_EQ(p.max_cpus, c.max_cpus) << c.venue;
        EXPECT_DOUBLE_EQ(p.suspend_cpu_usage, c.suspend_cpu_usage) << c.venue;
        // The day entry sits inside the "home" venue, so it must not leak into the general
        // preferences or the unnamed venue.
        EXPECT_EQ(p.cpu_times.week[1].present, c.monday) << c.venue;
        EXPECT_TRUE(r.mask.max_cpus) << c.venue;
        // For the empty name the 30 is read before the matching venue, and the fresh start wipes
        // both the value and its bit.
        EXPECT_EQ(r.mask.suspend_cpu_usage, !c.found) << c.venue;
    }
}

TEST(GlobalPrefs, ModTimeNeverInTheFuture) {
    double now = double(time(nullptr));
    GLOBAL_PREFS p;
    ASSERT_EQ(parse_prefs("<mod_time>" + std::to_string(now + 86400) + "</mod_time>", p).status, 0);
    // A time one day ahead is brought back to the present. The 60 second margin allows for the
    // clock moving on between the two readings.
    EXPECT_NEAR(p.mod_time, now, 60);
    ASSERT_EQ(parse_prefs("<mod_time>1000000000.5</mod_time>", p).status, 0);
    EXPECT_DOUBLE_EQ(p.mod_time, 1000000000.5);
}

TEST(GlobalPrefs, DayPrefs) {
    GLOBAL_PREFS p;
    // Capturing has to begin before the parse, since the message is printed while reading.
    testing::internal::CaptureStderr();
    PARSED r = parse_prefs(
        "<day_prefs><day_of_week>7</day_of_week><start_hour>1</start_hour></day_prefs>\n"
        "<day_prefs><day_of_week>2</day_of_week><end_hour>17</end_hour><colour>red</colour>"
        "</day_prefs>\n"
        "<day_prefs><day_of_week>4</day_of_week><net_start_hour>22</net_start_hour>"
        "<net_end_hour>6.25</net_end_hour></day_prefs>\n"
        "<day_prefs><start_hour>3</start_hour></day_prefs>\n",
        p);
    // The exact comparison shows that only the unknown element is reported. The entries with day 7
    // and with no day are dropped silently, and the entry holding the unknown element is still
    // kept.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unrecognized XML tag '<colour>' in GLOBAL_PREFS::parse_day; skipping\n");
    ASSERT_EQ(r.status, 0);
    // Day entries set no mask bits, so the mask alone cannot show that they were given.
    EXPECT_FALSE(r.mask.any());
    for (int day = 0; day < 7; day++) {
        // Processor and network hours are tracked apart: day 2 has only the first kind and day 4
        // only the second, and neither marks the other.
        EXPECT_EQ(p.cpu_times.week[day].present, day == 2) << day;
        EXPECT_EQ(p.net_times.week[day].present, day == 4) << day;
    }
    // Day 2 gives only an end hour, which is enough to make it present; the missing start is 0.
    EXPECT_DOUBLE_EQ(p.cpu_times.week[2].start_hour, 0);
    EXPECT_DOUBLE_EQ(p.cpu_times.week[2].end_hour, 17);
    EXPECT_DOUBLE_EQ(p.net_times.week[4].end_hour, 6.25);

    std::string text = written(p);
    // Only the days that are present are written, each with just its own kind of hours and two
    // decimals. The start hour missing from the input now appears as 0.00.
    EXPECT_NE(text.find("   <day_prefs>\n      <day_of_week>2</day_of_week>\n"
                        "      <start_hour>0.00</start_hour>\n      <end_hour>17.00</end_hour>\n"
                        "   </day_prefs>\n   <day_prefs>\n      <day_of_week>4</day_of_week>\n"
                        "      <net_start_hour>22.00</net_start_hour>\n"
                        "      <net_end_hour>6.25</net_end_hour>\n   </day_prefs>\n"
                        "</global_preferences>\n"),
              std::string::npos)
        << text;
}

// The input stops at three depths: in the outer element, in a day entry and in a venue that does
// not match. Each must return the error, including the last, where the text runs out while being
// skipped.
TEST(GlobalPrefs, TruncatedElementFails) {
    const char* bodies[] = {
        "<max_cpus>2</max_cpus>",
        "<day_prefs><day_of_week>2</day_of_week>",
        "<venue name=\"x\"><max_cpus>2</max_cpus>",
    };
    for (const char* body : bodies) {
        TEMP_XML in(std::string("<global_preferences>\n") + body);
        GLOBAL_PREFS p;
        bool found;
        PREFS_MASK mask;
        EXPECT_EQ(p.parse(in.reader, "", found, mask), ERR_XML_PARSE) << body;
    }
}

TEST(GlobalPrefs, WrittenFormConvertsFractionsBack) {
    GLOBAL_PREFS p;
    ASSERT_EQ(parse_prefs("<ram_max_used_busy_pct>50</ram_max_used_busy_pct>\n"
                          "<vm_max_used_pct>60</vm_max_used_pct>",
                          p)
                  .status,
              0);
    std::string text = written(p);
    EXPECT_EQ(text.rfind("<global_preferences>\n   <source_project></source_project>\n", 0), 0u);
    // The fraction 0.5 is multiplied back to 50, so the file keeps percentages. The idle limit was
    // not given and comes from its starting value of 0.9.
    EXPECT_NE(text.find("   <ram_max_used_busy_pct>50.000000</ram_max_used_busy_pct>\n"), std::string::npos);
    EXPECT_NE(text.find("   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n"), std::string::npos);
    EXPECT_NE(text.find("   <vm_max_used_pct>60.000000</vm_max_used_pct>\n"), std::string::npos);
    EXPECT_NE(text.find("   <network_wifi_only>1</network_wifi_only>\n</global_preferences>\n"), std::string::npos);
    // max_cpus was not given, and it is left out of the text.
    EXPECT_EQ(text.find("max_cpus"), std::string::npos);

    // Read back, the written form gives the same record.
    GLOBAL_PREFS back;
    TEMP_XML in(text);
    bool found;
    PREFS_MASK mask;
    ASSERT_EQ(back.parse(in.reader, "", found, mask), 0);
    // Comparing the two texts covers each written field at once, and would show a percentage
    // converted in one direction only.
    EXPECT_EQ(written(back), text);
}
