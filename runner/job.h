// The job: what job.xml asks for, read once at start-up into one process-wide record.
//
// The grammar (parse_job and the element readers) is portable and reads from an XML_READER;
// parse_job_file, which finds and opens job.xml in the slot, is Win32.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archives/pattern.h"
#include "initdata/app_init_data.h"
#include "runner/task.h"

struct XML_READER;

// A compiled output pattern, released as re_comp_w allocated it.
struct PATTERN_FREE {
    void operator()(COMPILED_PATTERN* p) const { free(p); }
};
using PATTERN_PTR = std::unique_ptr<COMPILED_PATTERN, PATTERN_FREE>;

// The element names the grammar knows inside job_desc, task, unzip_input and zip_output.
inline constexpr const char* JOB_TOP_ELEMENTS[] = {"task", "unzip_input", "zip_output"};
inline constexpr const char* JOB_TASK_ELEMENTS[] = {
    "application", "exec_dir", "setenv", "stdin_filename", "stdout_filename", "stderr_filename",
    "command_line", "checkpoint_filename", "fraction_done_filename", "weight", "daemon",
    "multi_process", "append_cmdline_args", "time_limit"};
inline constexpr const char* JOB_UNZIP_ELEMENTS[] = {"zipfilename"};
inline constexpr const char* JOB_ZIP_ELEMENTS[] = {"zipfilename", "filename"};

// What the grammar tells a reader of job.xml other than the wrapper (vorna_slot --check) about
// how it read the file: what it took, what it passed over and where it stopped. Lines count
// from 1.
struct JOB_NOTE {
    enum KIND {
        ELEMENT,      // an element the grammar knows was read (text: a filename pattern's)
        VALUE,        // a number or flag element: text as written, taken, and the field after
        PASSED_TAG,   // a tag the grammar passed over (name with any '/', as written)
        PASSED_TEXT,  // a text the grammar passed over
        STOPPED,      // the input ended (text "end") or an item was too long (text "long")
                      // before name, the end tag of the element opened on line `opened`
        BAD_PATTERN,  // a filename pattern (text) did not compile (value: the compiler's code)
    } kind;
    const char* context;  // "job_desc", "task", "unzip_input" or "zip_output"
    std::string name;
    std::string text;
    bool taken = false;
    double value = 0;
    int line = 0;
    int opened = 0;
};

struct JOB {
    int nthreads = 1;  // "--nthreads"; what "$NTHREADS" expands to
    std::vector<TASK> tasks;
    std::vector<TASK> daemons;
    std::vector<std::string> unzip_input_names;
    std::string zip_output_name;
    std::vector<PATTERN_PTR> zip_output_patterns;
    APP_INIT_DATA init_data;  // the driver's copy, taken after the runtime is up

    // Where the grammar's log lines go (null: standard error) and how their prefix is made
    // (null: local time only). The driver points log_prefix at the runtime's.
    FILE* log = nullptr;
    char* (*log_prefix)(char* buffer, int size) = nullptr;
    // Set, the grammar reports each note here, in file order.
    std::function<void(const JOB_NOTE&)> note;
    // The grammar logs what it passes over and a pattern that does not compile; a reader that
    // says so in words of its own (vorna_slot --check) clears this.
    bool log_passed_over = true;
};

// The one job of this process.
extern JOB job;
// Back to a freshly constructed job (tests, fuzzing).
void reset_job();

// parse_job's result when an output pattern does not compile: the caller ends the process
// with EXIT_JOB_FAILED (the message is already written).
constexpr int JOB_BAD_PATTERN = 1;

// Capacity of a zip_output filename pattern: at most 255 bytes.
constexpr int JOB_PATTERN_SIZE = 256;

// Finds job.xml (following a link file), opens it and reads it with parse_job (Win32).
// 0, ERR_FOPEN when it cannot be opened, ERR_XML_PARSE for a syntax or structure error, or
// JOB_BAD_PATTERN.
int parse_job_file();

// Reads a whole job description into job. 0, ERR_XML_PARSE, or JOB_BAD_PATTERN. An element
// whose text does not fit its buffer, a weight that is not finite or is negative and a negative
// time limit are refused with ERR_XML_PARSE and one line naming the element or the task.
int parse_job(XML_READER& xp);
// Readers of the unzip_input and zip_output elements; the reader stands after the start tag. 0 at
// the end tag, ERR_XML_PARSE at the end of input or for a name that does not fit;
// parse_zip_output returns JOB_BAD_PATTERN at once when a pattern does not compile.
int parse_unzip_input(XML_READER& xp);
int parse_zip_output(XML_READER& xp);

// Replaces every occurrence of macro in text (a NUL-terminated buffer of the given size) by
// value. The search goes on after the inserted text, so a value that contains the macro is
// inserted once. False, with text unchanged, when the result would not fit.
bool macro_substitute(char* text, size_t size, const char* macro, const char* value);

// Writes "<prefix> <message>" to job.log, as one write: the runner's one way to log a line.
// The format carries its own line end, as runtime_log's does.
void runner_log(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Writes each line of text (each ending in a line feed) with the prefix, all in one write; blank
// lines are left out. The lower layers' lines come here (support/log_line.h). Lines written
// before standard error is redirected are kept for stderr.txt (diagnostics/early_lines.h).
void runner_log_lines(const char* text);
