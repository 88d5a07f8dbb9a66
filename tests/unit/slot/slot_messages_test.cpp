/*
 * Checks how slot messages are read and written as text: status values, general elements, JSON
 * event lines, merged status, the periodic schedule and scheduled requests. Parsed status carries
 * a flag beside its values, so that a missing value differs from a zero, and the merge relies on
 * those flags to keep older values. The schedule and request functions stand alone and work on
 * numbers and strings passed in by the test.
 */
#include <gtest/gtest.h>

#include "tools/slot/slot_config.h"
#include "tools/slot/slot_messages.h"

namespace {

TEST(SlotMessages, StatusValuesFromARuntimeReport) {
    // The numbers come in exponent form, such as 1.250000e+01 for 12.5, mixed with plain decimals
    // and whole numbers.
    STATUS_VALUES s = parse_status_values(
        "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
        "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
        "<fraction_done>6.250000e-01</fraction_done>\n<other_pid>77</other_pid>\n"
        "<bytes_sent>100.000000</bytes_sent>\n<want_network>1</want_network>\n");
    EXPECT_TRUE(s.has_current_cpu_time);
    EXPECT_DOUBLE_EQ(s.current_cpu_time, 12.5);
    EXPECT_DOUBLE_EQ(s.checkpoint_cpu_time, 10);
    EXPECT_DOUBLE_EQ(s.fraction_done, 0.625);
    EXPECT_TRUE(s.has_other_pid);
    EXPECT_EQ(s.other_pid, 77);
    EXPECT_DOUBLE_EQ(s.bytes_sent, 100);
    // The message has bytes_sent but no bytes_received, and the flag is what tells this apart from
    // a count of zero.
    EXPECT_FALSE(s.has_bytes_received);
    EXPECT_TRUE(s.want_network);
}

TEST(SlotMessages, MalformedValuesStayUnset) {
    // Each value is broken in its own way: letters, a nan, a fraction where a whole process number
    // is needed, and an element that is not closed. A bad value leaves its flag unset and does not
    // stop the others from being looked at.
    STATUS_VALUES s = parse_status_values(
        "<current_cpu_time>abc</current_cpu_time><fraction_done>nan</fraction_done>"
        "<other_pid>1.5</other_pid><checkpoint_cpu_time>3");
    EXPECT_FALSE(s.has_current_cpu_time);
    EXPECT_FALSE(s.has_fraction_done);
    EXPECT_FALSE(s.has_other_pid);
    EXPECT_FALSE(s.has_checkpoint_cpu_time);
}

TEST(SlotMessages, ElementsEmptyAndNested) {
    auto v = parse_message_values("<have_new_trickle_up/>\n<have_new_upload_file />\n"
                                  "<web_graphics_url>http://x/?a=1</web_graphics_url> tail <open>");
    // The loose word "tail" is skipped and the unclosed <open> yields no element, so three are
    // left. A space before the slash of an empty element is accepted.
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].name, "have_new_trickle_up");
    EXPECT_TRUE(v[0].empty);
    EXPECT_EQ(v[1].name, "have_new_upload_file");
    EXPECT_EQ(v[2].name, "web_graphics_url");
    EXPECT_EQ(v[2].text, "http://x/?a=1");
}

