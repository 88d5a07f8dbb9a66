// Win32 only: finding and opening job.xml in the slot.
#include <cstdio>

#include "initdata/file_names.h"
#include "runner/job.h"
#include "runner/job_reading.h"
#include "runner/wrapper.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/xml.h"

int parse_job_file() {
    char path[1024];
    resolve_filename("job.xml", path, sizeof path);
    FILE* f = open_with_retry(path, "r");
    if (!f) {
        runner_log("can't open job file %s\n", path);
        return ERR_FOPEN;
    }
    // The volunteer's stderr.txt is all the project gets back: it says what vorna_slot --check
    // would have said of the file, where the wrapper reads it otherwise than it is written.
    JOB_READING reading;
    job.note = [&](const JOB_NOTE& n) { reading.note(n); };
    TEXT_IO io(f);
    XML_READER xp(&io);
    int rc = parse_job(xp);
    fclose(f);
    job.note = nullptr;
    for (const std::string& w : reading.warnings) runner_log("job.xml: %s\n", w.c_str());
    // A pattern that does not compile has its own lines already.
    if (rc != JOB_BAD_PATTERN) {
        for (const std::string& e : reading.errors) runner_log("job.xml: %s\n", e.c_str());
    }
    return rc;
}

void log_absent_inputs() {
    const bool restarted = path_exists(WRAPPER_CHECKPOINT_FILE);
    for (const std::string& name : job.unzip_input_names) {
        if (path_exists(name.c_str())) continue;
        if (restarted) {
            runner_log("unzip_input %s is not in the slot: skipped (an earlier run of the job "
                       "unpacked it, or found it missing too)\n",
                       name.c_str());
        } else {
            runner_log("unzip_input %s is not in the slot: skipped\n", name.c_str());
        }
    }
}
