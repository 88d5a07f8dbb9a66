/*
 * Checks a slot's job.xml without starting its tasks and prints what the wrapper would do with it.
 * check_job enters the slot's directory, has the job parsed into the global job, and lets REPORT
 * print the tasks, daemons and archives from there. Along the way, infos, warnings and errors
 * gather in one JOB_READING; they are printed after the report, and the errors and the parse
 * status decide the verdict. The parser's and the archive kit's callbacks reach their targets
 * through file-level pointers, and names resolve against the process's current directory, so two
 * checks must not run at once in one process.
 */
#include "tools/slot/slot_check.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "archives/pattern.h"
#include "archives/zipkit/zipkit.h"
#include "initdata/file_names.h"
#include "runner/job.h"
#include "runner/job_reading.h"
#include "runner/wrapper.h"
#include "support/errors.h"
#include "support/log_line.h"
#include "support/xml.h"
#include "tools/slot/slot_template.h"

namespace fs = std::filesystem;

namespace {

// The reading under way: the pattern compiler's line goes to it.
JOB_READING* current_reading = nullptr;

// Each call replaces the line kept before, so the reading ends up with the last one, without its
// trailing newlines. Outside a parse there is no current reading and the line is dropped.
void keep_pattern_error(const char* line) {
    if (!current_reading) return;
    std::string& kept = current_reading->pattern_error;
    kept = line;
    while (!kept.empty() && kept.back() == '\n') kept.pop_back();
}

char* error_prefix(char* buffer, int size) {
    snprintf(buffer, static_cast<size_t>(size), "error:");
    return buffer;
}

// Reads job.xml with the wrapper's own grammar; what it passes over or stops at is noted, and
// the lines it logs (values it refuses) are errors.
int parse_as_the_wrapper(const std::string& path, int nthreads, FILE* out, JOB_READING& reading) {
    FILE* f = fopen(path.c_str(), "rb");
    // Returning here leaves the global job and the hooks untouched; check_job tells this status
    // apart from a parse failure.
    if (!f) return ERR_FOPEN;
    reset_job();
    job.nthreads = nthreads;
    job.log = out;
    job.log_prefix = error_prefix;
    job.note = [&](const JOB_NOTE& n) { reading.note(n); };
    job.log_passed_over = false;
    current_reading = &reading;
    // The writer takes only the line, with no context of its own, so current_reading must be set
    // before it can be called.
    set_pattern_error_writer(keep_pattern_error);
    TEXT_IO io(f);
    XML_READER xp(&io);
    int rc = parse_job(xp);
    fclose(f);
    // The hooks are dropped before returning because note holds a reference to the caller's
    // reading and log is the caller's stream. The parsed job itself stays filled: check_job
    // reports from it and then resets it.
    set_pattern_error_writer(nullptr);
    current_reading = nullptr;
    job.log = nullptr;
    job.log_prefix = nullptr;
    job.note = nullptr;
    return rc;
}

// The slot's files: a task's checkpoint or fraction file elsewhere is another job's, or none.
bool outside_the_slot(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    // A drive letter counts even without a slash after it, as in "C:x".
    if (name.size() >= 2 && name[1] == ':') return true;
    std::string part;
    // Runs one step past the last character so that the final part is compared too: "a/.." is
    // caught at i == 4. The test is on the text alone, so "a/../b" counts as outside, while "..b"
    // is an ordinary name.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (part == "..") return true;
            part.clear();
        } else {
            part += name[i];
        }
    }
    return false;
}

std::vector<std::string>* kit_lines = nullptr;

// Newlines are trimmed at both ends only, and a text of nothing but newlines is not kept.
void keep_kit_lines(const char* text) {
    std::string kept = text;
    while (!kept.empty() && kept.front() == '\n') kept.erase(0, 1);
    while (!kept.empty() && kept.back() == '\n') kept.pop_back();
    if (kit_lines && !kept.empty()) kit_lines->push_back(kept);
}

