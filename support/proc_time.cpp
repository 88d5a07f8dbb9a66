// Win32 code only.
#include "support/proc_time.h"

#include <cstdio>

#include "support/errors.h"
#include "support/strings.h"
#include "support/win_handle.h"

namespace {

// FILETIME counts 100 ns units since 1601-01-01.
constexpr double FILETIME_UNIT = 1e-7;
constexpr double EPOCH_DIFFERENCE = 11644473600.0;

unsigned long long filetime_count(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

double wall_time() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<double>(filetime_count(now)) * FILETIME_UNIT - EPOCH_DIFFERENCE;
}

void sleep_seconds(double seconds) {
    double ms = seconds * 1000;
    // Negative or absurd durations must not reach the DWORD conversion; INFINITE is excluded
    // on purpose, a finite request never blocks forever.
    if (!(ms > 0)) ms = 0;
    if (ms > 4294967294.0) ms = 4294967294.0;
    Sleep(static_cast<DWORD>(ms));
}

unsigned long long process_creation_time(void* process_handle) {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(static_cast<HANDLE>(process_handle), &creation, &exit, &kernel, &user))
        return 0;
    return filetime_count(creation);
}

int process_cpu_seconds(void* process_handle, double& seconds) {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(static_cast<HANDLE>(process_handle), &creation, &exit, &kernel, &user)) {
        return ERR_FAILED;
    }
    seconds = static_cast<double>(filetime_count(kernel) + filetime_count(user)) * FILETIME_UNIT;
    return 0;
}

char* system_error_text(unsigned long code, char* buffer, size_t capacity) {
    if (capacity == 0) return buffer;
    wchar_t* message = nullptr;
    // Inserts are ignored: no arguments are passed, and a message with %1 placeholders would
    // otherwise make the system read arguments that are not there.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0 || message == nullptr) {
        bounded_copy(buffer, "(unknown error)", capacity);
        return buffer;
    }
    std::string text = utf8_from_wide(message);
    LocalFree(message);
    // The system ends its messages with a line break, which would cut every log line that
    // quotes one in two.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    snprintf(buffer, capacity, "%s (0x%lx)", text.c_str(), code);
    return buffer;
}

std::string utf8_from_wide(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return std::string();
    int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], needed, nullptr, nullptr);
    out.resize(static_cast<size_t>(needed) - 1);  // the terminator came along
    return out;
}

std::string utf8_from_wide(const std::wstring& text) {
    if (text.empty()) return std::string();
    int length = static_cast<int>(text.size());
    int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &out[0], needed, nullptr, nullptr);
    return out;
}
