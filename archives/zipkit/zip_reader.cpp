// The reader trusts nothing in the archive: every length and offset is checked against the file
// before it is used, counts are checked before anything is allocated for them, and a member's
// data is checked against its declared size and CRC while it is decompressed.
#include "archives/zipkit/zip_reader.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "archives/zipkit/zip_format.h"
#include "archives/zipkit/zipkit.h"

namespace zipkit {
namespace {

bool read_at(SYSTEM_FILE& f, uint64_t offset, void* buf, size_t n) { return f.read_at(offset, buf, n) == 0; }

// Strictly: no overlong forms, no surrogates, nothing past U+10FFFF. Names become wide-character
// paths on Windows, and the conversion refuses anything less.
bool valid_utf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3
                                     : (c >> 3) == 30   ? 4
                                                        : 0;
        if (len == 0 || i + len > n) return false;
        uint32_t code = c & (0x7F >> len);
        for (size_t k = 1; k < len; k++) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = code << 6 | (t & 0x3F);
        }
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

int bad(std::string& error, const char* why) {
    error = why;
    return UNZIP_BAD_ARCHIVE;
}

// The values of a Zip64 extra field replace, in this order, those fixed fields that hold the mark.
bool apply_zip64(const unsigned char* p, size_t len, ZIP_ENTRY& e, bool need_u, bool need_c, bool need_o) {
    size_t at = 0;
    auto take = [&](uint64_t& v) {
        if (at + 8 > len) return false;
        v = get64(p + at);
        at += 8;
        return true;
    };
    if (need_u && !take(e.uncompressed)) return false;
    if (need_c && !take(e.compressed)) return false;
    if (need_o && !take(e.header_offset)) return false;
    return true;
}

// Parses the extra fields; false when a field claims more bytes than the area holds or a needed
// Zip64 value is missing.
bool parse_extra(const unsigned char* p, size_t len, ZIP_ENTRY& e, bool need_u, bool need_c, bool need_o) {
    bool zip64_done = !(need_u || need_c || need_o);
    size_t at = 0;
    while (at + 4 <= len) {
        uint16_t id = get16(p + at), size = get16(p + at + 2);
        at += 4;
        if (at + size > len) return false;
        const unsigned char* d = p + at;
        if (id == EXTRA_ZIP64 && !zip64_done) {
            if (!apply_zip64(d, size, e, need_u, need_c, need_o)) return false;
            zip64_done = true;
        } else if (id == EXTRA_TIMESTAMP && size >= 5 && (d[0] & 1)) {
            e.mtime = static_cast<int32_t>(get32(d + 1));
        } else if (id == EXTRA_UNICODE_PATH && size >= 5 && d[0] == 1) {
            // Honoured only while it still describes the stored name.
            uint32_t crc = static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(e.raw_name.data()), static_cast<uInt>(e.raw_name.size())));
            std::string unicode(reinterpret_cast<const char*>(d + 5), size - 5);
            if (crc == get32(d + 1) && valid_utf8(unicode)) e.name = std::move(unicode);
        }
        at += size;
    }
    return zip64_done;
}

struct END_FACTS {
    uint64_t count = 0;
    uint64_t cd_size = 0;
    uint64_t cd_offset = 0;
    uint64_t directory_end = 0;  // where the central directory must end: the first end record
};

