// Win32 code only.
#include "support/filesys.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/errors.h"
#include "support/log_line.h"
#include "support/proc_time.h"
#include "support/strings.h"
#include "support/win_handle.h"

// Retry policy. Files in a slot directory are briefly held by other processes (virus scanners,
// indexers, the client copying them), so deletion, renaming and opening are retried: once the
// first attempt has failed, a 5-second budget starts; before every further attempt we pause
// 2 * rand() / 32767 seconds (0 to 2 s). The generator is never seeded, so each run draws the
// same pauses, which keeps failures reproducible. The budget is tested after each further
// attempt, so at least one retry always happens and a caller may block for about 7 seconds.
namespace {

constexpr double RETRY_BUDGET_SECONDS = 5.0;
constexpr int SEARCH_PATTERN_SIZE = 4096;

retry_pause_fn retry_pause = nullptr;
double (*retry_clock)() = nullptr;

double budget_clock() { return retry_clock ? retry_clock() : wall_time(); }

void pause_before_retry() {
    double seconds = 2.0 * rand() / 32767;
    if (retry_pause) {
        retry_pause(seconds);
    } else {
        sleep_seconds(seconds);
    }
}

// Runs attempt() under the budget until it succeeds; true on success.
template <typename ATTEMPT>
bool retry_within_budget(ATTEMPT attempt) {
    double start = budget_clock();
    for (;;) {
        pause_before_retry();
        if (attempt()) return true;
        if (budget_clock() - start >= RETRY_BUDGET_SECONDS) return false;
    }
}

bool file_status(const char* path, struct _stat64& st) { return _stat64(path, &st) == 0; }

// path + "\*", or false when it does not fit (a cut pattern would list another directory).
bool make_search_pattern(const char* path, char* pattern, size_t capacity) {
    if (bounded_copy(pattern, path, capacity) >= capacity) return false;
    return bounded_append(pattern, "\\*", capacity) < capacity;
}

bool is_directory(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_dot_or_dot_dot(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

}  // namespace

bool retry_file_call(const std::function<bool()>& attempt) { return retry_within_budget(attempt); }

int write_failure_code(int code, const wchar_t* folder, uint64_t needed) {
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return code;
    ULARGE_INTEGER room;
    if (GetDiskFreeSpaceExW(folder, &room, nullptr, nullptr) && room.QuadPart < needed) {
        return ERROR_DISK_FULL;
    }
    return code;
}

void set_retry_pause(retry_pause_fn pause) { retry_pause = pause; }
void set_retry_clock(double (*clock)()) { retry_clock = clock; }

struct DIR_LISTING {
    char pattern[SEARCH_PATTERN_SIZE];
    bool first_pending;
    HANDLE search;
};

DIR_LISTING* dir_open(const char* path) {
    struct _stat64 st;
    if (!file_status(path, st) || (st.st_mode & _S_IFDIR) == 0) return nullptr;
    DIR_LISTING* listing = static_cast<DIR_LISTING*>(calloc(1, sizeof(DIR_LISTING)));
    if (!listing) {
        log_line("calloc() failed in dir_open()\n");
        return nullptr;
    }
    if (!make_search_pattern(path, listing->pattern, sizeof listing->pattern)) {
        free(listing);
        return nullptr;
    }
    listing->first_pending = true;
    listing->search = INVALID_HANDLE_VALUE;
    return listing;
}

int dir_next(char* buffer, DIR_LISTING* listing, int capacity) {
    WIN32_FIND_DATAA entry;
    for (;;) {
        if (listing->first_pending) {
            listing->first_pending = false;
            listing->search = FindFirstFileA(listing->pattern, &entry);
            if (listing->search == INVALID_HANDLE_VALUE) return ERR_READDIR;
        } else {
            if (listing->search == INVALID_HANDLE_VALUE) return 1;
            if (!FindNextFileA(listing->search, &entry)) {
                FindClose(listing->search);
                listing->search = INVALID_HANDLE_VALUE;
                return 1;
            }
        }
        if (is_dot_or_dot_dot(entry.cFileName)) continue;
        if (buffer && capacity > 0) bounded_copy(buffer, entry.cFileName, size_t(capacity));
        return 0;
    }
}

void dir_close(DIR_LISTING* listing) {
    if (!listing) return;
    if (listing->search != INVALID_HANDLE_VALUE) FindClose(listing->search);
    free(listing);
}

DIRECTORY_LISTER::DIRECTORY_LISTER(const std::string& path) : search_(INVALID_HANDLE_VALUE) {
    struct _stat64 st;
    if (file_status(path.c_str(), st) && (st.st_mode & _S_IFDIR) != 0) pattern_ = path + "\\*";
}

DIRECTORY_LISTER::~DIRECTORY_LISTER() {
    if (search_ != INVALID_HANDLE_VALUE) FindClose(search_);
}

bool DIRECTORY_LISTER::next(std::string& name) {
    WIN32_FIND_DATAA entry;
    for (;;) {
        if (first_pending_) {
            first_pending_ = false;
            if (pattern_.empty()) return false;
            search_ = FindFirstFileA(pattern_.c_str(), &entry);
            if (search_ == INVALID_HANDLE_VALUE) return false;
        } else {
            if (search_ == INVALID_HANDLE_VALUE) return false;
            if (!FindNextFileA(search_, &entry)) {
                FindClose(search_);
                search_ = INVALID_HANDLE_VALUE;
                return false;
            }
        }
        if (entry.cFileName[0] == '.') continue;
        name = entry.cFileName;
        return true;
    }
}

bool path_exists(const char* path) {
    struct _stat64 st;
    return file_status(path, st);
}

int vorna_delete_file(const char* path) {
    if (!path_exists(path)) return 0;
    // A file that someone else removed while we waited is as gone as one we deleted.
    auto attempt = [&] {
        if (file_fault(FILE_CALL::remove, path)) return false;
        return DeleteFileA(path) != 0 || !path_exists(path);
    };
    if (attempt()) return 0;
    return retry_within_budget(attempt) ? 0 : ERR_UNLINK;
}

int vorna_rename(const char* old_path, const char* new_path) {
    // Write-through: the move is on disk when we return, so a checkpoint renamed into place
    // survives a crash right after.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    int code = 0;
    auto attempt = [&] {
        if ((code = file_fault(FILE_CALL::rename, old_path)) != 0) return false;
        if (MoveFileExA(old_path, new_path, flags)) return true;
        code = last_system_error();
        return code == 0;
    };
    if (attempt()) return 0;
    return retry_within_budget(attempt) ? 0 : code;
}

int write_state_file(const char* path, const char* temp, const std::string& bytes,
                     FILE_FAILURE& failure) {
    failure = FILE_FAILURE();
    failure.file = path;
    int code = 0;
    auto failed = [&](FILE_CALL call) {
        failure.call = call;
        failure.code = code ? code : ERROR_GEN_FAILURE;
        failure.made_by_us = !is_directory(temp) && !is_directory(path);
        return failure.code;
    };
    HANDLE h = INVALID_HANDLE_VALUE;
    // Readers only while it is written: nobody else can write or delete the aside file meanwhile.
    auto create = [&] {
        if ((code = file_fault(FILE_CALL::create, temp)) != 0) return false;
        h = CreateFileA(temp, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return true;
        code = last_system_error();
        return false;
    };
    if (!create() && !retry_within_budget(create)) return failed(FILE_CALL::create);
    {
        WIN_HANDLE file(h);
        FILE_CALL call = FILE_CALL::write;
        DWORD written = 0;
        bool ok = (code = file_fault(call, temp)) == 0;
        if (ok && !WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            ok = false;
            code = last_system_error();
        } else if (ok && written != bytes.size()) {
            // A write that stops short without an error has met the end of the disk.
            ok = false;
            code = ERROR_DISK_FULL;
        }
        // State files live in the slot directory, the current one.
        if (!ok) code = write_failure_code(code, L".", bytes.size());
        // On disk before the move: a power loss right after it must not leave an empty file
        // under the state file's name.
        if (ok) {
            call = FILE_CALL::commit;
            ok = (code = file_fault(call, temp)) == 0;
            if (ok && !FlushFileBuffers(h)) {
                ok = false;
                code = last_system_error();
            }
        }
        if (!ok) {
            file.reset();
            vorna_delete_file(temp);
            return failed(call);
        }
    }
    if ((code = vorna_rename(temp, path)) != 0) {
        vorna_delete_file(temp);
        return failed(FILE_CALL::rename);
    }
    return 0;
}

bool file_failure_passes(int code, bool made_by_us) {
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return true;
    case ERROR_ACCESS_DENIED:
        return made_by_us;
    default:
        return false;
    }
}

const char* file_failure_kind(int code) {
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "disk full";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "file in use";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    default:
        return "file error";
    }
}

namespace {

struct OPEN_MODE {
    DWORD access = 0;
    DWORD disposition = 0;
    int fd_flags = 0;
    char stream_mode[8] = {};
};

// The C mode text as CreateFile arguments; false for a mode C would refuse.
bool parse_open_mode(const char* mode, OPEN_MODE& out) {
    bool plus = strchr(mode, '+') != nullptr;
    bool binary = strchr(mode, 'b') != nullptr;
    bool exclusive = strchr(mode, 'x') != nullptr;
    switch (mode[0]) {
    case 'r':
        out.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        out.disposition = OPEN_EXISTING;
        if (!plus) out.fd_flags |= _O_RDONLY;
        break;
    case 'w':
        out.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
        out.disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
        break;
    case 'a':
        out.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
        out.disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
        out.fd_flags |= _O_APPEND;
        break;
    default:
        return false;
    }
    if (!binary) out.fd_flags |= _O_TEXT;
    snprintf(out.stream_mode, sizeof out.stream_mode, "%c%s%s", mode[0], plus ? "+" : "",
             binary ? "b" : "t");
    return true;
}

// One open of path shared for reading, writing and deleting by other processes: fopen would
// deny deletion, so a scanner or the client could not remove or replace the file meanwhile.
FILE* open_shared(const char* path, const OPEN_MODE& mode) {
    WIN_HANDLE file(CreateFileA(path, mode.access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                mode.disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), mode.fd_flags);
    if (fd == -1) return nullptr;
    file.release();  // the descriptor owns it now
    FILE* stream = _fdopen(fd, mode.stream_mode);
    if (!stream) _close(fd);
    return stream;
}

}  // namespace

FILE* open_with_retry(const char* path, const char* mode) {
    OPEN_MODE parsed;
    if (!parse_open_mode(mode, parsed)) {
        errno = EINVAL;
        return nullptr;
    }
    // A missing file is never waited for: it will not appear by itself.
    if (strchr(mode, 'r') && !path_exists(path)) return nullptr;
    FILE* stream = open_shared(path, parsed);
    if (stream) return stream;
    retry_within_budget([&] { return (stream = open_shared(path, parsed)) != nullptr; });
    return stream;
}

int get_file_size(const char* path, double& size) {
    struct _stat64 st;
    if (!file_status(path, st)) return ERR_NOT_FOUND;
    size = static_cast<double>(st.st_size);
    return 0;
}

int copy_file_to(const char* source, const char* target) {
    if (CopyFileA(source, target, FALSE)) return 0;
    return last_system_error();
}

void absolute_path_of(const char* relative, char* buffer) {
    DWORD n = GetCurrentDirectoryA(ABSOLUTE_PATH_SIZE, buffer);
    // A directory or name too long for the buffer gives an empty result rather than a cut
    // path, which could name some other file.
    if (n == 0 || n >= ABSOLUTE_PATH_SIZE) {
        buffer[0] = '\0';
        return;
    }
    if (relative[0] == '\0') return;
    if (bounded_append(buffer, "/", ABSOLUTE_PATH_SIZE) >= size_t(ABSOLUTE_PATH_SIZE) ||
        bounded_append(buffer, relative, ABSOLUTE_PATH_SIZE) >= size_t(ABSOLUTE_PATH_SIZE)) {
        buffer[0] = '\0';
    }
}

EXCLUSIVE_LOCK::EXCLUSIVE_LOCK() : handle(INVALID_HANDLE_VALUE), locked(false) {}

int EXCLUSIVE_LOCK::lock(const char* path) {
    // Readers only: while we hold the handle no other open for writing or deleting succeeds,
    // in this process or any other, so a second instance in the same slot (which opens for
    // writing) gets ERROR_SHARING_VIOLATION at once; reading stays possible, so packing a job's
    // new files can take the lock file along.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_system_error();
    handle = h;
    locked = true;
    return 0;
}

int EXCLUSIVE_LOCK::unlock(const char* path) {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
    handle = INVALID_HANDLE_VALUE;
    // A lock file left behind does no harm: the next lock opens it again once it is free.
    if (path_exists(path) && !DeleteFileA(path)) {
        retry_within_budget([&] { return DeleteFileA(path) != 0 || !path_exists(path); });
    }
    locked = false;
    return 0;
}
