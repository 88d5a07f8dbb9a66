// The worked-out parts of the wrapper's log lines.
#include <gtest/gtest.h>

#include "runner/log_texts.h"

namespace {

// Words are tied to the whole code, not to its range: 0xC0001234 starts like the known ones and
// still comes out as bare hex.
TEST(ExitCodeText, SystemCodesSayWhatTheyMean) {
    struct CASE {
        uint32_t code;
        // The hex is lowercase and not padded, so 3 must give 0x3, not 0x00000003.
        const char* text;
    } cases[] = {
        {0xC0000005, "0xc0000005 (access violation)"},
        {0xC00000FD, "0xc00000fd (stack overflow)"},
        {0xC0000409, "0xc0000409 (stack buffer overrun or fail-fast exit)"},
        {0xC0000135, "0xc0000135 (DLL not found: a DLL the program needs is missing)"},
        {0xC000007B, "0xc000007b (bad image: a program or DLL for another processor, or damaged)"},
        {0xC000013A, "0xc000013a (ended by Ctrl-C)"},
        // The program's own codes, and codes nobody knows, stand as they are.
        {3, "0x3"},
        {0x103, "0x103"},
        {0xC0001234, "0xc0001234"},
    };
    // A failing row prints its code in decimal, so 0xC0000005 shows up as 3221225477.
    for (const CASE& c : cases) EXPECT_EQ(exit_code_text(c.code), c.text) << c.code;
}

// A dropped insert takes one neighbouring space with it: "in %2." becomes "in." and "The %2
// ordinal" keeps a single space. A format such as !s! goes with its insert, and a percent sign
// with no digit after it stays.
TEST(WithInsertsFilled, TheProgramNameGoesInAndOtherInsertsGo) {
    struct CASE {
        const char* message;
        const char* filled;
    } cases[] = {
        {"Bad EXE format for %1. (0xc1)", "Bad EXE format for vmc.exe. (0xc1)"},
        {"%1 is not a valid Win32 application. (0xc1)",
         "vmc.exe is not a valid Win32 application. (0xc1)"},
        {"The image file %1 is valid, but is for a machine type other than the current machine. "
         "(0xd8)",
         "The image file vmc.exe is valid, but is for a machine type other than the current "
         "machine. (0xd8)"},
        {"Cannot run %1!s! in %2.", "Cannot run vmc.exe in."},
        {"The %2 ordinal could not be located. (0xb6)", "The ordinal could not be located. (0xb6)"},
        {"Access is denied. (0x5)", "Access is denied. (0x5)"},
        {"100% done", "100% done"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(with_inserts_filled(c.message, "vmc.exe"), c.filled) << c.message;
    }
}

}  // namespace
