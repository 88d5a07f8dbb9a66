// Win32 code only: the handle owner and the error-code conversion the Win32 half of the
// support library shares.
#pragma once

#include <windows.h>

// Owns one kernel-object or file handle. Kernel-object functions report "none" as null and
// the file functions as INVALID_HANDLE_VALUE; both count as no handle here, so one type serves
// both. Search handles need FindClose and are not kept in it.
class WIN_HANDLE {
public:
    WIN_HANDLE() = default;
    explicit WIN_HANDLE(HANDLE h) : handle_(h) {}
    ~WIN_HANDLE() { reset(); }
    WIN_HANDLE(const WIN_HANDLE&) = delete;
    WIN_HANDLE& operator=(const WIN_HANDLE&) = delete;
    WIN_HANDLE(WIN_HANDLE&& other)
    noexcept : handle_(other.release()) {}
    WIN_HANDLE& operator=(WIN_HANDLE&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    HANDLE get() const { return handle_; }
    HANDLE release() {
        HANDLE h = handle_;
        handle_ = nullptr;
        return h;
    }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// The calling thread's last system error as the positive code that renaming, copying and
// locking hand back to their callers (0 when the system recorded none).
inline int last_system_error() { return static_cast<int>(GetLastError()); }
