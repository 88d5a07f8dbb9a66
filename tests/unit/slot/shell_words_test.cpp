// Words quoted so that the user's shell gives each back whole.
#include <gtest/gtest.h>

#include "tools/slot/shell_words.h"

namespace {

// The rows also pin down when quotes are left out: the Windows form leaves backslashes and $ bare
// as long as the word has no space or other special character, while the POSIX form puts both in
// single quotes.
TEST(ShellWord, EachShellGetsTheWordBackWhole) {
    struct CASE {
        const char* word;
        const char* posix;
        const char* windows;
    } cases[] = {
        {"--interrupt", "--interrupt", "--interrupt"},
        {"Z:\\jobs\\vorna\\vorna_slot.exe", "'Z:\\jobs\\vorna\\vorna_slot.exe'",
         "Z:\\jobs\\vorna\\vorna_slot.exe"},
        {"C:\\my jobs\\trials", "'C:\\my jobs\\trials'", "\"C:\\my jobs\\trials\""},
        {"it's", "'it'\\''s'", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'", "\"say \\\"hi\\\"\""},
        // Backslashes before a closing quote count double for the C runtime.
        {"C:\\my dir\\", "'C:\\my dir\\'", "\"C:\\my dir\\\\\""},
        {"a\\\"b", "'a\\\"b'", "\"a\\\\\\\"b\""},
        {"", "''", "\"\""},
        {"$HOME", "'$HOME'", "$HOME"},
        {"a&b|c", "'a&b|c'", "\"a&b|c\""},
        {"^out\\.txt$", "'^out\\.txt$'", "\"^out\\.txt$\""},
    };
    for (const CASE& c : cases) {
        // Nothing can be escaped inside POSIX single quotes, so for it's the form closes the
        // quote, adds an escaped quote and opens a new one.
        EXPECT_EQ(shell_word(c.word, SHELL::POSIX), c.posix) << c.word;
        EXPECT_EQ(shell_word(c.word, SHELL::WINDOWS), c.windows) << c.word;
    }
    EXPECT_EQ(shell_command({"wine", "Z:\\a b\\x.exe", "--seed", "5"}, SHELL::POSIX),
              "wine 'Z:\\a b\\x.exe' --seed 5");
}

}  // namespace
