// Windows build: the support library's retrying open and clock.
#include "initdata/platform.h"

#include "support/filesys.h"
#include "support/proc_time.h"

FILE* initdata_open_for_reading(const char* path) { return open_with_retry(path, "r"); }

double initdata_now() { return wall_time(); }
