#include "runner/log_texts.h"

#include <cctype>
#include <cstdio>

const char* exit_code_meaning(uint32_t code) {
    struct MEANING {
        uint32_t code;
        const char* text;
    };
    // The codes a program ends with when the system ends it: an exception nothing handled, a
    // loader that could not start it, or a console break.
    static const MEANING meanings[] = {
        {0x80000002, "datatype misalignment"},
        {0x80000003, "breakpoint"},
        {0x80000004, "single step"},
        {0xC0000005, "access violation"},
        {0xC0000006, "in-page error: the file the program ran from became unreadable"},
        {0xC0000008, "invalid handle"},
        {0xC000001D, "illegal instruction"},
        {0xC0000017, "out of memory"},
        {0xC0000025, "noncontinuable exception"},
        {0xC000007B, "bad image: a program or DLL for another processor, or damaged"},
        {0xC000008C, "array bounds exceeded"},
        {0xC000008D, "floating-point denormal operand"},
        {0xC000008E, "floating-point division by zero"},
        {0xC000008F, "floating-point inexact result"},
        {0xC0000090, "floating-point invalid operation"},
        {0xC0000091, "floating-point overflow"},
        {0xC0000092, "floating-point stack check"},
        {0xC0000093, "floating-point underflow"},
        {0xC0000094, "integer division by zero"},
        {0xC0000095, "integer overflow"},
        {0xC0000096, "privileged instruction"},
        {0xC00000FD, "stack overflow"},
        {0xC000012D, "out of virtual memory (commit limit reached)"},
        {0xC0000135, "DLL not found: a DLL the program needs is missing"},
        {0xC0000138, "ordinal not found in a DLL"},
        {0xC0000139, "entry point not found: a DLL lacks a function the program needs"},
        {0xC000013A, "ended by Ctrl-C"},
        {0xC0000142, "DLL initialisation failed"},
        {0xC0000374, "heap corruption"},
        {0xC0000409, "stack buffer overrun or fail-fast exit"},
        {0xC0000417, "invalid parameter passed to the C runtime"},
        {0xC0000420, "assertion failure"},
        {0xC0000602, "fail-fast exception"},
        {0xC06D007E, "DLL not found by the delay loader"},
        {0xC06D007F, "entry point not found by the delay loader"},
        {0xE06D7363, "unhandled C++ exception"},
    };
    for (const MEANING& m : meanings) {
        if (m.code == code) return m.text;
    }
    return "";
}

std::string exit_code_text(uint32_t code) {
    char text[32];
    snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(code));
    const std::string meaning = exit_code_meaning(code);
    return meaning.empty() ? text : std::string(text) + " (" + meaning + ")";
}

std::string with_inserts_filled(const std::string& message, const std::string& name) {
    std::string out;
    for (size_t i = 0; i < message.size(); ++i) {
        const bool insert = message[i] == '%' && i + 1 < message.size() &&
                            std::isdigit(static_cast<unsigned char>(message[i + 1]));
        if (!insert) {
            out += message[i];
            continue;
        }
        size_t end = i + 1;
        while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) {
            ++end;
        }
        const bool first = message.compare(i + 1, end - i - 1, "1") == 0;
        // An insert's printf-like form ("%1!s!") goes with it.
        if (end < message.size() && message[end] == '!') {
            const size_t close = message.find('!', end + 1);
            if (close != std::string::npos) end = close + 1;
        }
        if (first) {
            out += name;
        } else if (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        i = end - 1;
    }
    return out;
}
