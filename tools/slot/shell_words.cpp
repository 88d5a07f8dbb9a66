#include "tools/slot/shell_words.h"

#include <cstring>

namespace {

// Letters, digits and these stand for themselves in both shells.
bool plain(const std::string& word, const char* also) {
    if (word.empty()) return false;
    for (char c : word) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !strchr(also, c)) return false;
    }
    return true;
}

}  // namespace

std::string shell_word(const std::string& word, SHELL shell) {
    if (shell == SHELL::POSIX) {
        // A backslash, which Windows paths are full of, is an escape to bash.
        if (plain(word, "-_./:=,+@%")) return word;
        std::string quoted = "'";
        for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    if (plain(word, "-_./:=,+@\\$#")) return word;
    // The C runtime's rule: backslashes are literal unless a quote follows them, where each
    // counts double and an odd one escapes the quote.
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::string shell_command(const std::vector<std::string>& words, SHELL shell) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + shell_word(w, shell);
    return line;
}
