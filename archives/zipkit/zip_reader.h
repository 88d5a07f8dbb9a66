// Reading an archive's directory and its members' data. Internal to the ZIP kit; exposed for its
// tests and the fuzz target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/system_file.h"

struct libdeflate_decompressor;

namespace zipkit {

struct ZIP_ENTRY {
    std::string raw_name;  // as stored
    std::string name;      // UTF-8
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dos_time = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t header_offset = 0;
    uint64_t data_offset = 0;  // after the local header
    int64_t mtime = -1;        // from the extended timestamp; -1 when absent
    bool is_directory = false;
};

struct ZIP_DIRECTORY {
    std::vector<ZIP_ENTRY> entries;
};

// Reads the directory of the archive in f (size bytes long). 0, or UNZIP_BAD_ARCHIVE with the
// reason in error. Every entry's local header, data range and name length are checked against
// the file, entries whose data overlap are refused, and the entry count is checked against the
// directory's size before anything is allocated for it.
int read_directory(SYSTEM_FILE& f, uint64_t size, ZIP_DIRECTORY& directory, std::string& error);

// Memory an unpack reuses from member to member: a fresh block for each large member would be
// faulted in page by page again, and on Windows every large block is a fresh one.
class INFLATE_SCRATCH {
public:
    INFLATE_SCRATCH() = default;
    ~INFLATE_SCRATCH();
    INFLATE_SCRATCH(const INFLATE_SCRATCH&) = delete;
    INFLATE_SCRATCH& operator=(const INFLATE_SCRATCH&) = delete;

    // At least n bytes, or null when memory is short.
    unsigned char* input(size_t n) { return grown(in_, in_size_, n); }
    unsigned char* output(size_t n) { return grown(out_, out_size_, n); }
    libdeflate_decompressor* decompressor();

private:
    static unsigned char* grown(std::unique_ptr<unsigned char[]>& block, size_t& size, size_t n);
    std::unique_ptr<unsigned char[]> in_, out_;
    size_t in_size_ = 0, out_size_ = 0;
    libdeflate_decompressor* decompressor_ = nullptr;
};

// Where a member's data goes: a file, or nowhere (testing).
struct MEMBER_SINK {
    INFLATE_SCRATCH* scratch = nullptr;  // null: memory of the member's own
    SYSTEM_FILE* file = nullptr;
    bool write_failed = false;
    int error = 0;  // the system's code for the failed write
};

// Deflated members whose sizes are both at most this are inflated whole in memory; larger ones in
// pieces of a bounded size.
constexpr uint64_t WHOLE_INFLATE_LIMIT = 64 << 20;

// Decompresses one member into sink and checks its size and CRC; data after the end of a deflate
// stream within the member's compressed size makes it damaged. 0, or a kit status with the reason
// in error. whole_limit is for tests, which reach the piecewise inflater with small members.
int extract_data(SYSTEM_FILE& archive, const ZIP_ENTRY& entry, MEMBER_SINK& sink, std::string& error,
                 uint64_t whole_limit = WHOLE_INFLATE_LIMIT);

// The member name as a relative path with '/' separators, stripped of a drive letter, leading
// separators and "." and ".." parts. unsafe tells whether anything was removed.
std::string safe_member_name(const std::string& name, bool& unsafe);

}  // namespace zipkit