int find_end(SYSTEM_FILE& f, uint64_t size, END_FACTS& end, std::string& error) {
    if (size < END_RECORD_SIZE) return bad(error, "not a zip archive (too short)");
    // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
    uint64_t window = std::min<uint64_t>(size, END_RECORD_SIZE + 0xFFFF);
    std::vector<unsigned char> tail(static_cast<size_t>(window));
    if (!read_at(f, size - window, tail.data(), tail.size())) return bad(error, "cannot read the archive");
    int64_t found = -1;
    for (int64_t i = static_cast<int64_t>(window - END_RECORD_SIZE); i >= 0; i--) {
        const unsigned char* p = tail.data() + i;
        if (get32(p) == END_RECORD_SIGNATURE && i + END_RECORD_SIZE + get16(p + 20) <= window) {
            found = i;
            break;
        }
    }
    if (found < 0) return bad(error, "not a zip archive (no end of central directory)");
    const unsigned char* r = tail.data() + found;
    uint64_t record_offset = size - window + static_cast<uint64_t>(found);
    if (get16(r + 4) != 0 || get16(r + 6) != 0) return bad(error, "multi-part archives are not supported");
    end.count = get16(r + 10);
    end.cd_size = get32(r + 12);
    end.cd_offset = get32(r + 16);
    end.directory_end = record_offset;

    unsigned char loc[ZIP64_LOCATOR_SIZE];
    if (record_offset >= ZIP64_LOCATOR_SIZE &&
        read_at(f, record_offset - ZIP64_LOCATOR_SIZE, loc, sizeof loc) && get32(loc) == ZIP64_LOCATOR_SIGNATURE) {
        uint64_t z_offset = get64(loc + 8);
        unsigned char z[ZIP64_END_RECORD_SIZE];
        if (z_offset > record_offset - ZIP64_LOCATOR_SIZE - ZIP64_END_RECORD_SIZE ||
            !read_at(f, z_offset, z, sizeof z) || get32(z) != ZIP64_END_RECORD_SIGNATURE) {
            return bad(error, "damaged Zip64 end of central directory");
        }
        if (get32(z + 16) != 0 || get32(z + 20) != 0) return bad(error, "multi-part archives are not supported");
        end.count = get64(z + 32);
        end.cd_size = get64(z + 40);
        end.cd_offset = get64(z + 48);
        end.directory_end = z_offset;
    } else if (get16(r + 10) == ZIP64_MARK_16 || get32(r + 12) == ZIP64_MARK_32 || get32(r + 16) == ZIP64_MARK_32) {
        // Marks without the Zip64 records are plain values in small archives; beyond that the
        // range checks below decide.
    }
    if (end.cd_offset > end.directory_end || end.cd_size > end.directory_end - end.cd_offset) {
        return bad(error, "central directory lies outside the archive");
    }
    if (end.count > end.cd_size / CENTRAL_HEADER_SIZE) {
        return bad(error, "more entries claimed than the central directory can hold");
    }
    return 0;
}

// A buffered forward reader over the central directory, which may be large.
class CURSOR {
public:
    CURSOR(SYSTEM_FILE& f, uint64_t offset, uint64_t size)
        : f_(f), at_(offset), unread_(size), remaining_(size),
          buffer_(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size, 1), IO_BLOCK))) {}

    bool take(void* buf, size_t n) {
        if (n > remaining_) return false;
        remaining_ -= n;
        unsigned char* out = static_cast<unsigned char*>(buf);
        while (n > 0) {
            if (start_ == end_) {
                // Never empty here: what is left to take is still unread.
                const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), unread_));
                if (!read_at(f_, at_, buffer_.data(), want)) return false;
                at_ += want;
                unread_ -= want;
                start_ = 0;
                end_ = want;
            }
            const size_t k = std::min(n, end_ - start_);
            memcpy(out, buffer_.data() + start_, k);
            out += k;
            start_ += k;
            n -= k;
        }
        return true;
    }

private:
    SYSTEM_FILE& f_;
    uint64_t at_;
    uint64_t unread_;     // not yet in the buffer
    uint64_t remaining_;  // not yet taken
    std::vector<unsigned char> buffer_;
    size_t start_ = 0, end_ = 0;
};

}  // namespace

unsigned char* INFLATE_SCRATCH::grown(std::unique_ptr<unsigned char[]>& block, size_t& size, size_t n) {
    // A member of no bytes still gets a block: null means memory is short.
    n = std::max<size_t>(n, 1);
    if (n > size) {
        block.reset(new (std::nothrow) unsigned char[n]);
        size = block ? n : 0;
    }
    return block.get();
}

