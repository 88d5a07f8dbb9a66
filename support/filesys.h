// File operations that tolerate briefly locked files (Win32 only).
//
// Deletion, renaming and opening are retried: once the first attempt has failed, further
// attempts follow after pauses of 0 to 2 seconds until 5 seconds have passed (see filesys.cpp
// for the policy). Paths are narrow ANSI strings, relative to the current directory (the slot
// directory) unless absolute.
#pragma once

#include <cstdio>
#include <string>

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

// Test seam: the pause between attempts of the retry budget. Null restores sleep_seconds.
using retry_pause_fn = void (*)(double seconds);
void set_retry_pause(retry_pause_fn pause);
