// Error numbers shared by the whole system: 0 for success, a negative library number for a
// failure. Callers print them as plain decimals; error_text() gives the fixed message.
#pragma once

// The numbers this system itself produces; the full vocabulary is in error_text().
enum : int {
    ERR_OK = 0,
    ERR_FAILED = -1,       // a failure without a number of its own; callers test only for 0
    ERR_MALLOC = -101,     // copying an element's raw text
    ERR_WRITE = -103,      // a channel still holds the previous message
    ERR_FOPEN = -108,      // a file that cannot be opened
    ERR_UNLINK = -110,     // a file that still cannot be deleted after the retry budget
    ERR_XML_PARSE = -112,  // malformed or truncated XML
    ERR_NULL = -116,       // a required pointer argument was null
    ERR_BUFFER_OVERFLOW = -118,
    ERR_THREAD = -124,     // crash reporting
    ERR_READDIR = -143,    // a directory listing that cannot be started
    ERR_EXEC = -148,       // a program that cannot be started
    ERR_NOT_FOUND = -161,  // size of a missing file
    ERR_FILE_MISSING = -163,
    ERR_INVALID_PARAM = -178,   // diagnostics set-up
    ERR_NO_OPTION = -191,       // a request the runtime was not started to relay
    ERR_RESULT_ABORTED = -197,  // exit code of crash reporting
};

// Exit statuses of the wrapper that the client reads as a failed job.
enum : int {
    EXIT_JOB_FAILED = 1,     // a job that cannot run as described
    EXIT_TASK_FAILED = 195,  // a task ended with a status other than 0
    // A file the job needs could not be written in as many runs in a row as the wrapper allows
    // temporary exits for (a disk that never frees, a file held for good).
    EXIT_FILE_TROUBLE = 196,
};

// Ends the process with the C library's exit(), on purpose: the library flushes and closes
// every stream (the wrapper's lines in stderr.txt, the files a job step writes) and the status
// reaches the client as given. It serves the paths where the wrapper ends a job by design: a
// job description it cannot run, a missing program, a failed archive step, the client's quit
// seen by the task loop. The exit handlers are safe beside a ticking timer thread because the
// runtime's and the diagnostics' states are never destroyed. The runtime's own exits
// (runtime_exit) terminate instead, for the reasons given there.
[[noreturn]] void plain_exit(int status);

// The message of an error number, or "Error <n>" for a number without one. The fallback text
// lives in one static buffer that the next unknown number overwrites; the listed texts are
// constants and safe from any thread.
const char* error_text(int number);
