// Error numbers shared by the whole system: 0 for success, a negative library number for a
// failure. Callers print them as plain decimals; error_text() gives the fixed message.
#pragma once

// The numbers this system itself produces; the full vocabulary is in error_text().
enum : int {
    ERR_OK = 0,
    ERR_MALLOC = -101,         // copying an element's raw text
    ERR_WRITE = -103,          // a channel still holds the previous message
    ERR_FOPEN = -108,          // a file that cannot be opened
    ERR_UNLINK = -110,         // a file that still cannot be deleted after the retry budget
    ERR_XML_PARSE = -112,      // malformed or truncated XML
    ERR_NULL = -116,           // a required pointer argument was null
    ERR_BUFFER_OVERFLOW = -118,
    ERR_THREAD = -124,         // crash reporting
    ERR_READDIR = -143,        // a directory listing that cannot be started
    ERR_EXEC = -148,           // a program that cannot be started
    ERR_NOT_FOUND = -161,      // size of a missing file
    ERR_FILE_MISSING = -163,
    ERR_INVALID_PARAM = -178,  // diagnostics set-up
    ERR_RESULT_ABORTED = -197, // exit code of crash reporting
};

// The message of an error number, or "Error <n>" for a number without one. The fallback text
// lives in one static buffer that the next unknown number overwrites; the listed texts are
// constants and safe from any thread.
const char* error_text(int number);
