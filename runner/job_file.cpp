// The job-description grammar: job_desc, task, unzip_input and zip_output. Portable.
#include "runner/job.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "diagnostics/early_lines.h"
#include "support/errors.h"
#include "support/xml.h"

JOB job;

void reset_job() { job = JOB(); }

namespace {

const char* local_time_prefix(char* buffer, size_t size) {
    time_t now = time(nullptr);
    struct tm* local = localtime(&now);
    if (!local || !strftime(buffer, size, "%H:%M:%S", local)) snprintf(buffer, size, "-");
    return buffer;
}

}  // namespace

void runner_log(const char* format, ...) {
    // Sized first, so a long command line or path is logged whole.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(&message[0], message.size() + 1, format, again);
    va_end(again);
    runner_log_lines(message.c_str());
}

void runner_log_lines(const char* text) {
    char buffer[256];
    const std::string prefix = job.log_prefix ? job.log_prefix(buffer, sizeof buffer)
                                              : local_time_prefix(buffer, sizeof buffer);
    // A blank line is no line of the log: the packing program's errors begin with one.
    std::string lines;
    for (const char* at = text; *at;) {
        const char* end = strchr(at, '\n');
        const size_t length = end ? static_cast<size_t>(end - at) : strlen(at);
        std::string line(at, length);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines += prefix + " " + line + "\n";
        at += length + (end ? 1 : 0);
    }
    if (lines.empty()) return;
    if (job.log) {
        fputs(lines.c_str(), job.log);
    } else {
        early_lines_log(lines.c_str());
    }
}

bool macro_substitute(char* text, size_t size, const char* macro, const char* value) {
    const size_t macro_len = strlen(macro);
    const size_t value_len = strlen(value);
    if (macro_len == 0 || size == 0) return true;
    // Built aside and copied back only when whole, so a refused text is left as it was.
    std::string out;
    const char* rest = text;
    for (const char* hit; (hit = strstr(rest, macro)) != nullptr; rest = hit + macro_len) {
        out.append(rest, hit - rest);
        out.append(value, value_len);
    }
    if (rest == text) return true;
    out.append(rest);
    if (out.size() >= size) return false;
    memcpy(text, out.c_str(), out.size() + 1);
    return true;
}

