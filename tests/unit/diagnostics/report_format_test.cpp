// The crash report's own formatter against the C library's snprintf, for every conversion the
// report uses: the report must read the same as when it went through the library.
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/report_format.h"

namespace {

// Runs both formatters on the same arguments and compares the text and the returned length.
// Arguments must match the format exactly, since a mismatch is undefined behaviour in snprintf,
// and results should stay below 256 characters so that conversion is tested and not cutting.
template <typename... A>
void expect_like_snprintf(const char* format, A... args) {
    char ours[256], theirs[256];
    size_t n = report_format(ours, sizeof ours, format, args...);
    int m = std::snprintf(theirs, sizeof theirs, format, args...);
    EXPECT_STREQ(ours, theirs) << format;
    EXPECT_EQ(n, static_cast<size_t>(m)) << format;
}

TEST(ReportFormat, IntegersAsTheLibraryPrintsThem) {
    expect_like_snprintf("%d %i %d", 0, -42, 2147483647);
    expect_like_snprintf("%u %lu %llu", 4294967295u, 7ul, 18446744073709551615ull);
    // Precision and the 0 flag both pad with zeros here: 0x1234 under %.8x reads 00001234, and 0x7
    // under %04x reads 0007.
    expect_like_snprintf("%x %X %.8x %.4x %04x", 0xc0000005u, 0xabcu, 0x1234u, 0x33u, 0x7u);
    expect_like_snprintf("%016llx %.8llx %8.8llX", 0x7ffe1234ull, 0x140001537ull, 0ull);
    expect_like_snprintf("%lx %ld %-5d| %5d|", 0x1f4ul, -3l, 12, -12);
    expect_like_snprintf("%02d/%02d/%02d %zu", 3, 21, 26, static_cast<size_t>(99));
    expect_like_snprintf("%hd %hu %lld", 5, 6, -9000000000ll);
}

TEST(ReportFormat, TextsCharactersAndFloats) {
    expect_like_snprintf("%s|%10s|%-6s|%.3s|%c|100%%", "abc", "right", "left", "cut here", 'z');
    // The last value is below half of the sixth decimal, so it must round down to 0.000000.
    expect_like_snprintf("%f %f %f %f", 0.0, 1.5, 123456789.0, 0.0000004);
    expect_like_snprintf("%f %.2f %.0f %10.3f", -2.25, 3.14159, 2.5e9, 7.0);
    expect_like_snprintf("%f", static_cast<double>(static_cast<float>(1.65e8)));
}

// The expected text is spelled out because the form of %p is left to each C library.
TEST(ReportFormat, PointerIsEveryHexDigitUpperCase) {
    char text[64];
    report_format(text, sizeof text, "0x%p", reinterpret_cast<void*>(0x140001537ull));
    // Two digits per pointer byte. A 32-bit build drops the leading 1 of 0x140001537 in the cast,
    // which leaves 0x40001537.
    EXPECT_STREQ(text, sizeof(void*) == 8 ? "0x0000000140001537" : "0x40001537");
}

TEST(ReportFormat, CutsToTheBufferAndCountsTheWhole) {
    char text[8];
    // The whole text abcdef-12345 has 12 characters; the buffer takes 7 and the terminator, so it
    // ends at the dash.
    EXPECT_EQ(report_format(text, sizeof text, "%s-%d", "abcdef", 12345), 12u);
    EXPECT_STREQ(text, "abcdef-");
    // With a size of 0 the length is still counted.
    EXPECT_EQ(report_format(text, 0, "%d", 1), 1u);
    EXPECT_EQ(report_format(text, sizeof text, "%s", static_cast<const char*>(nullptr)), 6u);
    EXPECT_STREQ(text, "(null)");
}

}  // namespace
