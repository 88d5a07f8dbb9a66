/*
 * Checks the clock, sleep, CPU time, error text and UTF-8 helpers against the live Windows system.
 * Time checks compare against bounds instead of exact values, since the machine's load and tick
 * length vary. The text checks pin exact bytes where the result does not depend on the system's
 * language.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <ctime>
#include <string>

#include "support/proc_time.h"

TEST(WallTime, AgreesWithTheCLibraryClock) {
    double before = static_cast<double>(time(nullptr));
    double now = wall_time();
    double after = static_cast<double>(time(nullptr));
    EXPECT_GE(now, before);
    // time() drops the fraction, so a clock with fractions may read up to one second past it:
    // 100.9 passes when after is 100.
    EXPECT_LT(now, after + 1);
}

TEST(SleepSeconds, WholeMillisecondsOnly) {
    ULONGLONG start = GetTickCount64();
    // Half a millisecond is cut to 0; rounding each call up to a full timer tick of about 15 ms
    // would take some 1500 ms and break the limit.
    for (int i = 0; i < 100; i++) sleep_seconds(0.0005);  // each only yields
    EXPECT_LT(GetTickCount64() - start, 1000u);
    start = GetTickCount64();
    sleep_seconds(0.25);
    EXPECT_GE(GetTickCount64() - start + 20, 250u);  // tick granularity
    sleep_seconds(-3);                               // must not turn into a huge wait
}

TEST(ProcessCpuSeconds, OwnProcessAndBadHandle) {
    double seconds = -1;
    ASSERT_EQ(process_cpu_seconds(GetCurrentProcess(), seconds), 0);
    EXPECT_GE(seconds, 0);
    double untouched = 42;
    EXPECT_EQ(process_cpu_seconds(nullptr, untouched), -1);
    EXPECT_EQ(untouched, 42);
}

TEST(SystemErrorText, SystemMessageUnknownCodeAndInserts) {
    char buffer[256];
    std::string access = system_error_text(5, buffer, sizeof buffer);
    // One line: the system's own line break is not kept before the code.
    ASSERT_GT(access.size(), strlen(". (0x5)"));
    EXPECT_EQ(access.substr(access.size() - 7), ". (0x5)") << access;
    EXPECT_EQ(access.find_first_of("\r\n"), std::string::npos) << access;

    EXPECT_STREQ(system_error_text(0x2ABCDEF1, buffer, sizeof buffer), "(unknown error)");

    // A message with insert placeholders is returned as it stands; nothing reads arguments.
    std::string inserts = system_error_text(34, buffer, sizeof buffer);
    EXPECT_NE(inserts.find("(0x22)"), std::string::npos) << inserts;

    char tiny[6];
    // Six bytes hold five characters and the terminator, so a cut text still ends properly.
    EXPECT_STREQ(system_error_text(0x2ABCDEF1, tiny, sizeof tiny), "(unkn");
    EXPECT_EQ(strlen(system_error_text(5, tiny, sizeof tiny)), 5u);
}

TEST(Utf8FromWide, ConvertsAndHandlesEmpty) {
    EXPECT_EQ(utf8_from_wide(std::wstring(L"caf\u00e9 \u20ac")), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(utf8_from_wide(L"x"), "x");
    EXPECT_EQ(utf8_from_wide(std::wstring()), "");
}
