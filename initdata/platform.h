// The two services the portable records need from the platform. The product build takes
// them from the support library (retrying open, system clock); the host build, which
// has only the portable modules, from the C library.
#pragma once

#include <cstdio>

// Opens a file for reading; null when it cannot be opened. A missing file is not waited for.
FILE* initdata_open_for_reading(const char* path);

// Seconds since 1970 UTC.
double initdata_now();