namespace {

// An element read whole, refused (its line is written: the job must not run without it or with
// it cut), or not this reader's.
enum class TEXT_RESULT {
    NOT_MINE,
    OK,
    REFUSED,
};

void log_too_long(const char* name, size_t limit) {
    runner_log("job.xml: <%s> is longer than %d bytes\n", name, static_cast<int>(limit));
}

// Whether the element readers refused the current tag only because its content overflowed
// their buffer. The readers leave the rest of such a content unread, and whatever happens to it
// next (an item that overflows again, unexpected text) must not decide the job's fate.
bool refused_as_too_long(XML_READER& xp) {
    if (!xp.content_overflowed) return false;
    struct LIMIT {
        const char* name;
        size_t limit;
    };
    static const LIMIT limits[] = {
        {"application", TASK_APP_NAME_SIZE - 1},
        {"exec_dir", TASK_TEXT_SIZE - 1},
        {"setenv", TASK_TEXT_SIZE - 1},
        {"command_line", TASK_TEXT_SIZE - 1},
        {"filename", JOB_PATTERN_SIZE - 1},
        {"weight", XML_SHORT_SIZE - 1},
        {"time_limit", XML_SHORT_SIZE - 1},
        {"daemon", XML_SHORT_SIZE - 1},
        {"multi_process", XML_SHORT_SIZE - 1},
        {"append_cmdline_args", XML_SHORT_SIZE - 1},
    };
    size_t limit = XML_STRING_SIZE - 1;  // the file names, read as strings
    for (const LIMIT& l : limits) {
        if (!strcmp(xp.item_text, l.name)) limit = l.limit;
    }
    log_too_long(xp.item_text, limit);
    return true;
}

void note(JOB_NOTE::KIND kind, const char* context, const std::string& name, int line,
          const std::string& text = std::string()) {
    if (!job.note) return;
    JOB_NOTE n{kind, context, name, text};
    n.line = line;
    job.note(n);
}

// A tag's element name: without the slash of a self-closing tag.
std::string element_name(const char* tag) {
    std::string name = tag;
    if (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

bool is_task_element(const char* tag) {
    const std::string name = element_name(tag);
    for (const char* known : JOB_TASK_ELEMENTS) {
        if (name == known) return true;
    }
    return false;
}

// Where an element or the document was cut short, for a reader that says so.
void note_stopped(XML_READER& xp, const char* context, const char* end_tag, int opened) {
    if (!job.note || !xp.tag_stopped) return;
    JOB_NOTE n{JOB_NOTE::STOPPED, context, end_tag, xp.item_overflowed ? "long" : "end"};
    n.line = xp.item_line;
    n.opened = opened;
    job.note(n);
}

// Passed over: noted, and logged unless the reader says so in words of its own.
void pass_over(XML_READER& xp, const char* context, const char* log_format) {
    note(xp.item_is_tag ? JOB_NOTE::PASSED_TAG : JOB_NOTE::PASSED_TEXT, context, xp.item_text,
         xp.item_line);
    if (job.log_passed_over) runner_log(log_format, xp.item_text);
}

// A number or flag element just offered to its reader: 0, or ERR_XML_PARSE when its text did
// not fit.
int value_read(XML_READER& xp, int line, bool taken, double value) {
    if (job.note) {
        JOB_NOTE n{JOB_NOTE::VALUE, "task", xp.item_text, xp.value_text};
        n.taken = taken;
        n.value = value;
        n.line = line;
        job.note(n);
    }
    if (taken) return 0;
    return refused_as_too_long(xp) ? ERR_XML_PARSE : 0;
}

// Reads an element whose text is expanded at once ("$NTHREADS"); "$PROJECT_DIR" waits for the
// init data and is expanded at launch. A text that does not fit, read or expanded, is refused.
TEXT_RESULT parse_expanded(XML_READER& xp, const char* name, std::string& out) {
    char buffer[TASK_TEXT_SIZE];
    if (!xp.parse_text(name, buffer, sizeof buffer)) return TEXT_RESULT::NOT_MINE;
    char count[16];
    snprintf(count, sizeof count, "%d", job.nthreads);
    if (!macro_substitute(buffer, sizeof buffer, "$NTHREADS", count)) {
        runner_log("job.xml: <%s> is longer than %d bytes once $NTHREADS is expanded\n", name,
                   int(sizeof buffer) - 1);
        return TEXT_RESULT::REFUSED;
    }
    out = buffer;
    return TEXT_RESULT::OK;
}

// ERR_XML_PARSE when the input ends (or an item overflows) before the end tag, or an element's
// text does not fit.
int parse_task_item(TASK& t, XML_READER& xp, bool& done) {
    const char* tag = xp.item_text;
    if (!strcmp(tag, "/task")) {
        done = true;
        return 0;
    }
    xp.content_overflowed = false;
    const int line = xp.item_line;
    if (is_task_element(tag)) note(JOB_NOTE::ELEMENT, "task", element_name(tag), line);
    if (xp.parse_string("application", t.application)) {
        if (t.application.size() < TASK_APP_NAME_SIZE) return 0;
        log_too_long("application", TASK_APP_NAME_SIZE - 1);
        return ERR_XML_PARSE;
    }
    std::string text;
    switch (parse_expanded(xp, "exec_dir", text)) {
    case TEXT_RESULT::OK: t.exec_dir = text; return 0;
    case TEXT_RESULT::REFUSED: return ERR_XML_PARSE;
    case TEXT_RESULT::NOT_MINE: break;
    }
    switch (parse_expanded(xp, "setenv", text)) {
    case TEXT_RESULT::OK: t.environment.push_back(text); return 0;
    case TEXT_RESULT::REFUSED: return ERR_XML_PARSE;
    case TEXT_RESULT::NOT_MINE: break;
    }
    if (xp.parse_string("stdin_filename", t.stdin_filename)) return 0;
    if (xp.parse_string("stdout_filename", t.stdout_filename)) return 0;
    if (xp.parse_string("stderr_filename", t.stderr_filename)) return 0;
    switch (parse_expanded(xp, "command_line", text)) {
    case TEXT_RESULT::OK: t.command_line = text; return 0;
    case TEXT_RESULT::REFUSED: return ERR_XML_PARSE;
    case TEXT_RESULT::NOT_MINE: break;
    }
    if (xp.parse_string("checkpoint_filename", t.checkpoint_filename)) return 0;
    if (xp.parse_string("fraction_done_filename", t.fraction_done_filename)) return 0;
    const std::string name = element_name(tag);
    static const struct {
        const char* name;
        double TASK::*field;
    } numbers[] = {{"weight", &TASK::weight}, {"time_limit", &TASK::time_limit}};
    for (const auto& n : numbers) {
        if (name != n.name) continue;
        xp.value_text.clear();
        const bool taken = xp.parse_double(n.name, t.*n.field);
        return value_read(xp, line, taken, t.*n.field);
    }
    static const struct {
        const char* name;
        bool TASK::*field;
    } flags[] = {{"daemon", &TASK::daemon},
                 {"multi_process", &TASK::multi_process},
                 {"append_cmdline_args", &TASK::append_cmdline_args}};
    for (const auto& f : flags) {
        if (name != f.name) continue;
        xp.value_text.clear();
        const bool taken = xp.parse_bool(f.name, t.*f.field);
        return value_read(xp, line, taken, t.*f.field ? 1 : 0);
    }
    if (refused_as_too_long(xp)) return ERR_XML_PARSE;
    // Unknown tags are passed over; their text content is reported as it arrives.
    if (!is_task_element(tag)) note(JOB_NOTE::PASSED_TAG, "task", tag, line);
    return 0;
}

// A weight that is not finite makes every fraction sent NaN, a negative one makes fractions
// run past 1; a negative time limit would stop the task at once and count it as done.
bool task_values_valid(const TASK& t, int ordinal) {
    if (!std::isfinite(t.weight) || t.weight < 0) {
        runner_log("job.xml: task %d (%s): weight %g is not a finite number of 0 or more\n",
                   ordinal, t.application.c_str(), t.weight);
        return false;
    }
    if (!(t.time_limit >= 0)) {
        runner_log("job.xml: task %d (%s): time_limit %g is negative\n", ordinal,
                   t.application.c_str(), t.time_limit);
        return false;
    }
    return true;
}

}  // namespace

int TASK::parse(XML_READER& xp) {
    *this = TASK();
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) {
            pass_over(xp, "task", "TASK::parse(): unexpected text %s\n");
            continue;
        }
        bool done = false;
        int rc = parse_task_item(*this, xp, done);
        if (rc) return rc;
        if (done) return 0;
    }
    return ERR_XML_PARSE;
}

