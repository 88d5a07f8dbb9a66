// Win32 only: finding and opening job.xml in the slot.
#include <cstdio>

#include "initdata/file_names.h"
#include "runner/job.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/xml.h"

// Resolves the logical name job.xml to a path and returns parse_job's result unchanged, or
// ERR_FOPEN when the file won't open.
int parse_job_file() {
    char path[1024];
    resolve_filename("job.xml", path, sizeof path);
    FILE* f = open_with_retry(path, "r");
    if (!f) {
        runner_log("can't open job file %s\n", path);
        return ERR_FOPEN;
    }
    TEXT_IO io(f);
    XML_READER xp(&io);
    int rc = parse_job(xp);
    // Closed before rc is returned, so a failed parse releases the file too.
    fclose(f);
    return rc;
}