// Prints the job as it goes but only appends findings to reading, so they come out together after
// the whole report. It is built by aggregate initialisation, which makes the order of the three
// data members matter.
struct REPORT {
    FILE* out;
    std::string project_dir;
    JOB_READING& reading;

    void field(const char* name, const std::string& value) {
        // An unset value prints no line, so callers pass optional fields without testing them.
        if (!value.empty()) fprintf(out, "  %-23s %s\n", name, value.c_str());
    }

    std::string expanded(const std::string& text) const {
        // The buffer has room for TASK_TEXT_SIZE - 1 bytes and the terminator, hence the figure in
        // the message. When the expansion does not fit, the unexpanded text is shown with that
        // note.
        char buffer[TASK_TEXT_SIZE];
        snprintf(buffer, sizeof buffer, "%s", text.c_str());
        if (!macro_substitute(buffer, sizeof buffer, "$PROJECT_DIR",
                              project_dir_or_dot(project_dir.c_str()))) {
            return text + "  (longer than " + std::to_string(TASK_TEXT_SIZE - 1) +
                   " bytes once $PROJECT_DIR is expanded: the wrapper refuses to start it)";
        }
        return buffer;
    }

    // The program the wrapper would start: "$PROJECT_DIR" and what follows it, or the name
    // resolved through its link file.
    std::string application(const TASK& t, const std::string& where) {
        std::string path;
        // Whatever stands before the macro is dropped: with the project directory /p,
        // "x/$PROJECT_DIR/bin/a" becomes "/p/bin/a". Only the first occurrence is replaced.
        const size_t macro = t.application.find("$PROJECT_DIR");
        if (macro != std::string::npos) {
            path = std::string(project_dir_or_dot(project_dir.c_str())) +
                   t.application.substr(macro + strlen("$PROJECT_DIR"));
        } else {
            resolve_filename(t.application.c_str(), path);
        }
        std::error_code ec;
        // A directory of that name is not a program and counts as not found; a failed lookup sets
        // ec instead of throwing.
        const bool found = !path.empty() && fs::is_regular_file(fs::u8path(path), ec);
        // Tested before found, so a missing <application> gives this one error and not a second
        // about an empty path.
        if (t.application.empty()) {
            reading.errors.push_back(where + " has no <application>; the wrapper would exit " +
                                     "with status 1");
        } else if (!found) {
            reading.errors.push_back(where + ": the application " + path +
                                     " is not there; the wrapper would exit with status 1");
        }
        std::string shown = t.application;
        if (path != t.application) shown += " -> " + path;
        return shown + (found ? " (found)" : " (not found)");
    }

    // Reads the archive as the run's unpacking would, writing nothing: what the run would say
    // of it, and how the run would end.
    void input_archive(const std::string& name) {
        std::string physical;
        resolve_filename(name.c_str(), physical);
        std::vector<std::string> said;
        // kit_lines points at a local vector, so it must be cleared, and the earlier log writer
        // put back, before any return from here.
        kit_lines = &said;
        const LOG_LINE_WRITER before = log_line_writer();
        set_log_line_writer(keep_kit_lines);
        const int status = zipkit_test(physical, true);
        set_log_line_writer(before);
        kit_lines = nullptr;
        // Lines the kit logged for an archive that passes are discarded; otherwise they come first
        // and the run's ending after them.
        if (status == UNZIP_OK) return;
        const std::string where = "<unzip_input> " + name + ": ";
        for (const std::string& line : said) reading.errors.push_back(where + line);
        // An archive that cannot be read ends the unpacking program, and the run, with its
        // own status; any other trouble is the unpacking step's, which ends the run with 1.
        reading.errors.push_back(
            where + (status == UNZIP_BAD_ARCHIVE
                         ? "the wrapper would exit with status 3"
                         : "the wrapper would unpack the rest, then log vorna_unzip() error: " +
                               std::to_string(status) + " and exit with status 1"));
    }

