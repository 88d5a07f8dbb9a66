// The system file layer's calls on POSIX systems (the host build): a failure is told by errno.
// Nothing holds a file against others here, so nothing is retried.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/system_file.h"

int SYSTEM_FILE::raw_open(bool for_writing) {
    int fd = for_writing ? ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                         : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    handle_ = fd;
    return 0;
}

int SYSTEM_FILE::raw_read(uint64_t offset, void* data, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
        ssize_t r = ::pread(static_cast<int>(handle_), static_cast<char*>(data) + got, n - got,
                            static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return 0;
}

int SYSTEM_FILE::raw_write(uint64_t offset, const void* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(static_cast<int>(handle_), static_cast<const char*>(data) + done,
                             n - done, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return ENOSPC;
        done += static_cast<size_t>(w);
    }
    return 0;
}

// A POSIX write says ENOSPC for a full disk itself.
int SYSTEM_FILE::write_failure(int code, size_t) const { return code; }

int SYSTEM_FILE::raw_set_size(uint64_t size) {
    return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int SYSTEM_FILE::raw_set_mtime(int64_t unix_time) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix_time);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return ::futimens(static_cast<int>(handle_), times) == 0 ? 0 : errno;
}

int SYSTEM_FILE::raw_commit() { return ::fsync(static_cast<int>(handle_)) == 0 ? 0 : errno; }

void SYSTEM_FILE::raw_close() { ::close(static_cast<int>(handle_)); }

int raw_rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int raw_remove_file(const std::filesystem::path& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int retry_while_held(const std::function<int()>& attempt) { return attempt(); }

std::string system_file_error_text(int code) { return std::strerror(code); }

// Narrow names are the file system's bytes as they stand.
std::filesystem::path path_from_narrow(const std::string& name) {
    return std::filesystem::path(name);
}

std::string narrow_file_name(const std::filesystem::path& path) { return path.string(); }
