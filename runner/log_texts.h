// Texts of the wrapper's log lines that take some working out. Portable.
#pragma once

#include <cstdint>
#include <string>

// What a task's exit code says when it is one of the system's exception or loader codes
// ("access violation", "DLL not found"); empty for any other code, which is the program's own.
const char* exit_code_meaning(uint32_t code);

// "0xc0000005 (access violation)", or the code alone when it has no known meaning.
std::string exit_code_text(uint32_t code);

// A system message with its inserts filled: "%1" becomes name, and any other insert ("%2",
// "%3" ...), which the wrapper has nothing for, is left out with the blank before it.
std::string with_inserts_filled(const std::string& message, const std::string& name);
