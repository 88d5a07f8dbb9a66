// The exact texts of the runtime's messages and how it reads the client's.
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "runtime/messages.h"

namespace {

// Pins text and order. A fraction of -1, a false network wish and zero byte counts each leave
// their element out, while the two CPU times stay even at zero. 12.5 comes out as 1.250000e+01.
TEST(StatusMessage, CarriesTheOptionalPartsOnlyWhenSet) {
    char text[MESSAGE_BUILD_SIZE];
    format_status_message(text, 12.5, 10, -1, false, 0, 0);
    EXPECT_STREQ(text,
                 "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
                 "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n");

    // With each optional part set, the network wish comes before the fraction and the byte counts
    // come last. The counts are printed in fixed notation, unlike the times and the fraction.
    format_status_message(text, 1, 0, 0.4, true, 100, 2.5);
    EXPECT_STREQ(text,
                 "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
                 "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
                 "<want_network>1</want_network>\n"
                 "<fraction_done>4.000000e-01</fraction_done>\n"
                 "<bytes_sent>100.000000</bytes_sent>\n"
                 "<bytes_received>2.500000</bytes_received>\n");
}

// Unlike the status message, the fraction is not mapped or left out here. A zero process id or
// byte count means "not given" and drops the element.
TEST(ProgressMessage, SendsTheFractionAsGivenWithOptionalExtras) {
    char text[MESSAGE_BUILD_SIZE];
    format_progress_message(text, 3, 2, 0.25, 0, 0, 0);
    EXPECT_STREQ(text,
                 "<current_cpu_time>3.000000e+00</current_cpu_time>\n"
                 "<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n"
                 "<fraction_done>2.500000e-01</fraction_done>\n");
    // The expected text runs over three lines in a row, so it also shows that the zero sent count
    // leaves no gap between the process id and the received bytes.
    format_progress_message(text, 3, 2, 0.25, 4711, 0, 8);
    EXPECT_NE(std::strstr(text, "<fraction_done>2.500000e-01</fraction_done>\n"
                                "<other_pid>4711</other_pid>\n"
                                "<bytes_received>8.000000</bytes_received>\n"),
              nullptr)
        << text;
    EXPECT_EQ(std::strstr(text, "bytes_sent"), nullptr);
}

// The fraction scales the width of the range and is added to its start: 0.2 + 0.5 * (0.6 - 0.2) =
// 0.4. A fraction of 1 lands on the end, 0.6.
TEST(StatusMessage, FractionIsMappedIntoTheEpisodeRange) {
    EXPECT_DOUBLE_EQ(map_fraction(0.5, 0.2, 0.6), 0.4);
    EXPECT_DOUBLE_EQ(map_fraction(1.0, 0.2, 0.6), 0.6);
    EXPECT_DOUBLE_EQ(map_fraction(0.0, 0.0, 1.0), 0.0);
}

// A part that is missing or unreadable must not spoil the others: "abc" costs the wss value, yet
// the heartbeat and max_wss of the same text still count.
TEST(Heartbeat, ReadsEachPartOnItsOwn) {
    struct Case {
        const char* text;
        bool heartbeat;
        bool has_wss;
        double wss;
        bool has_max_wss;
        bool has_suspend_network;
        bool suspend_network;
    };
    // Numbers that are not finite are refused: "nan", and 1e999, which is beyond the range of a
    // double. For suspend_network, presence and value are separate, since an explicit 0 is an
    // answer and a missing element is none.
    const Case cases[] = {
        {"<heartbeat/>", true, false, 0, false, false, false},
        {"<wss>1.5e6</wss>", false, true, 1.5e6, false, false, false},
        {"<heartbeat/><wss>abc</wss><max_wss>2e9</max_wss>", true, false, 0, true, false, false},
        {"<wss>nan</wss>", false, false, 0, false, false, false},
        {"<wss>1e999</wss>", false, false, 0, false, false, false},
        {"<suspend_network/>", false, false, 0, false, true, true},
        {"<suspend_network />", false, false, 0, false, true, true},
        {"<suspend_network>0</suspend_network>", false, false, 0, false, true, false},
        {"<suspend_network>1</suspend_network>", false, false, 0, false, true, true},
        {"", false, false, 0, false, false, false},
    };
    for (const Case& c : cases) {
        HEARTBEAT_INFO info = read_heartbeat(c.text);
        EXPECT_EQ(info.heartbeat, c.heartbeat) << c.text;
        EXPECT_EQ(info.has_wss, c.has_wss) << c.text;
        // Without its flag a value means nothing, so it is compared only when the flag is
        // expected.
        if (c.has_wss) {
            EXPECT_DOUBLE_EQ(info.wss, c.wss) << c.text;
        }
        EXPECT_EQ(info.has_max_wss, c.has_max_wss) << c.text;
        EXPECT_EQ(info.has_suspend_network, c.has_suspend_network) << c.text;
        if (c.has_suspend_network) {
            EXPECT_EQ(info.suspend_network, c.suspend_network) << c.text;
        }
    }
}

// The tags come back as bits, so one text can carry several requests. An opening tag such as
// <suspend> is not the request; the closing slash is needed.
TEST(Control, FindsEveryTagAnywhereInTheText) {
    struct Case {
        const char* text;
        unsigned tags;
    };
    const Case cases[] = {
        {"<suspend/>", CONTROL_SUSPEND},
        {"<suspend/>\n<resume/>", CONTROL_SUSPEND | CONTROL_RESUME},
        {"junk<quit/>junk", CONTROL_QUIT},
        {"<abort/><reread_app_info/><network_available/>",
         CONTROL_ABORT | CONTROL_REREAD | CONTROL_NETWORK_AVAILABLE},
        {"<suspend>", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(control_tags(c.text), c.tags) << c.text;
}

// Text before the tag is skipped, negative numbers are kept and a hexadecimal prefix is honoured:
// 0x10 reads as 16.
TEST(UploadStatus, ReadsTheNumberAfterTheTag) {
    struct Case {
        const char* line;
        bool ok;
        int status;
    };
    const Case cases[] = {
        {"<status>0</status>", true, 0},
        {"<file_xfer><status>-161</status>", true, -161},
        {"<status>0x10</status>", true, 16},
        {"<status>x</status>", false, 0},
        {"no status here", false, 0},
    };
    for (const Case& c : cases) {
        // No case expects 12345, so a read that claims success without storing a number fails the
        // comparison below.
        int status = 12345;
        EXPECT_EQ(read_upload_status(c.line, status), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(status, c.status) << c.line;
        }
    }
}

// The fields are taken as local time, matching what the prefix prints, so the expected clock text
// holds in any time zone. Months count from 0, and -1 leaves daylight saving to the library.
static std::time_t local_time_of(int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(LogPrefix, TimeAndProcessOrTheFailingStep) {
    char buffer[256];
    EXPECT_STREQ(format_log_prefix(buffer, sizeof buffer, local_time_of(14, 3, 27), 5120),
                 "14:03:27 (5120):");

    // Too small for the prefix: the failure text, cut to fit.
    char small[10];
    // Ten bytes hold nine characters and the NUL, just enough for "sprintf()"; the rest of the
    // failure text is cut.
    EXPECT_STREQ(format_log_prefix(small, sizeof small, local_time_of(14, 3, 27), 5120), "sprintf()");
    // Exactly big enough (16 characters and the NUL).
    char exact[17];
    EXPECT_STREQ(format_log_prefix(exact, sizeof exact, local_time_of(9, 0, 1), 5120), "09:00:01 (5120):");

    // -1 is how time() reports failure, so it must give the failure text and not be formatted as a
    // moment in 1969.
    EXPECT_STREQ(format_log_prefix(buffer, sizeof buffer, static_cast<std::time_t>(-1), 1),
                 "time() failed");
}

}  // namespace
