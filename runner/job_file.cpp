// The job-description grammar: job_desc, task, unzip_input and zip_output. Portable.
#include "runner/job.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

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
    char prefix[256];
    const char* text = job.log_prefix ? job.log_prefix(prefix, sizeof prefix)
                                      : local_time_prefix(prefix, sizeof prefix);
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
    fprintf(job.log ? job.log : stderr, "%s %s", text, message.c_str());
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

// Reads an element whose text is expanded at once ("$NTHREADS"); "$PROJECT_DIR" waits for the
// init data and is expanded at launch. A text that no longer fits is refused whole.
enum class TEXT_RESULT { NOT_MINE, OK, TOO_LONG };

TEXT_RESULT parse_expanded(XML_READER& xp, const char* name, std::string& out) {
    char buffer[TASK_TEXT_SIZE];
    if (!xp.parse_text(name, buffer, sizeof buffer)) return TEXT_RESULT::NOT_MINE;
    char count[16];
    snprintf(count, sizeof count, "%d", job.nthreads);
    if (!macro_substitute(buffer, sizeof buffer, "$NTHREADS", count)) {
        runner_log("job.xml: <%s> is longer than %d bytes once $NTHREADS is expanded\n", name,
                   int(sizeof buffer) - 1);
        return TEXT_RESULT::TOO_LONG;
    }
    out = buffer;
    return TEXT_RESULT::OK;
}

// ERR_XML_PARSE when the input ends (or an item overflows) before the end tag.
int parse_task_item(TASK& t, XML_READER& xp, bool& done) {
    const char* tag = xp.item_text;
    if (!strcmp(tag, "/task")) {
        done = true;
        return 0;
    }
    if (xp.parse_string("application", t.application)) return 0;
    std::string text;
    switch (parse_expanded(xp, "exec_dir", text)) {
        case TEXT_RESULT::OK: t.exec_dir = text; return 0;
        case TEXT_RESULT::TOO_LONG: return ERR_XML_PARSE;
        case TEXT_RESULT::NOT_MINE: break;
    }
    switch (parse_expanded(xp, "setenv", text)) {
        case TEXT_RESULT::OK: t.environment.push_back(text); return 0;
        case TEXT_RESULT::TOO_LONG: return ERR_XML_PARSE;
        case TEXT_RESULT::NOT_MINE: break;
    }
    if (xp.parse_string("stdin_filename", t.stdin_filename)) return 0;
    if (xp.parse_string("stdout_filename", t.stdout_filename)) return 0;
    if (xp.parse_string("stderr_filename", t.stderr_filename)) return 0;
    switch (parse_expanded(xp, "command_line", text)) {
        case TEXT_RESULT::OK: t.command_line = text; return 0;
        case TEXT_RESULT::TOO_LONG: return ERR_XML_PARSE;
        case TEXT_RESULT::NOT_MINE: break;
    }
    if (xp.parse_string("checkpoint_filename", t.checkpoint_filename)) return 0;
    if (xp.parse_string("fraction_done_filename", t.fraction_done_filename)) return 0;
    if (xp.parse_double("weight", t.weight)) return 0;
    if (xp.parse_bool("daemon", t.daemon)) return 0;
    if (xp.parse_bool("multi_process", t.multi_process)) return 0;
    if (xp.parse_bool("append_cmdline_args", t.append_cmdline_args)) return 0;
    if (xp.parse_double("time_limit", t.time_limit)) return 0;
    // Unknown tags are passed over; their text content is reported as it arrives.
    return 0;
}

}  // namespace

int TASK::parse(XML_READER& xp) {
    *this = TASK();
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) {
            runner_log("TASK::parse(): unexpected text %s\n", xp.item_text);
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
        if (xp.item_is_tag && xp.parse_string("zipfilename", name)) {
            job.unzip_input_names.push_back(name);
            continue;
        }
        runner_log("unexpected tag in job.xml: %s\n", xp.item_text);
    }
    return ERR_XML_PARSE;
}

int parse_zip_output(XML_READER& xp) {
    while (!xp.get_tag()) {
        if (xp.item_is_tag && !strcmp(xp.item_text, "/zip_output")) return 0;
        if (xp.item_is_tag && xp.parse_string("zipfilename", job.zip_output_name)) continue;
        char pattern[256];
        if (xp.item_is_tag && xp.parse_text("filename", pattern, sizeof pattern)) {
            COMPILED_PATTERN* compiled = nullptr;
            int rc = re_comp_w(&compiled, pattern);
            if (rc) {
                fprintf(stderr, "re_comp_w() failed: %d\n", rc);
                return JOB_BAD_PATTERN;
            }
            job.zip_output_patterns.emplace_back(compiled);
            continue;
        }
        runner_log("unexpected tag in job.xml: %s\n", xp.item_text);
    }
    return ERR_XML_PARSE;
}

int parse_job(XML_READER& xp) {
    if (!xp.parse_start("job_desc")) return ERR_XML_PARSE;
    while (!xp.get_tag()) {
        const char* tag = xp.item_text;
        if (!xp.item_is_tag) {
            runner_log("unexpected text in job.xml: %s\n", tag);
            continue;
        }
        if (!strcmp(tag, "/job_desc")) return 0;
        if (!strcmp(tag, "task")) {
            TASK task;
            // A task cut short means the document is: the whole job is refused rather than
            // run with a task missing.
            if (task.parse(xp)) return ERR_XML_PARSE;
            (task.daemon ? job.daemons : job.tasks).push_back(std::move(task));
            continue;
        }
        if (!strcmp(tag, "unzip_input")) {
            parse_unzip_input(xp);
            continue;
        }
        if (!strcmp(tag, "zip_output")) {
            if (parse_zip_output(xp) == JOB_BAD_PATTERN) return JOB_BAD_PATTERN;
            continue;
        }
        runner_log("unexpected tag in job.xml: %s\n", tag);
    }
    return ERR_XML_PARSE;
}
