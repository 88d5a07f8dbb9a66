// Files through the system's own calls, for the ZIP kit: the archive it reads, the members it
// writes, the archive it writes and moves into place. Portable interface; the calls themselves
// are in system_file_win.cpp (CreateFileW, ReadFile, WriteFile, FlushFileBuffers, MoveFileExW)
// and system_file_posix.cpp.
//
// Every failure is the system's own code for it (a Windows error code on Windows, errno
// elsewhere), never a C runtime's guess, so that one place (file_failure_passes) can tell a full
// disk or a held file from a failure for good. On Windows a create, open, rename or removal that
// meets a sharing or lock violation is retried under the wrapper's retry budget (filesys.h), and
// a write that fails on a volume without the room it needed counts as a full disk whatever code
// it came with. Every call that creates, writes, commits, renames or removes a file asks the
// fault seam (file_faults.h) first, inside the retry, where the system's call would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class SYSTEM_FILE {
public:
    SYSTEM_FILE() = default;
    // Closes the file if still open; what is still buffered is written, its failure untold.
    ~SYSTEM_FILE();
    SYSTEM_FILE(const SYSTEM_FILE&) = delete;
    SYSTEM_FILE& operator=(const SYSTEM_FILE&) = delete;

    // 0, or the system's code. open_read shares the file with readers, writers and deleters;
    // create makes it anew (replacing an existing file) for writing, readers allowed. A create
    // given a buffer size gathers small writes into writes of that size.
    int open_read(const std::filesystem::path& path);
    int create(const std::filesystem::path& path, size_t buffer_size = 0);
    bool is_open() const { return handle_ != INVALID; }

    // Reads up to n bytes from where the file stands; got tells how many (short at the end).
    int read(void* data, size_t n, size_t& got);
    // Every one of n bytes at offset, or an error (ERR_SHORT_READ_CODE when the file ends first).
    int read_at(uint64_t offset, void* data, size_t n);
    // Writes all n bytes where the file stands, or fails.
    int write(const void* data, size_t n);
    // Where the next read or write goes.
    int seek(uint64_t offset);
    uint64_t position() const { return position_ + buffered_; }
    // The file's size, cut or extended to size bytes.
    int set_size(uint64_t size);
    // Its modification time, seconds since 1970 (UTC).
    int set_mtime(int64_t unix_time);
    // What is written so far, on the disk (the buffer written first).
    int commit();
    // Writes what is buffered and closes the file; 0, or the first failure. Closed either way.
    int close();

    // A read_at that met the end of the file: not a system code on any platform.
    static constexpr int ERR_SHORT_READ_CODE = -2;

private:
    static constexpr intptr_t INVALID = -1;

    int flush_buffer();
    int write_through(const void* data, size_t n);
    // Per platform.
    int raw_open(bool for_writing);
    int raw_read(uint64_t offset, void* data, size_t n, size_t& got);
    int raw_write(uint64_t offset, const void* data, size_t n);
    int raw_set_size(uint64_t size);
    int raw_set_mtime(int64_t unix_time);
    int raw_commit();
    void raw_close();
    // The code a failed write of n bytes is known by (a full disk read into it, see above).
    int write_failure(int code, size_t n) const;

    intptr_t handle_ = INVALID;
    std::filesystem::path path_;
    std::string name_;       // in the system's narrow encoding, as the fault seam matches it
    uint64_t position_ = 0;  // of the first buffered byte
    std::unique_ptr<unsigned char[]> buffer_;
    size_t capacity_ = 0;
    size_t buffered_ = 0;
};

// Moves from over to, replacing it, on the disk when it returns. 0, or the system's code.
int rename_system_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file; 0 also when there is none. 0, or the system's code.
int remove_system_file(const std::filesystem::path& path);
// The system's words for a code of the calls above.
std::string system_file_error_text(int code);
// A path's name in the system's narrow encoding, and back.
std::string narrow_file_name(const std::filesystem::path& path);
std::filesystem::path path_from_narrow(const std::string& name);

// Per platform: runs attempt (0 or the system's code) and, on Windows, again under the retry
// budget while it fails with a sharing or lock violation. The last code.
int retry_while_held(const std::function<int()>& attempt);
// Per platform: one attempt each, without the seam.
int raw_rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
int raw_remove_file(const std::filesystem::path& path);
