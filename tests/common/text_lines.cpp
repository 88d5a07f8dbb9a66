/*
 * Reads a program's output as raw bytes, then normalizes line ends in memory, so the results do
 * not depend on the platform's text mode. The line searches take lines already split, and the log
 * search strips each line's prefix before comparing.
 */
#include "tests/common/text_lines.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened inserts nothing, so it reads as empty text, just like an empty
    // file.
    text << in.rdbuf();
    return text.str();
}

std::string read_text(const std::string& path) { return lf_text(read_file(path)); }

std::string lf_text(const std::string& text) {
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before LF is dropped: "a\r\r\n" becomes "a\r\n", and a lone CR stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    }
    return lf;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool has_line_containing(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string logged_message(const std::string& line) {
    // "12:34:56 (1234): "
    auto digit = [&](size_t i) { return i < line.size() && isdigit((unsigned char)line[i]); };
    // The order of the tests guards the accesses: digit(7) proves at least 8 characters, without
    // which compare(8, ...) could throw.
    if (!(digit(0) && digit(1) && line[2] == ':' && digit(3) && digit(4) && line[5] == ':' &&
          digit(6) && digit(7) && line.compare(8, 2, " (") == 0 && digit(10))) {
        return std::string();
    }
    size_t i = 10;
    while (digit(i)) ++i;
    // The digit loop stops at the line's end at the latest, so i is a valid position here.
    if (line.compare(i, 3, "): ") != 0) return std::string();
    return line.substr(i + 3);
}

bool has_log_line(const std::vector<std::string>& lines, const std::string& message) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return logged_message(l) == message; });
}