libdeflate_decompressor* INFLATE_SCRATCH::decompressor() {
    if (!decompressor_) decompressor_ = libdeflate_alloc_decompressor();
    return decompressor_;
}

INFLATE_SCRATCH::~INFLATE_SCRATCH() {
    if (decompressor_) libdeflate_free_decompressor(decompressor_);
}

int read_directory(SYSTEM_FILE& f, uint64_t size, ZIP_DIRECTORY& directory, std::string& error) {
    directory.entries.clear();
    END_FACTS end;
    int rc = find_end(f, size, end, error);
    if (rc != 0) return rc;
    CURSOR cd(f, end.cd_offset, end.cd_size);
    directory.entries.reserve(static_cast<size_t>(end.count));
    std::vector<unsigned char> var(3 * 0xFFFF);
    for (uint64_t i = 0; i < end.count; i++) {
        unsigned char h[CENTRAL_HEADER_SIZE];
        if (!cd.take(h, sizeof h) || get32(h) != CENTRAL_HEADER_SIGNATURE) {
            return bad(error, "damaged central directory entry");
        }
        ZIP_ENTRY e;
        e.flags = get16(h + 8);
        e.method = get16(h + 10);
        e.dos_time = get32(h + 12);
        e.crc = get32(h + 16);
        e.compressed = get32(h + 20);
        e.uncompressed = get32(h + 24);
        size_t name_len = get16(h + 28), extra_len = get16(h + 30), comment_len = get16(h + 32);
        e.header_offset = get32(h + 42);
        if (get16(h + 34) != 0) return bad(error, "multi-part archives are not supported");
        if (!cd.take(var.data(), name_len + extra_len + comment_len)) {
            return bad(error, "damaged central directory entry");
        }
        e.raw_name.assign(reinterpret_cast<const char*>(var.data()), name_len);
        // Without the flag the format says code page 437, but producers on Unix store UTF-8 bytes
        // unflagged; a name that is valid UTF-8 is taken as such, which code page 437 text almost
        // never is by accident. A flagged name that is not UTF-8 after all is read as code page
        // 437 too, so that every member keeps a name a file can be given.
        e.name = valid_utf8(e.raw_name) ? e.raw_name : utf8_from_cp437(e.raw_name);
        if (!parse_extra(var.data() + name_len, extra_len, e, e.uncompressed == ZIP64_MARK_32,
                         e.compressed == ZIP64_MARK_32, e.header_offset == ZIP64_MARK_32)) {
            return bad(error, "damaged extra field");
        }
        e.is_directory = !e.raw_name.empty() && (e.raw_name.back() == '/' || e.raw_name.back() == '\\');
        directory.entries.push_back(std::move(e));
    }
    // The local headers: each must be where the directory says, and each member's data must end
    // before the next member begins. Overlapping members are how archives claim far more data than
    // they hold.
    std::vector<ZIP_ENTRY*> by_offset;
    by_offset.reserve(directory.entries.size());
    for (ZIP_ENTRY& e : directory.entries) {
        unsigned char h[LOCAL_HEADER_SIZE];
        if (e.header_offset > end.cd_offset || end.cd_offset - e.header_offset < LOCAL_HEADER_SIZE ||
            !read_at(f, e.header_offset, h, sizeof h) || get32(h) != LOCAL_HEADER_SIGNATURE) {
            return bad(error, "member header missing or misplaced");
        }
        uint64_t data = e.header_offset + LOCAL_HEADER_SIZE + get16(h + 26) + get16(h + 28);
        if (data > end.cd_offset || e.compressed > end.cd_offset - data) {
            return bad(error, "member data runs past the central directory");
        }
        e.data_offset = data;
        by_offset.push_back(&e);
    }
    std::sort(by_offset.begin(), by_offset.end(),
              [](const ZIP_ENTRY* a, const ZIP_ENTRY* b) { return a->header_offset < b->header_offset; });
    for (size_t i = 1; i < by_offset.size(); i++) {
        if (by_offset[i - 1]->data_offset + by_offset[i - 1]->compressed > by_offset[i]->header_offset) {
            return bad(error, "members overlap");
        }
    }
    return 0;
}

