// Internal to the ZIP kit: record layouts, byte order, and the few operating-system services the
// kit needs beyond standard C++ and its file layer (file facts and times).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/system_file.h"

namespace zipkit {

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr uint32_t END_RECORD_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP64_END_RECORD_SIGNATURE = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr uint32_t DATA_DESCRIPTOR_SIGNATURE = 0x08074b50;

constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t END_RECORD_SIZE = 22;
constexpr size_t ZIP64_END_RECORD_SIZE = 56;
constexpr size_t ZIP64_LOCATOR_SIZE = 20;

constexpr uint16_t EXTRA_ZIP64 = 0x0001;
constexpr uint16_t EXTRA_TIMESTAMP = 0x5455;
constexpr uint16_t EXTRA_UNICODE_PATH = 0x7075;

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr uint16_t FLAG_UTF8 = 0x0800;

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;

// A 32-bit size or offset field holding this value defers to the Zip64 extra field.
constexpr uint32_t ZIP64_MARK_32 = 0xFFFFFFFFu;
constexpr uint16_t ZIP64_MARK_16 = 0xFFFFu;

// Large blocks keep the per-call cost of the system's calls and zlib out of the profile.
constexpr size_t IO_BLOCK = 1 << 20;

inline void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
inline void put64(unsigned char* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get32(const unsigned char* p) {
    return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}
inline uint64_t get64(const unsigned char* p) {
    return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

// MS-DOS date (high half) and time (low half) of a local time; 1980-01-01 for earlier times.
uint32_t dos_date_time(int64_t unix_time);
// The Unix time of a local MS-DOS date and time; -1 when the fields are not a date.
int64_t unix_time_of_dos(uint32_t dos_date_time);

struct FILE_FACTS {
    bool exists = false;
    bool is_directory = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // seconds since 1970, UTC
    uint32_t mode = 0;  // permission bits
};

bool file_facts(const std::filesystem::path& path, FILE_FACTS& facts);
bool set_file_mtime(const std::filesystem::path& path, int64_t mtime);

// The kit's files go through the system file layer (support/system_file.h), which gives every
// failure the system's own code and passes the fault seam. Names in the system's narrow
// encoding (the ANSI code page on Windows), as paths and back, and the system's words for a code:
inline std::filesystem::path path_from_native(const std::string& name) { return path_from_narrow(name); }
inline std::string native_from_path(const std::filesystem::path& path) { return narrow_file_name(path); }
inline std::string file_error_text(int code) { return system_file_error_text(code); }

// A member name in UTF-8, as a path.
std::filesystem::path path_from_utf8(const std::string& name);
// A member name stored without the UTF-8 flag: code page 437, as the format defines it.
std::string utf8_from_cp437(const std::string& raw);

}  // namespace zipkit
