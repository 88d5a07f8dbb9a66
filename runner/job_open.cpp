// Win32 only: finding and opening job.xml in the slot.
#include <cstdio>
#include <cstdlib>

#include "initdata/file_names.h"
#include "runner/job.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/xml.h"

int parse_job_file() {
    char path[1024];
    resolve_filename("job.xml", path, sizeof path);
    FILE* f = open_with_retry(path, "r");
    if (!f) {
        char prefix[256];
        fprintf(job_log_file(), "%s can't open job file %s\n", job_log_prefix(prefix), path);
        return ERR_FOPEN;
    }
    TEXT_IO io(f);
    XML_READER xp(&io);
    int rc = parse_job(xp);
    fclose(f);
    if (rc == JOB_BAD_PATTERN) exit(1);
    return rc;
}
