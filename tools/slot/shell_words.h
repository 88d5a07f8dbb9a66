// A command line printed for the user to paste into the shell in front of them. Portable.
#pragma once

#include <string>
#include <vector>

enum class SHELL {
    POSIX,    // bash and the like, where a user under Wine types: single quotes
    WINDOWS,  // cmd.exe and a program's own splitting of its command line: double quotes
};

// The word as the shell gives it back whole: as it stands when it holds nothing the shell
// would read otherwise, else quoted.
std::string shell_word(const std::string& word, SHELL shell);
// The words, each as shell_word makes it, joined by blanks.
std::string shell_command(const std::vector<std::string>& words, SHELL shell);
