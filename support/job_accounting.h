// What a job object says its processes used, read in one go. Portable: the Win32 half reads it
// (JOB_OBJECT::accounting, support/job_object.h), portable code decides what it is worth.
#pragma once

// Every figure below 0 could not be read: no job object, or the system refused the query.
// A figure the system does not keep may also read 0 (Wine's CPU times and peak memory).
struct JOB_ACCOUNTING {
    double cpu_seconds = -1;  // user plus kernel, of every process that ever belonged to it
    double processes = -1;    // processes that ever belonged to it
    double peak_memory = -1;  // bytes: the most its processes held committed together
    double read_bytes = -1;   // bytes its processes read and wrote (the I/O accounting)
    double written_bytes = -1;
};
