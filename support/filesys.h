// File operations that tolerate briefly locked files (Win32 only).
//
// Deletion, renaming and opening are retried: once the first attempt has failed, further
// attempts follow after pauses of 0 to 2 seconds until 5 seconds have passed (see filesys.cpp
// for the policy). Paths are narrow ANSI strings, relative to the current directory (the slot
// directory) unless absolute.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "support/file_faults.h"

// Directory listing that returns every entry but "." and "..". Opaque; null means no listing.
struct DIR_LISTING;

// Null when path is not an existing directory (nothing printed) or memory is short.
DIR_LISTING* dir_open(const char* path);
// 0 and the next name in buffer (may be null; cut to capacity, always terminated), 1 at the end
// of the listing and on every call after it, ERR_READDIR when the listing cannot be started.
int dir_next(char* buffer, DIR_LISTING* listing, int capacity);
void dir_close(DIR_LISTING* listing);

// Directory listing that skips every name beginning with '.'. The search is closed by the
// destructor if still open.
class DIRECTORY_LISTER {
public:
    explicit DIRECTORY_LISTER(const std::string& path);
    ~DIRECTORY_LISTER();
    DIRECTORY_LISTER(const DIRECTORY_LISTER&) = delete;
    DIRECTORY_LISTER& operator=(const DIRECTORY_LISTER&) = delete;

    // True and the next name, or false at the end.
    bool next(std::string& name);

private:
    std::string pattern_;
    bool first_pending_ = true;
    void* search_ = nullptr;
};

// A file or directory of that name exists.
bool path_exists(const char* path);

// 0 (also when the file does not exist), or ERR_UNLINK after the retry budget.
int vorna_delete_file(const char* path);

// Moves old_path to new_path, replacing an existing file. 0, or the positive Windows error code
// of the last attempt.
int vorna_rename(const char* old_path, const char* new_path);

// fopen with the C mode text, shared so that other processes may read, write and delete the
// file while it is open. A mode with 'r' on a missing file returns null at once; other
// failures are retried. Null on failure.
FILE* open_with_retry(const char* path, const char* mode);

// 0 and the size in bytes, or ERR_NOT_FOUND.
int get_file_size(const char* path, double& size);

// Copies source over target. 0, or the Windows error code.
int copy_file_to(const char* source, const char* target);

constexpr int ABSOLUTE_PATH_SIZE = 4096;
// The current directory, then '/' and relative when relative is not empty, in buffer
// (ABSOLUTE_PATH_SIZE bytes).
void absolute_path_of(const char* relative, char* buffer);

// A lock held by keeping a file open without sharing: no other open of it succeeds meanwhile.
struct EXCLUSIVE_LOCK {
    void* handle;
    bool locked;

    EXCLUSIVE_LOCK();
    // 0, or the Windows error code at once (another holder gives ERROR_SHARING_VIOLATION).
    int lock(const char* path);
    // Closes and deletes the file (deletion under the retry budget, its failure not reported).
    // Always 0.
    int unlock(const char* path);
};

// Why a file operation failed: the call, the system's code and the file concerned.
struct FILE_FAILURE {
    FILE_CALL call = FILE_CALL::create;
    int code = 0;      // the Windows error code; 0 when nothing failed
    std::string file;  // the file the operation was for (a state file's own name, not its aside)
    // Whether what refused the call is a file of the wrapper's own making; not so when a
    // directory, say, stands in its place.
    bool made_by_us = true;
};

// Replaces the small file path with bytes as one move: written to temp, forced to disk, then
// renamed over path, creating and renaming under the retry budget. Whatever happens, path holds
// either its old content or the new one, and temp is removed after a failure. 0, or the Windows
// error code of the call that failed, with failure saying which (and made_by_us false when a
// directory stands in the place of either name).
int write_state_file(const char* path, const char* temp, const std::string& bytes,
                     FILE_FAILURE& failure);

// Whether a failure with this code is one that passes, so that the same work done again later
// will succeed: a full disk, a file another program held for longer than the retry budget, or
// access refused to a file the wrapper made itself (made_by_us; on another one it is for good).
bool file_failure_passes(int code, bool made_by_us);
// What such a code means, for a reason line: "disk full", "file in use", "access denied", or
// "file error" for any other code.
const char* file_failure_kind(int code);

// Runs attempt again under the retry budget, after a pause each time, until it returns true;
// whether it did. For a first attempt that has failed.
bool retry_file_call(const std::function<bool()>& attempt);

// The code a write that failed with code is to be known by: one that does not say "disk full"
// is taken as a full disk (ERROR_DISK_FULL) when the volume holding folder has less room left
// than the write needed, as a C runtime or a driver may give a full disk some other code.
int write_failure_code(int code, const wchar_t* folder, uint64_t needed);

// Test seams: the pause between attempts of the retry budget (null restores sleep_seconds), and
// the clock the budget is measured on (null restores wall_time).
using retry_pause_fn = void (*)(double seconds);
void set_retry_pause(retry_pause_fn pause);
void set_retry_clock(double (*clock)());
