// File facts and times for the ZIP kit. Windows builds use the C runtime's wide-character calls
// so that member names outside the ANSI code page are reached; other builds use POSIX calls.
#include "archives/zipkit/zip_format.h"

#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <sys/utime.h>
#else
#include <utime.h>
#endif


namespace zipkit {

namespace {

// Converts into the caller's own struct, so no static buffer is shared between threads. The two C
// libraries take the arguments in opposite order and report failure differently; false means the
// time could not be converted and out must not be used.
bool local_time_of(int64_t t, struct tm& out) {
    time_t value = static_cast<time_t>(t);
#if defined(_WIN32)
    return localtime_s(&out, &value) == 0;
#else
    return localtime_r(&value, &out) != nullptr;
#endif
}

}  // namespace

// For example, local 2024-03-15 13:45:31 packs to date 0x586F (44 years after 1980, month 3, day
// 15) and time 0x6DAF. Seconds are stored halved, so 31 becomes 15 and reads back as 30.
uint32_t dos_date_time(int64_t unix_time) {
    struct tm tm {};
    if (!local_time_of(unix_time, tm) || tm.tm_year < 80) {
        // Month and day count from 1, so an all-zero date would be one that unix_time_of_dos
        // rejects.
        return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00
    }
    // Unclamped, 2108 would give 128 << 9, a bit that the shift by 16 pushes out, and the year
    // would read as 1980.
    if (tm.tm_year > 207) tm.tm_year = 207;  // the 7-bit year ends in 2107
    uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | time;
}

int64_t unix_time_of_dos(uint32_t value) {
    uint32_t date = value >> 16, time = value & 0xFFFF;
    struct tm tm {};
    tm.tm_year = static_cast<int>((date >> 9) + 80);
    tm.tm_mon = static_cast<int>(((date >> 5) & 15)) - 1;
    tm.tm_mday = static_cast<int>(date & 31);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 63);
    tm.tm_sec = static_cast<int>((time & 31) * 2);
    // Lets mktime decide whether daylight saving applied on that date; 0 would put summer times
    // off by an hour.
    tm.tm_isdst = -1;
    // mktime would roll such fields over into another date instead of failing. A month field of 0
    // arrives here as -1, and a seconds field of 30 or 31 as 60 or 62.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59) {
        return -1;
    }
    time_t t = mktime(&tm);
    // The fields start at 1980, so -1 cannot be a real result.
    return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

#if defined(_WIN32)

bool file_facts(const std::filesystem::path& path, FILE_FACTS& facts) {
    struct _stat64 st;
    // Reset before the call, so a failure leaves exists false and no facts from an earlier file.
    facts = FILE_FACTS();
    if (_wstat64(path.c_str(), &st) != 0) return false;
    facts.exists = true;
    facts.is_directory = (st.st_mode & _S_IFDIR) != 0;
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.mtime = st.st_mtime;
    // Only the write bit is consulted here, so the mode is one of two fixed values.
    facts.mode = (st.st_mode & _S_IWRITE) ? 0644 : 0444;
    return true;
}

bool set_file_mtime(const std::filesystem::path& path, int64_t mtime) {
    struct __utimbuf64 times;
    times.actime = mtime;
    times.modtime = mtime;
    return _wutime64(path.c_str(), &times) == 0;
}


#else

bool file_facts(const std::filesystem::path& path, FILE_FACTS& facts) {
    struct stat st;
    facts = FILE_FACTS();
    // Follows symbolic links, so the facts are those of the target.
    if (stat(path.c_str(), &st) != 0) return false;
    facts.exists = true;
    facts.is_directory = S_ISDIR(st.st_mode);
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.mtime = st.st_mtime;
    // Drops the file type and the set-uid, set-gid and sticky bits.
    facts.mode = st.st_mode & 0777;
    return true;
}

bool set_file_mtime(const std::filesystem::path& path, int64_t mtime) {
    struct utimbuf times;
    // The call sets both times together, so the access time is overwritten too.
    times.actime = static_cast<time_t>(mtime);
    times.modtime = static_cast<time_t>(mtime);
    return utime(path.c_str(), &times) == 0;
}


#endif

// A plain path constructor would read the bytes in the narrow encoding on Windows.
std::filesystem::path path_from_utf8(const std::string& name) { return std::filesystem::u8path(name); }

std::string utf8_from_cp437(const std::string& raw) {
    // The upper half of code page 437, as Unicode code points.
    static const uint16_t upper[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
        0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
        0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
        0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
        0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
        0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
        0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
        0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::string out;
    for (unsigned char c : raw) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // For example, 0x81 maps to U+00FC and comes out as C3 BC, while 0xB0 maps to U+2591 and
        // comes out as E2 96 91.
        uint16_t u = upper[c - 0x80];
        if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        // The final six bits end both the two-byte and the three-byte form; 16-bit table entries
        // need no fourth byte.
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

}  // namespace zipkit
