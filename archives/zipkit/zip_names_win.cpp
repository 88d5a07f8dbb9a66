// Win32 code only. Narrow names reach the kit in the ANSI code page, as the "A" functions that
// listed them give them; the standard library's own narrow conversion would not read them so.
#include <windows.h>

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

}  // namespace zipkit
