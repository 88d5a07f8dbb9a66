// Internal to the ZIP kit: record layouts, byte order, and the few operating-system services the
// kit needs beyond standard C++ (large-file seeks, wide-character opens, file times).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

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

// Large blocks keep the per-call cost of stdio and zlib out of the profile.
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
FILE* open_file(const std::filesystem::path& path, const char* mode);
bool set_file_mtime(const std::filesystem::path& path, int64_t mtime);
int seek_file(FILE* f, uint64_t offset);
int64_t tell_file(FILE* f);

// The kit's writes, each through the fault seam (support/file_faults.h). A call that fails sets
// error to the system's code for it (a Windows error code on Windows, errno elsewhere), never 0;
// name is the file's name in the system's narrow encoding, which the seam matches on.
FILE* create_file(const std::filesystem::path& path, int& error);
bool write_file(FILE* f, const std::string& name, const void* data, size_t n, int& error);
// Closes f whatever happens; false when what was still buffered could not be written.
bool close_file(FILE* f, const std::string& name, int& error);
// Moves from over to, replacing it.
bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to, int& error);
// Removes a file of the kit's own making, if it can.
void remove_file(const std::filesystem::path& path);
// Per platform (zip_names_*.cpp): clear_file_error before a call and last_file_error after it
// give the code of a call that failed, file_error_text the system's words for a code, and
// move_file_replacing is the rename itself.
void clear_file_error();
int last_file_error();
std::string file_error_text(int code);
bool move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A name in the system's narrow encoding (the ANSI code page on Windows), as a path, and back.
std::filesystem::path path_from_native(const std::string& name);
std::string native_from_path(const std::filesystem::path& path);
// A member name in UTF-8, as a path.
std::filesystem::path path_from_utf8(const std::string& name);
// A member name stored without the UTF-8 flag: code page 437, as the format defines it.
std::string utf8_from_cp437(const std::string& raw);

}  // namespace zipkit
