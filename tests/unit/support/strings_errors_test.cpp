/*
 * Pins the contracts of the error texts and the C string helpers, mostly through tables of inputs
 * and expected results. The copying helpers take the full buffer size, terminator included, and
 * return a length that can exceed what was stored, which is how a caller detects a cut. The cases
 * therefore cluster around exact fits, one byte too few, zero capacity and missing terminators.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "support/errors.h"
#include "support/strings.h"

TEST(ErrorText, KnownUnknownAndOddNumbers) {
    struct {
        int number;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {-110, "unlink() failed"},
        {-112, "unexpected XML tag or syntax"},
        {-139, "gets()/fgets() failedj"},
        {-225, "file name is empty or has '..'"},
        {-235, "a /proc entry was not parsed correctly"},
        {404, "HTTP file not found"},
        {504, "HTTP gateway timeout"},
        {-126, "Error -126"},
        {1, "Error 1"},
        {-99, "Error -99"},
    };
    for (const auto& c : cases) EXPECT_STREQ(error_text(c.number), c.text) << c.number;
}

TEST(ErrorText, FallbackBufferIsReusedButListedTextsStay) {
    const char* listed = error_text(-108);
    std::string first = error_text(-1000);
    EXPECT_EQ(first, "Error -1000");
    // This call overwrites the shared buffer, so the earlier fallback text survives only because
    // it was copied into a std::string; the listed text is kept as a bare pointer.
    EXPECT_STREQ(error_text(-2000), "Error -2000");
    EXPECT_STREQ(listed, "fopen() failed");
}

TEST(BoundedCopy, CutsTerminatesAndReportsSourceLength) {
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    // Capacity 4 leaves room for three characters and the terminator; the result 6 is not below 4,
    // which tells the caller that the text was cut.
    EXPECT_EQ(bounded_copy(buffer, "abcdef", 4), 6u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');

    memset(buffer, 'x', sizeof buffer);
    // With capacity 0 not even a terminator is written, so the buffer must not be read as a string
    // afterwards.
    EXPECT_EQ(bounded_copy(buffer, "abcdef", 0), 6u);
    EXPECT_EQ(buffer[0], 'x');

    EXPECT_EQ(bounded_copy(buffer, "abc", sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(bounded_copy(buffer, "abcdefg", sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
}

TEST(BoundedAppend, FitsWithinCapacity) {
    struct {
        const char* start;
        const char* tail;
        size_t capacity;
        const char* result;
        size_t returned;
    } cases[] = {
        {"abc", "def", 6, "abcde", 6},
        {"abc", "def", 7, "abcdef", 6},
        {"abc", "def", 4, "abc", 6},  // already full
        {"", "def", 2, "d", 3},
        {"abc", "", 4, "abc", 3},
    };
    for (const auto& c : cases) {
        char buffer[16];
        strcpy(buffer, c.start);
        EXPECT_EQ(bounded_append(buffer, c.tail, c.capacity), c.returned) << c.start << c.tail;
        EXPECT_STREQ(buffer, c.result);
    }
    char untouched[4] = {'a', 'b', 'c', 'd'};  // no terminator inside its capacity
    // The search for the end stops at the capacity, giving 4 + 2 = 6, and nothing is written, not
    // even a terminator.
    EXPECT_EQ(bounded_append(untouched, "xy", sizeof untouched), 6u);
    EXPECT_EQ(memcmp(untouched, "abcd", 4), 0);
    char zero[] = "abc";
    // Here the existing text counts in full despite the zero capacity: 3 + 2 = 5.
    EXPECT_EQ(bounded_append(zero, "de", 0), 5u);
    EXPECT_STREQ(zero, "abc");
}

TEST(FindIgnoringCase, PointsIntoCallersText) {
    const char* text = "xxABcd";
    EXPECT_EQ(find_ignoring_case(text, "bC"), text + 3);
    EXPECT_EQ(find_ignoring_case(text, "xxabcd"), text);
    EXPECT_EQ(find_ignoring_case(text, "abd"), nullptr);
    EXPECT_EQ(find_ignoring_case("VORNA_wrapper.exe", "vorna") != nullptr, true);
    // Only A..Z fold: 0xC4 and 0xE4 stay different.
    EXPECT_EQ(find_ignoring_case("\xC4", "\xE4"), nullptr);
}

TEST(FindIgnoringCase, LooksOnlyAtFirst1023Bytes) {
    std::string text(1020, 'a');
    text += "needle";
    EXPECT_EQ(find_ignoring_case(text.c_str(), "ned"), nullptr);
    // 1017 + 6 = 1023, the last position at which a six-byte match is still found.
    std::string early(1017, 'a');
    early += "NEEDLE";  // ends exactly at byte 1023
    EXPECT_EQ(find_ignoring_case(early.c_str(), "needle"), early.c_str() + 1017);
}

TEST(CopyForward, ShiftsLeftWithinOneBuffer) {
    char buffer[] = "abcdef";
    // Source and destination overlap; going from the front reads each byte before it is
    // overwritten, and the terminator moves along.
    copy_forward(buffer, buffer + 2);
    EXPECT_STREQ(buffer, "cdef");
}

TEST(TrimInPlace, RemovesCLocaleWhiteSpaceOnly) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" \tname.txt \r\n", "name.txt"},
        {"   ", ""},
        {"", ""},
        {"\xA0x\xA0", "\xA0x\xA0"},
        {"\v\fa b\f", "a b"},
        {"inner  space", "inner  space"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        strcpy(buffer, c.in);
        trim_in_place(buffer);
        EXPECT_STREQ(buffer, c.out) << '[' << c.in << ']';
    }
}
