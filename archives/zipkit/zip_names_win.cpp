// Win32 code only. Narrow names reach the kit in the ANSI code page, as the "A" functions that
// listed them give them; the standard library's own narrow conversion would not read them so.
// A failed file call is told by its Windows error code, which the C runtime keeps beside errno.
#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "archives/zipkit/zip_format.h"

namespace zipkit {

std::filesystem::path path_from_native(const std::string& name) {
    if (name.empty()) return std::filesystem::path();
    int n = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide[0], n);
    return std::filesystem::path(wide);
}

std::string native_from_path(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

void clear_file_error() {
    _doserrno = 0;
    errno = 0;
}

int last_file_error() {
    if (_doserrno != 0) return static_cast<int>(_doserrno);
    // A C runtime failure without a system call behind it: the nearest Windows code.
    switch (errno) {
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EACCES:
        return ERROR_ACCESS_DENIED;
    case 0:
        return 0;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string file_error_text(int code) {
    char* message = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0,
                                  reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = length && message ? std::string(message, length) : "error " + std::to_string(code);
    if (message) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

bool move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace zipkit