    // Serves tasks and daemons alike; where is the label, such as "task 2", that also opens each
    // finding. weight_sum covers the tasks only.
    void task(const TASK& t, const std::string& where, double weight_sum) {
        fprintf(out, "%s\n", where.c_str());
        field("application", application(t, where));
        field("command_line", expanded(t.command_line));
        field("exec_dir", expanded(t.exec_dir));
        for (const std::string& e : t.environment) field("setenv", expanded(e));
        field("stdin_filename", t.stdin_filename);
        field("stdout_filename", t.stdout_filename);
        field("stderr_filename", t.stderr_filename.empty() ? "stderr.txt" : t.stderr_filename);
        field("checkpoint_filename", t.checkpoint_filename);
        field("fraction_done_filename", t.fraction_done_filename);
        for (const std::string* name : {&t.checkpoint_filename, &t.fraction_done_filename}) {
            if (outside_the_slot(*name)) {
                reading.warnings.push_back(where + ": " + *name +
                                           " is outside the slot; the wrapper watches it all "
                                           "the same");
            }
        }
        // Weight and time limit are shown only for a task that is not a daemon. Weights 1 and 3
        // print as 25% and 75% of the job; a sum of zero prints 0% rather than dividing by it.
        if (!t.daemon) {
            char weight[96];
            snprintf(weight, sizeof weight, "%g (%.0f%% of the job)", t.weight,
                     weight_sum > 0 ? 100 * t.weight / weight_sum : 0.0);
            field("weight", weight);
            field("time_limit", job_value_shown("time_limit", t.time_limit));
        }
        field("daemon", job_value_shown("daemon", t.daemon));
        field("multi_process", job_value_shown("multi_process", t.multi_process));
        field("append_cmdline_args", job_value_shown("append_cmdline_args", t.append_cmdline_args));
    }

    void archives() {
        std::error_code ec;
        for (const std::string& name : job.unzip_input_names) {
            const bool present = fs::exists(fs::u8path(name), ec);
            fprintf(out, "unzip_input %s (%s)\n", name.c_str(), present ? "present" : "absent");
            if (!present) {
                reading.warnings.push_back("<unzip_input>: " + name +
                                           " is not there; the wrapper passes over it");
            } else {
                input_archive(name);
            }
        }
        // Patterns without a zip name are still listed, so the user sees what would not be packed.
        if (job.zip_output_name.empty() && job.zip_output_patterns.empty()) return;
        fprintf(out, "zip_output %s\n",
                job.zip_output_name.empty() ? "(no zipfilename: nothing is packed)"
                                            : job.zip_output_name.c_str());
        // Names in the slot's top level only, subdirectories' own names included. If the directory
        // cannot be opened, the list stays empty and no pattern matches.
        std::vector<std::string> present;
        for (const auto& entry : fs::directory_iterator(".", ec)) {
            present.push_back(entry.path().filename().u8string());
        }
        for (size_t i = 0; i < job.zip_output_patterns.size(); ++i) {
            // The pattern texts in reading run parallel to the compiled ones in job; "?" stands in
            // where a text is lacking.
            const std::string text = i < reading.patterns.size() ? reading.patterns[i] : "?";
            std::string matches;
            for (const std::string& name : present) {
                MATCH_SPAN span;
                if (regexec(job.zip_output_patterns[i].get(), name.c_str(), 1, &span) == 1) {
                    matches += (matches.empty() ? "" : ", ") + name;
                }
            }
            // The files present before the first task are the job's inputs, never packed.
            fprintf(out, "  filename %s (%s)\n", text.c_str(),
                    matches.empty() ? "matches no file yet: the tasks write what it packs"
                                    : ("matches only inputs so far: " + matches).c_str());
            // An info rather than a warning, so it does not change the result under strict.
            if (!matches.empty()) {
                reading.infos.push_back("<filename>" + text + "</filename> matches " + matches +
                                        ", present before the run; the wrapper never packs " +
                                        "the files that were there before the first task");
            }
        }
    }
};