namespace {

// A member's data on its way out: the CRC and size of what was produced, and the sink.
struct MEMBER_OUTPUT {
    MEMBER_SINK& sink;
    uint32_t crc = 0;
    uint64_t produced = 0;

    void emit(const unsigned char* p, size_t n) {
        crc = libdeflate_crc32(crc, p, n);
        produced += n;
        if (sink.file && !sink.write_failed && (sink.error = sink.file->write(p, n)) != 0) {
            sink.write_failed = true;
        }
    }
};

int member_damaged(std::string& error, const char* why) {
    error = why;
    return UNZIP_ERROR;
}

const char* const TRAILING_DATA = "data follows the end of the compressed stream";

int check_method(const ZIP_ENTRY& e, std::string& error) {
    if (e.flags & FLAG_ENCRYPTED) {
        error = "encrypted members are not supported";
        return UNZIP_UNSUPPORTED;
    }
    if (e.method != METHOD_STORED && e.method != METHOD_DEFLATED) {
        error = "compression method " + std::to_string(e.method) + " is not supported";
        return UNZIP_UNSUPPORTED;
    }
    if (e.method == METHOD_STORED && e.compressed != e.uncompressed) {
        return member_damaged(error, "stored member with differing sizes");
    }
    return 0;
}

// Reads the member's compressed data, in pieces of at most piece_size bytes; 0 when it is all
// read, UNZIP_EOF when the archive ends first.
struct MEMBER_INPUT {
    SYSTEM_FILE& archive;
    uint64_t at;
    uint64_t left;
    std::unique_ptr<unsigned char[]> buffer;
    size_t piece_size;

    MEMBER_INPUT(SYSTEM_FILE& f, const ZIP_ENTRY& e, size_t piece)
        : archive(f), at(e.data_offset), left(e.compressed), buffer(new unsigned char[piece]), piece_size(piece) {}
    int next(size_t& n, std::string& error) {
        n = static_cast<size_t>(std::min<uint64_t>(left, piece_size));
        if (!read_at(archive, at, buffer.get(), n)) {
            error = "unexpected end of archive";
            return UNZIP_EOF;
        }
        at += n;
        left -= n;
        return 0;
    }
};

// Buffers sized to the member, up to the block size: archives of many small members are common.
size_t piece_for(uint64_t size) {
    return static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size, 4096), IO_BLOCK));
}

int copy_stored(SYSTEM_FILE& archive, const ZIP_ENTRY& e, MEMBER_OUTPUT& out, std::string& error) {
    MEMBER_INPUT in(archive, e, piece_for(e.compressed));
    while (in.left > 0) {
        size_t n;
        if (int status = in.next(n, error)) return status;
        out.emit(in.buffer.get(), n);
    }
    return 0;
}

// The whole member in memory, in one call of the faster inflater.
int inflate_whole(SYSTEM_FILE& archive, const ZIP_ENTRY& e, MEMBER_OUTPUT& out, std::string& error,
                  INFLATE_SCRATCH& scratch) {
    const size_t n = static_cast<size_t>(e.compressed);
    const size_t expected = static_cast<size_t>(e.uncompressed);
    // One byte to spare, so that more data than declared is told apart from a wrong size.
    unsigned char* input = scratch.input(n);
    unsigned char* data = scratch.output(expected + 1);
    libdeflate_decompressor* d = scratch.decompressor();
    if (!input || !data || !d) {
        error = "out of memory";
        return UNZIP_MEMORY;
    }
    if (!read_at(archive, e.data_offset, input, n)) {
        error = "unexpected end of archive";
        return UNZIP_EOF;
    }
    size_t used = 0, got = 0;
    libdeflate_result rc = libdeflate_deflate_decompress_ex(d, input, n, data, expected + 1, &used, &got);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE || (rc == LIBDEFLATE_SUCCESS && got > expected)) {
        return member_damaged(error, "member holds more data than its declared size");
    }
    if (rc != LIBDEFLATE_SUCCESS) return member_damaged(error, "invalid compressed data");
    if (used != n) return member_damaged(error, TRAILING_DATA);
    out.emit(data, got);
    return 0;
}

