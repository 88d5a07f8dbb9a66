// Reading what a program wrote: text files as lines, with the CR LF of text mode read as LF.
#pragma once

#include <string>
#include <vector>

std::string read_file(const std::string& path);
// The file's text with CR LF read as LF: the runtime writes its markers and log in text mode.
std::string read_text(const std::string& path);
// `text` with each CR LF as LF.
std::string lf_text(const std::string& text);
// Lines without their line ends; a last line without one counts.
std::vector<std::string> lines_of(const std::string& text);

// True when one of `lines` is exactly `line`.
bool has_line(const std::vector<std::string>& lines, const std::string& line);
// True when one of `lines` holds `text` anywhere in it.
bool has_line_containing(const std::vector<std::string>& lines, const std::string& text);

// The message of a line the wrapper logged: the text after its "hh:mm:ss (pid): " prefix, or
// empty when the line does not begin with one.
std::string logged_message(const std::string& line);
// True when one of `lines` is the prefix followed by exactly `message`.
bool has_log_line(const std::vector<std::string>& lines, const std::string& message);