TEST(SlotMessages, JsonLinesAreValidWhateverTheText) {
    SLOT_MESSAGE m;
    m.time = 1.23456;
    m.channel = SLOT_CHANNEL::status_out;
    m.text = "<fraction_done>5.000000e-01</fraction_done>\n<note>a \"q\" \\ \x01</note>";
    // The time is rounded to milliseconds, 1.23456 to 1.235. In "values" a numeric text becomes a
    // JSON number, 5.000000e-01 to 0.5, and other text stays a string, with quotes, backslashes
    // and control bytes escaped in both places.
    EXPECT_EQ(json_event_line(m),
              "{\"t\":1.235,\"dir\":\"from_app\",\"channel\":\"status_out\",\"text\":"
              "\"<fraction_done>5.000000e-01</fraction_done>\\n<note>a \\\"q\\\" \\\\ \\u0001</note>\","
              "\"values\":{\"fraction_done\":0.5,\"note\":\"a \\\"q\\\" \\\\ \\u0001\"}}");
    m.channel = SLOT_CHANNEL::control_in;
    m.text = "<quit/>";
    // An empty element has no text to report, so it appears as true. The direction turns to to_app
    // because the channel changed.
    EXPECT_EQ(json_event_line(m), "{\"t\":1.235,\"dir\":\"to_app\",\"channel\":\"control_in\","
                                  "\"text\":\"<quit/>\",\"values\":{\"quit\":true}}");
    // The extra fields are appended as they are, so the caller has to supply the leading comma.
    EXPECT_EQ(json_lifecycle_line(0, "exit", ",\"exit_code\":194"),
              "{\"t\":0.000,\"event\":\"exit\",\"exit_code\":194}");
}

TEST(SlotMessages, MergedStatusKeepsValuesTheLatestLeavesOut) {
    // The runtime's own status carries no fraction until the application sets one: the fraction
    // an earlier progress report gave must survive it.
    STATUS_VALUES shown = parse_status_values(
        "<current_cpu_time>1</current_cpu_time><fraction_done>0.3</fraction_done>"
        "<want_network>1</want_network>");
    merge_status_values(shown, parse_status_values("<current_cpu_time>2</current_cpu_time>\n"
                                                   "<checkpoint_cpu_time>1.5</checkpoint_cpu_time>"));
    EXPECT_TRUE(shown.has_fraction_done);
    EXPECT_DOUBLE_EQ(shown.fraction_done, 0.3);
    EXPECT_DOUBLE_EQ(shown.current_cpu_time, 2);
    EXPECT_DOUBLE_EQ(shown.checkpoint_cpu_time, 1.5);
    // want_network is not carried over like the fraction: it holds for the latest message alone,
    // and that one did not contain it.
    EXPECT_FALSE(shown.want_network);
}

TEST(SlotMessages, PeriodicScheduleKeepsItsGrid) {
    // Done late by one poll each time, a 1 s period still comes due at whole seconds.
    double due = 0;
    // The next time is counted from the due time and not from now: 0 gives 1, then at 1.08 it
    // gives 2, at 2.05 it gives 3 and at 3.1 it gives 4. Counting from now would end at 4.1 and
    // drift further with each poll.
    for (double now : {0.0, 1.08, 2.05, 3.1}) due = next_periodic_due(due, 1.0, now);
    EXPECT_DOUBLE_EQ(due, 4.0);
    // After a stall it resumes one period from now instead of firing a burst.
    EXPECT_DOUBLE_EQ(next_periodic_due(4.0, 1.0, 9.5), 10.5);
}

TEST(SlotMessages, ScheduledRequests) {
    SLOT_REQUEST r;
    std::string error;
    ASSERT_TRUE(parse_scheduled_request("2.5:abort", r, error));
    EXPECT_DOUBLE_EQ(r.at, 2.5);
    EXPECT_EQ(r.text, "<abort/>");
    // The split stops after the word "text", so a colon inside the message survives. Time 0 is
    // accepted.
    ASSERT_TRUE(parse_scheduled_request("0:text:<a>1:2</a>", r, error));
    EXPECT_EQ(r.text, "<a>1:2</a>");
    ASSERT_TRUE(parse_scheduled_request("3:reread", r, error));
    // The word the user types need not match the tag: "reread" and "network" stand for longer
    // element names.
    EXPECT_EQ(r.text, "<reread_app_info/>");
    ASSERT_TRUE(parse_scheduled_request("3:network", r, error));
    EXPECT_EQ(r.text, "<network_available/>");
}

}  // namespace