int parse_unzip_input(XML_READER& xp) {
    while (!xp.get_tag()) {
        if (xp.item_is_tag && !strcmp(xp.item_text, "/unzip_input")) return 0;
        std::string name;
        xp.content_overflowed = false;
        const int line = xp.item_line;
        if (xp.item_is_tag && xp.parse_string("zipfilename", name)) {
            note(JOB_NOTE::ELEMENT, "unzip_input", "zipfilename", line, name);
            job.unzip_input_names.push_back(name);
            continue;
        }
        if (refused_as_too_long(xp)) return ERR_XML_PARSE;
        pass_over(xp, "unzip_input", "unexpected tag in job.xml: %s\n");
    }
    return ERR_XML_PARSE;
}

int parse_zip_output(XML_READER& xp) {
    while (!xp.get_tag()) {
        if (xp.item_is_tag && !strcmp(xp.item_text, "/zip_output")) return 0;
        xp.content_overflowed = false;
        const int line = xp.item_line;
        if (xp.item_is_tag && xp.parse_string("zipfilename", job.zip_output_name)) {
            note(JOB_NOTE::ELEMENT, "zip_output", "zipfilename", line, job.zip_output_name);
            continue;
        }
        char pattern[JOB_PATTERN_SIZE];
        if (xp.item_is_tag && xp.parse_text("filename", pattern, sizeof pattern)) {
            note(JOB_NOTE::ELEMENT, "zip_output", "filename", line, pattern);
            COMPILED_PATTERN* compiled = nullptr;
            int rc = re_comp_w(&compiled, pattern);
            if (rc && job.note) {
                JOB_NOTE n{JOB_NOTE::BAD_PATTERN, "zip_output", "filename", pattern};
                n.value = rc;
                n.line = line;
                job.note(n);
            }
            if (rc && job.log_passed_over) runner_log("re_comp_w() failed: %d\n", rc);
            if (rc) return JOB_BAD_PATTERN;
            job.zip_output_patterns.emplace_back(compiled);
            continue;
        }
        if (refused_as_too_long(xp)) return ERR_XML_PARSE;
        pass_over(xp, "zip_output", "unexpected tag in job.xml: %s\n");
    }
    return ERR_XML_PARSE;
}

int parse_job(XML_READER& xp) {
    if (!xp.parse_start("job_desc")) {
        note(JOB_NOTE::STOPPED, "job_desc", "<job_desc>", xp.item_line, "start");
        return ERR_XML_PARSE;
    }
    const int document_line = xp.item_line;
    int ordinal = 0;
    while (!xp.get_tag()) {
        const char* tag = xp.item_text;
        if (!xp.item_is_tag) {
            pass_over(xp, "job_desc", "unexpected text in job.xml: %s\n");
            continue;
        }
        if (!strcmp(tag, "/job_desc")) return 0;
        const int line = xp.item_line;
        if (!strcmp(tag, "task")) {
            note(JOB_NOTE::ELEMENT, "job_desc", "task", line);
            TASK task;
            // A task cut short means the document is: the whole job is refused rather than
            // run with a task missing.
            if (task.parse(xp)) {
                note_stopped(xp, "task", "</task>", line);
                return ERR_XML_PARSE;
            }
            if (!task_values_valid(task, ++ordinal)) return ERR_XML_PARSE;
            (task.daemon ? job.daemons : job.tasks).push_back(std::move(task));
            continue;
        }
        // Either list cut short, or one of its names refused, is the job's failure as well.
        if (!strcmp(tag, "unzip_input")) {
            note(JOB_NOTE::ELEMENT, "job_desc", "unzip_input", line);
            if (!parse_unzip_input(xp)) continue;
            note_stopped(xp, "unzip_input", "</unzip_input>", line);
            return ERR_XML_PARSE;
        }
        if (!strcmp(tag, "zip_output")) {
            note(JOB_NOTE::ELEMENT, "job_desc", "zip_output", line);
            int rc = parse_zip_output(xp);
            if (rc == JOB_BAD_PATTERN) return JOB_BAD_PATTERN;
            if (!rc) continue;
            note_stopped(xp, "zip_output", "</zip_output>", line);
            return ERR_XML_PARSE;
        }
        pass_over(xp, "job_desc", "unexpected tag in job.xml: %s\n");
    }
    note_stopped(xp, "job_desc", "</job_desc>", document_line);
    return ERR_XML_PARSE;
}