// Runs in the directory the job's names are relative to, and goes back whatever happens.
struct IN_DIRECTORY {
    fs::path old;
    bool entered = false;
    explicit IN_DIRECTORY(const std::string& dir) {
        std::error_code ec;
        old = fs::current_path(ec);
        // The directory is changed only once the old one is known, so entered also means there is
        // a way back. The destructor relies on that, and ignores an error on the way.
        if (!ec) fs::current_path(fs::u8path(dir), ec);
        entered = !ec;
    }
    ~IN_DIRECTORY() {
        std::error_code ec;
        if (entered) fs::current_path(old, ec);
    }
};

std::string count_of(size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

int check_job(const CHECK_OPTIONS& options, FILE* out) {
    std::error_code ec;
    // Must be worked out before the directory changes: from /w, "slots/0" gives /w/slots/0, but
    // once inside it would give /w/slots/0/slots/0. A project_dir in the options is taken as it
    // stands.
    const std::string project_dir = options.project_dir
                                        ? *options.project_dir
                                        : fs::absolute(fs::u8path(options.dir), ec).u8string();
    IN_DIRECTORY in(options.dir);
    if (!in.entered) {
        fprintf(out, "error: cannot enter %s\n", options.dir.c_str());
        return CHECK_ERROR;
    }
    std::string path;
    resolve_filename("job.xml", path);
    fprintf(out, "job.xml: %s\n", fs::absolute(fs::u8path(path), ec).u8string().c_str());

    JOB_READING reading;
    const int rc = parse_as_the_wrapper(path, options.nthreads, out, reading);
    if (rc == ERR_FOPEN) {
        fprintf(out, "error: cannot open %s\n", path.c_str());
        return CHECK_ERROR;
    }
    std::string text;
    // Looks for the macro anywhere in the raw file, since the parsed job is not consulted for it.
    // With --nthreads given, the file is not read again.
    if (!options.nthreads_given && read_whole_file(path, text) &&
        text.find("$NTHREADS") != std::string::npos) {
        reading.infos.push_back("$NTHREADS is 1 in this check, as in a run whose wrapper is "
                                "started without --nthreads; --check --nthreads N shows the job "
                                "with N");
    }
    // After a failed parse the tasks are not reported; only the findings noted up to that point
    // are printed.
    if (rc == 0) {
        REPORT report{out, project_dir, reading};
        double weight_sum = 0;
        // Summed before the first task is printed, because each task's percentage needs the total.
        for (const TASK& t : job.tasks) weight_sum += t.weight;
        for (size_t i = 0; i < job.tasks.size(); ++i) {
            report.task(job.tasks[i], "task " + std::to_string(i + 1), weight_sum);
        }
        for (size_t i = 0; i < job.daemons.size(); ++i) {
            report.task(job.daemons[i], "daemon " + std::to_string(i + 1), weight_sum);
        }
        report.archives();
    }
    // Comes after the report, which reads the global job; what is printed from here on comes from
    // reading and rc.
    reset_job();

    for (const std::string& i : reading.infos) fprintf(out, "info: %s\n", i.c_str());
    for (const std::string& w : reading.warnings) fprintf(out, "warning: %s\n", w.c_str());
    for (const std::string& e : reading.errors) fprintf(out, "error: %s\n", e.c_str());
    const size_t warnings = reading.warnings.size();
    if (rc != 0 || !reading.errors.empty()) {
        // The status is named only for a failed parse other than a bad pattern. Errors found by
        // the report, such as a missing application, arrive here with rc 0 and have no status to
        // show.
        if (rc != 0 && rc != JOB_BAD_PATTERN) {
            fprintf(out, "the wrapper would not run this job: it ends with status %d (%s)\n", rc,
                    error_text(rc));
        } else {
            fprintf(out, "the wrapper would not run this job\n");
        }
        return CHECK_ERROR;
    }
    fprintf(out, "the job would run, with %s\n", count_of(warnings, "warning").c_str());
    // Warnings alone leave the result CHECK_OK unless strict is set; infos never count.
    return warnings > 0 && options.strict ? CHECK_WARNINGS : CHECK_OK;
}
