// Win32 code only: the system file layer's calls. The C runtime's streams are not used for these
// files because they lose the system's code on a full disk (see docs/decisions.md).
#include <windows.h>

#include <algorithm>

#include "support/filesys.h"
#include "support/system_file.h"
#include "support/win_handle.h"

namespace {

// ReadFile and WriteFile count in 32 bits; larger requests go in pieces of this size.
constexpr size_t MOST_PER_CALL = size_t(1) << 30;

HANDLE handle_of(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

OVERLAPPED at_offset(uint64_t offset) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// 100-nanosecond intervals since 1601, the system's file time.
FILETIME file_time_of(int64_t unix_time) {
    const uint64_t t = static_cast<uint64_t>(unix_time + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

}  // namespace

int SYSTEM_FILE::raw_open(bool for_writing) {
    // Sequential access: the system reads ahead further and keeps less of it cached.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE h = for_writing
                   ? CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, flags, nullptr)
                   : CreateFileW(path_.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_system_error();
    handle_ = reinterpret_cast<intptr_t>(h);
    return 0;
}

int SYSTEM_FILE::raw_read(uint64_t offset, void* data, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
        OVERLAPPED where = at_offset(offset + got);
        DWORD piece = static_cast<DWORD>(std::min(n - got, MOST_PER_CALL)), read = 0;
        if (!ReadFile(handle_of(handle_), static_cast<char*>(data) + got, piece, &read, &where)) {
            const int code = last_system_error();
            return code == ERROR_HANDLE_EOF ? 0 : code;
        }
        if (read == 0) break;
        got += read;
    }
    return 0;
}

int SYSTEM_FILE::raw_write(uint64_t offset, const void* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        OVERLAPPED where = at_offset(offset + done);
        DWORD piece = static_cast<DWORD>(std::min(n - done, MOST_PER_CALL)), written = 0;
        if (!WriteFile(handle_of(handle_), static_cast<const char*>(data) + done, piece, &written,
                       &where)) {
            return last_system_error();
        }
        // A write that stops short without an error has met the end of the disk.
        if (written == 0) return ERROR_DISK_FULL;
        done += written;
    }
    return 0;
}

int SYSTEM_FILE::write_failure(int code, size_t n) const {
    std::filesystem::path folder = path_.parent_path();
    return write_failure_code(code, folder.empty() ? L"." : folder.c_str(), n);
}

int SYSTEM_FILE::raw_set_size(uint64_t size) {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &end, sizeof end)) {
        return last_system_error();
    }
    return 0;
}

int SYSTEM_FILE::raw_set_mtime(int64_t unix_time) {
    const FILETIME ft = file_time_of(unix_time);
    return SetFileTime(handle_of(handle_), nullptr, &ft, &ft) ? 0 : last_system_error();
}

int SYSTEM_FILE::raw_commit() {
    return FlushFileBuffers(handle_of(handle_)) ? 0 : last_system_error();
}

void SYSTEM_FILE::raw_close() { CloseHandle(handle_of(handle_)); }

int raw_rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through: the move is on disk when we return, as for the wrapper's own state files.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    return MoveFileExW(from.c_str(), to.c_str(), flags) ? 0 : last_system_error();
}

int raw_remove_file(const std::filesystem::path& path) {
    if (DeleteFileW(path.c_str())) return 0;
    const int code = last_system_error();
    return code == ERROR_FILE_NOT_FOUND ? 0 : code;
}

int retry_while_held(const std::function<int()>& attempt) {
    int code = attempt();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) return code;
    retry_file_call([&] {
        code = attempt();
        return code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION;
    });
    return code;
}

std::string system_file_error_text(int code) {
    char* message = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0,
                                  reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text =
        length && message ? std::string(message, length) : "error " + std::to_string(code);
    if (message) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Narrow names are in the ANSI code page, as the "A" functions that listed them give them; the
// standard library's own narrow conversion would not read them so.
std::filesystem::path path_from_narrow(const std::string& name) {
    if (name.empty()) return std::filesystem::path();
    const int size = static_cast<int>(name.size());
    int n = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, name.data(), size, &wide[0], n);
    return std::filesystem::path(wide);
}

std::string narrow_file_name(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), size, &narrow[0], n, nullptr, nullptr);
    return narrow;
}