// In pieces, for members too large to hold whole.
int inflate_streaming(SYSTEM_FILE& archive, const ZIP_ENTRY& e, MEMBER_OUTPUT& out, std::string& error) {
    MEMBER_INPUT in(archive, e, piece_for(e.compressed));
    const size_t out_size = piece_for(e.uncompressed);
    std::unique_ptr<unsigned char[]> piece(new unsigned char[out_size]);
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) {
        error = "out of memory";
        return UNZIP_MEMORY;
    }
    int status = 0;
    bool stream_end = false;
    while (status == 0 && !stream_end) {
        if (z.avail_in == 0 && in.left > 0) {
            size_t n;
            if ((status = in.next(n, error))) break;
            z.next_in = in.buffer.get();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = piece.get();
        z.avail_out = static_cast<uInt>(out_size);
        int rc = inflate(&z, Z_NO_FLUSH);
        size_t got = out_size - z.avail_out;
        if (got > e.uncompressed - out.produced) {
            status = member_damaged(error, "member holds more data than its declared size");
            break;
        }
        out.emit(piece.get(), got);
        if (rc == Z_STREAM_END) {
            stream_end = true;
            if (z.avail_in > 0 || in.left > 0) status = member_damaged(error, TRAILING_DATA);
        } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
            // No progress with every compressed byte given: the stream is cut short.
            if (got == 0 && z.avail_in == 0 && in.left == 0) {
                status = member_damaged(error, "compressed data ends early");
            }
        } else {
            status = member_damaged(error, "invalid compressed data");
        }
    }
    inflateEnd(&z);
    return status;
}

}  // namespace

int extract_data(SYSTEM_FILE& archive, const ZIP_ENTRY& e, MEMBER_SINK& sink, std::string& error,
                 uint64_t whole_limit) {
    if (int status = check_method(e, error)) return status;
    MEMBER_OUTPUT out{sink};
    int status;
    if (e.method == METHOD_STORED) {
        status = copy_stored(archive, e, out, error);
    } else if (e.compressed <= whole_limit && e.uncompressed <= whole_limit) {
        INFLATE_SCRATCH own;
        status = inflate_whole(archive, e, out, error, sink.scratch ? *sink.scratch : own);
    } else {
        status = inflate_streaming(archive, e, out, error);
    }
    if (status) return status;
    if (out.produced != e.uncompressed) return member_damaged(error, "member is shorter than its declared size");
    if (out.crc != e.crc) {
        char text[64];
        snprintf(text, sizeof text, "bad CRC %08x (should be %08x)", out.crc, e.crc);
        return member_damaged(error, text);
    }
    if (sink.write_failed) {
        error = "write error: " + file_error_text(sink.error);
        return UNZIP_DISK_FULL;
    }
    return 0;
}

std::string safe_member_name(const std::string& name, bool& unsafe) {
    unsafe = false;
    std::string s = name;
    // Both separators count: a backslash is one to Windows whatever the producer meant by it.
    std::replace(s.begin(), s.end(), '\\', '/');
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= s.size()) {
        size_t slash = s.find('/', at);
        if (slash == std::string::npos) slash = s.size();
        std::string part = s.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() && parts.empty() && slash == 0) unsafe = true;  // leading separator
        // A drive at the front of what remains would make the whole name absolute again, so
        // one is removed wherever the parts before it have been removed.
        while (parts.empty() && part.size() >= 2 && part[1] == ':' && ((part[0] | 0x20) >= 'a' && (part[0] | 0x20) <= 'z')) {
            part.erase(0, 2);
            unsafe = true;
        }
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            unsafe = true;
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace zipkit
