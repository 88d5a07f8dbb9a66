// The portable half of the system file layer: the fault seam, the retries around the calls that
// may meet a held file, and the write buffer. The calls themselves are per platform.
#include "support/system_file.h"

#include <algorithm>
#include <cstring>

#include "support/file_faults.h"

SYSTEM_FILE::~SYSTEM_FILE() { close(); }

int SYSTEM_FILE::open_read(const std::filesystem::path& path) {
    path_ = path;
    name_ = narrow_file_name(path);
    position_ = 0;
    // Reading is not the seam's: it plans the failures of the files the wrapper writes.
    return retry_while_held([&] { return raw_open(false); });
}

// The buffer size is fixed here for the life of the file, and 0 leaves capacity_ at 0, which makes
// write bypass buffering altogether.
int SYSTEM_FILE::create(const std::filesystem::path& path, size_t buffer_size) {
    path_ = path;
    name_ = narrow_file_name(path);
    position_ = 0;
    buffered_ = 0;
    capacity_ = buffer_size;
    buffer_.reset(buffer_size ? new unsigned char[buffer_size] : nullptr);
    return retry_while_held([&] {
        if (int code = file_fault(FILE_CALL::create, name_.c_str())) return code;
        return raw_open(true);
    });
}

// On a failure the position stays where it was, so the same read can be repeated.
int SYSTEM_FILE::read(void* data, size_t n, size_t& got) {
    got = 0;
    if (int code = raw_read(position_, data, n, got)) return code;
    position_ += got;
    return 0;
}

// A short read still moves the position, to the end of what was read; only a failed raw_read
// leaves it alone.
int SYSTEM_FILE::read_at(uint64_t offset, void* data, size_t n) {
    size_t got = 0;
    if (int code = raw_read(offset, data, n, got)) return code;
    position_ = offset + got;
    return got == n ? 0 : ERR_SHORT_READ_CODE;
}

int SYSTEM_FILE::write_through(const void* data, size_t n) {
    int code = file_fault(FILE_CALL::write, name_.c_str());
    if (code == 0) code = raw_write(position_, data, n);
    // A failure planned by the seam takes the same path as a real one, and position_ moves only
    // after success.
    if (code != 0) return write_failure(code, n);
    position_ += n;
    return 0;
}

int SYSTEM_FILE::flush_buffer() {
    if (buffered_ == 0) return 0;
    const size_t n = buffered_;
    // Emptied before the write, so bytes whose write fails are dropped and a later flush or close
    // does not send them again.
    buffered_ = 0;
    return write_through(buffer_.get(), n);
}

int SYSTEM_FILE::write(const void* data, size_t n) {
    if (n == 0) return 0;
    if (capacity_ == 0) return write_through(data, n);
    // With a capacity of 4096 and 4000 bytes held, 96 more fit exactly and stay buffered; 200 more
    // first flush the 4000 and then start the buffer anew.
    if (buffered_ + n <= capacity_) {
        memcpy(buffer_.get() + buffered_, data, n);
        buffered_ += n;
        return 0;
    }
    if (int code = flush_buffer()) return code;
    // The flush above keeps the bytes in file order before a block this large skips the buffer.
    if (n >= capacity_) return write_through(data, n);
    memcpy(buffer_.get(), data, n);
    buffered_ = n;
    return 0;
}

int SYSTEM_FILE::seek(uint64_t offset) {
    // Buffered bytes belong at the old position_, so they must go out before it changes.
    if (int code = flush_buffer()) return code;
    position_ = offset;
    return 0;
}

int SYSTEM_FILE::set_size(uint64_t size) {
    // Bytes flushed after a cut could lengthen the file again.
    if (int code = flush_buffer()) return code;
    return raw_set_size(size);
}

int SYSTEM_FILE::set_mtime(int64_t unix_time) {
    // Bytes still buffered would be written after the time is set, and stamp a new one over it.
    if (int code = flush_buffer()) return code;
    return raw_set_mtime(unix_time);
}

int SYSTEM_FILE::commit() {
    if (int code = flush_buffer()) return code;
    if (int code = file_fault(FILE_CALL::commit, name_.c_str())) return code;
    return raw_commit();
}

int SYSTEM_FILE::close() {
    if (!is_open()) return 0;
    // The flush needs the handle, so it precedes raw_close; its code is kept and returned once
    // everything is released.
    int code = flush_buffer();
    raw_close();
    handle_ = INVALID;
    buffer_.reset();
    capacity_ = 0;
    return code;
}

int rename_system_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The seam matches a rename by its source name, not its target.
    const std::string name = narrow_file_name(from);
    return retry_while_held([&] {
        if (int code = file_fault(FILE_CALL::rename, name.c_str())) return code;
        return raw_rename_file(from, to);
    });
}

int remove_system_file(const std::filesystem::path& path) {
    const std::string name = narrow_file_name(path);
    return retry_while_held([&] {
        if (int code = file_fault(FILE_CALL::remove, name.c_str())) return code;
        return raw_remove_file(path);
    });
}
