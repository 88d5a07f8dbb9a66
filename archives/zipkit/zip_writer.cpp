// Packing: local header, member data and, once every member is in, the central directory and
// the end records. Sizes and the CRC are patched into each local header after its data, so no
// data descriptor is needed and each member's data streams straight from its file.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <algorithm>
#include <set>
#include <thread>
#include <system_error>
#include <vector>

#include "archives/zipkit/zip_deflate.h"
#include "archives/zipkit/zip_format.h"
#include "archives/zipkit/zipkit.h"

namespace zipkit {
namespace {

struct CANDIDATE {
    std::string source;           // as the caller named it, for messages
    std::filesystem::path path;
    std::string stored_name;      // UTF-8
    FILE_FACTS facts;
};

struct MEMBER_RECORD {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = METHOD_STORED;
    uint32_t dos_time = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
    int64_t mtime = 0;
    uint32_t mode = 0644;
    bool zip64_local = false;
};

bool plain_ascii(const std::string& s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool timestamp_fits(int64_t t) { return t >= INT32_MIN && t <= INT32_MAX; }

// The name a file is stored under when paths are kept: relative, '/'-separated, without "."
// or ".." parts, so that the archive cannot direct an unpacker outside its target.
std::string stored_path_name(const std::filesystem::path& path) {
    std::string out;
    for (const auto& part : path.relative_path()) {
        std::string s = part.u8string();
        if (s.empty() || s == "." || s == "..") continue;
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

struct OUTPUT {
    FILE* file = nullptr;
    uint64_t offset = 0;  // where the next byte goes
    bool failed = false;

    void write(const void* data, size_t n) {
        if (n == 0 || failed) return;
        if (fwrite(data, 1, n, file) != n) failed = true;
        offset += n;
    }
    void seek(uint64_t to) {
        if (!failed && seek_file(file, to) != 0) failed = true;
        offset = to;
    }
};

size_t local_header(const MEMBER_RECORD& m, unsigned char* h) {
    size_t extra = 9 * timestamp_fits(m.mtime) + (m.zip64_local ? 20 : 0);
    put32(h, LOCAL_HEADER_SIGNATURE);
    put16(h + 4, m.zip64_local ? 45 : 20);
    put16(h + 6, m.flags);
    put16(h + 8, m.method);
    put32(h + 10, m.dos_time);
    put32(h + 14, m.crc);
    put32(h + 18, m.zip64_local ? ZIP64_MARK_32 : static_cast<uint32_t>(m.compressed));
    put32(h + 22, m.zip64_local ? ZIP64_MARK_32 : static_cast<uint32_t>(m.uncompressed));
    put16(h + 26, static_cast<uint32_t>(m.name.size()));
    put16(h + 28, static_cast<uint32_t>(extra));
    unsigned char* p = h + LOCAL_HEADER_SIZE;
    memcpy(p, m.name.data(), m.name.size());
    p += m.name.size();
    if (m.zip64_local) {
        put16(p, EXTRA_ZIP64);
        put16(p + 2, 16);
        put64(p + 4, m.uncompressed);
        put64(p + 12, m.compressed);
        p += 20;
    }
    if (timestamp_fits(m.mtime)) {
        put16(p, EXTRA_TIMESTAMP);
        put16(p + 2, 5);
        p[4] = 1;  // modification time only
        put32(p + 5, static_cast<uint32_t>(static_cast<int32_t>(m.mtime)));
        p += 9;
    }
    return static_cast<size_t>(p - h);
}

// Copies the file into the archive as it stands.
bool store_data(FILE* in, OUTPUT& out, MEMBER_RECORD& m, std::vector<unsigned char>& buffer) {
    m.crc = 0;
    m.uncompressed = 0;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        m.crc = static_cast<uint32_t>(crc32_z(m.crc, buffer.data(), n));
        m.uncompressed += n;
        out.write(buffer.data(), n);
    }
    m.compressed = m.uncompressed;
    m.method = METHOD_STORED;
    return !ferror(in);
}

size_t central_header(const MEMBER_RECORD& m, unsigned char* h) {
    bool big_u = m.uncompressed >= ZIP64_MARK_32;
    bool big_c = m.compressed >= ZIP64_MARK_32;
    bool big_o = m.offset >= ZIP64_MARK_32;
    size_t zip64_len = 8 * (big_u + big_c + big_o);
    size_t extra = (zip64_len ? 4 + zip64_len : 0) + 9 * timestamp_fits(m.mtime);
    put32(h, CENTRAL_HEADER_SIGNATURE);
    put16(h + 4, (3 << 8) | 30);  // Unix attributes in the external field
    put16(h + 6, (zip64_len || m.zip64_local) ? 45 : 20);
    put16(h + 8, m.flags);
    put16(h + 10, m.method);
    put32(h + 12, m.dos_time);
    put32(h + 16, m.crc);
    put32(h + 20, big_c ? ZIP64_MARK_32 : static_cast<uint32_t>(m.compressed));
    put32(h + 24, big_u ? ZIP64_MARK_32 : static_cast<uint32_t>(m.uncompressed));
    put16(h + 28, static_cast<uint32_t>(m.name.size()));
    put16(h + 30, static_cast<uint32_t>(extra));
    put16(h + 32, 0);
    put16(h + 34, 0);
    put16(h + 36, 0);
    put32(h + 38, (0100000u | (m.mode & 0777)) << 16);
    put32(h + 42, big_o ? ZIP64_MARK_32 : static_cast<uint32_t>(m.offset));
    unsigned char* p = h + CENTRAL_HEADER_SIZE;
    memcpy(p, m.name.data(), m.name.size());
    p += m.name.size();
    if (zip64_len) {
        put16(p, EXTRA_ZIP64);
        put16(p + 2, static_cast<uint32_t>(zip64_len));
        p += 4;
        if (big_u) put64(p, m.uncompressed), p += 8;
        if (big_c) put64(p, m.compressed), p += 8;
        if (big_o) put64(p, m.offset), p += 8;
    }
    if (timestamp_fits(m.mtime)) {
        put16(p, EXTRA_TIMESTAMP);
        put16(p + 2, 5);
        p[4] = 1;
        put32(p + 5, static_cast<uint32_t>(static_cast<int32_t>(m.mtime)));
        p += 9;
    }
    return static_cast<size_t>(p - h);
}

void write_end_records(OUTPUT& out, uint64_t count, uint64_t cd_offset, uint64_t cd_size) {
    bool zip64 = count >= ZIP64_MARK_16 || cd_offset >= ZIP64_MARK_32 || cd_size >= ZIP64_MARK_32;
    unsigned char r[ZIP64_END_RECORD_SIZE + ZIP64_LOCATOR_SIZE + END_RECORD_SIZE];
    unsigned char* p = r;
    if (zip64) {
        uint64_t record_offset = out.offset;
        put32(p, ZIP64_END_RECORD_SIGNATURE);
        put64(p + 4, ZIP64_END_RECORD_SIZE - 12);
        put16(p + 12, (3 << 8) | 45);
        put16(p + 14, 45);
        put32(p + 16, 0);
        put32(p + 20, 0);
        put64(p + 24, count);
        put64(p + 32, count);
        put64(p + 40, cd_size);
        put64(p + 48, cd_offset);
        p += ZIP64_END_RECORD_SIZE;
        put32(p, ZIP64_LOCATOR_SIGNATURE);
        put32(p + 4, 0);
        put64(p + 8, record_offset);
        put32(p + 16, 1);
        p += ZIP64_LOCATOR_SIZE;
    }
    uint32_t count16 = count >= ZIP64_MARK_16 ? ZIP64_MARK_16 : static_cast<uint32_t>(count);
    put32(p, END_RECORD_SIGNATURE);
    put16(p + 4, 0);
    put16(p + 6, 0);
    put16(p + 8, count16);
    put16(p + 10, count16);
    put32(p + 12, cd_size >= ZIP64_MARK_32 ? ZIP64_MARK_32 : static_cast<uint32_t>(cd_size));
    put32(p + 16, cd_offset >= ZIP64_MARK_32 ? ZIP64_MARK_32 : static_cast<uint32_t>(cd_offset));
    put16(p + 20, 0);
    p += END_RECORD_SIZE;
    out.write(r, static_cast<size_t>(p - r));
}

int fail(ZIP_FAILURE& failure, int status, const char* text, const std::string& name) {
    failure.text = text;
    failure.name = name;
    return status;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

void discard(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace
}  // namespace zipkit

using namespace zipkit;

int zipkit_pack(const std::string& archive_path, const std::vector<std::string>& names,
                const ZIP_PACK_OPTIONS& options, ZIP_FAILURE& failure) {
    failure = ZIP_FAILURE();
    // Built under a temporary name, so an old archive is replaced only by a complete new one and
    // a failure leaves nothing half-written.
    std::filesystem::path final_path = path_from_native(archive_path);
    std::filesystem::path temp_path = final_path;
    temp_path += ".ztmp";
    std::vector<CANDIDATE> candidates;
    std::set<std::string> seen;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        CANDIDATE c;
        c.source = name;
        c.path = path_from_native(name);
        if (!file_facts(c.path, c.facts)) {
            fprintf(stderr, "zip warning: name not matched: %s\n", name.c_str());
            continue;
        }
        // Without recursion a directory contributes nothing of its own.
        if (c.facts.is_directory) continue;
        // A name list that covers every file in a folder (a restart after an interrupted pack)
        // can name the archive or its temporary file: the one is replaced and the other
        // truncated by this pack, so a member made of either would be garbage.
        if (same_file(c.path, final_path) || same_file(c.path, temp_path)) continue;
        c.stored_name = options.junk_paths ? c.path.filename().u8string() : stored_path_name(c.path);
        if (c.stored_name.empty() || c.stored_name.size() > 0xFFFF) {
            return fail(failure, ZIP_E_PARAMETERS, "invalid file name", name);
        }
        // Two members of one name would leave an unpacker to pick one at random.
        if (!seen.insert(c.stored_name).second) {
            return fail(failure, ZIP_E_PARAMETERS, "cannot repeat names in zip file", name);
        }
        candidates.push_back(std::move(c));
    }
    if (candidates.empty()) return fail(failure, ZIP_E_NOTHING, "Nothing to do!", archive_path);

    OUTPUT out;
    out.file = open_file(temp_path, "wb");
    if (!out.file) return fail(failure, ZIP_E_CREATE, "could not create output file", archive_path);
    std::vector<char> out_stdio(IO_BLOCK);
    setvbuf(out.file, out_stdio.data(), _IOFBF, out_stdio.size());

    std::vector<unsigned char> in_buf(IO_BLOCK);
    int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
    DEFLATE_POOL pool(options.level, std::min(std::max(threads, 1), 8));
    std::vector<unsigned char> header(LOCAL_HEADER_SIZE + 0xFFFF + 64);
    std::vector<MEMBER_RECORD> members;
    members.reserve(candidates.size());
    bool unreadable = false;
    int status = ZIP_OK;

    for (const CANDIDATE& c : candidates) {
        FILE* in = open_file(c.path, "rb");
        if (!in) {
            fprintf(stderr, "zip warning: could not open for reading: %s\n", c.source.c_str());
            unreadable = true;
            continue;
        }
        MEMBER_RECORD m;
        m.name = c.stored_name;
        m.flags = plain_ascii(m.name) ? 0 : FLAG_UTF8;
        m.dos_time = dos_date_time(c.facts.mtime);
        m.mtime = c.facts.mtime;
        m.mode = c.facts.mode;
        m.offset = out.offset;
        // A file that is 4 GiB or larger needs its sizes in a Zip64 field, and the field has to be
        // there before the data is written.
        m.zip64_local = c.facts.size >= ZIP64_MARK_32;
        size_t header_len = local_header(m, header.data());
        out.write(header.data(), header_len);
        uint64_t data_start = out.offset;

        bool read_ok;
        if (options.level == 0 || c.facts.size == 0) {
            read_ok = store_data(in, out, m, in_buf);
        } else {
            read_ok = pool.deflate_file(
                in, [&out](const unsigned char* p, size_t n) { out.write(p, n); }, m.crc, m.uncompressed,
                m.compressed);
            m.method = METHOD_DEFLATED;
            if (read_ok && m.compressed >= m.uncompressed) {
                // Deflate did not help: store it instead, overwriting what was written.
                rewind(in);
                out.seek(data_start);
                read_ok = store_data(in, out, m, in_buf);
            }
        }
        fclose(in);
        if (!read_ok) {
            status = fail(failure, ZIP_E_OPEN, "could not read file", c.source);
            break;
        }
        if (!m.zip64_local && (m.uncompressed >= ZIP64_MARK_32 || m.compressed >= ZIP64_MARK_32)) {
            status = fail(failure, ZIP_E_TOO_BIG, "file grew past 4 GiB while it was packed", c.source);
            break;
        }
        uint64_t data_end = out.offset;
        out.seek(m.offset);
        out.write(header.data(), local_header(m, header.data()));
        out.seek(data_end);
        if (!options.quiet) {
            int saved = m.uncompressed ? static_cast<int>(100 - (m.compressed * 100 / m.uncompressed)) : 0;
            fprintf(stdout, "  adding: %s (%s %d%%)\n", m.name.c_str(),
                    m.method == METHOD_DEFLATED ? "deflated" : "stored", saved);
        }
        members.push_back(std::move(m));
        if (out.failed) break;
    }

    if (status == ZIP_OK && !out.failed && members.empty()) {
        status = fail(failure, ZIP_E_NOTHING, "Nothing to do!", archive_path);
    }
    if (status == ZIP_OK && !out.failed) {
        uint64_t cd_offset = out.offset;
        for (const MEMBER_RECORD& m : members) {
            out.write(header.data(), central_header(m, header.data()));
        }
        write_end_records(out, members.size(), cd_offset, out.offset - cd_offset);
    }
    uint64_t final_size = out.offset;
    if (fclose(out.file) != 0) out.failed = true;
    if (status == ZIP_OK && out.failed) status = fail(failure, ZIP_E_WRITE, "write error", archive_path);
    if (status != ZIP_OK) {
        discard(temp_path);
        return status;
    }
    std::error_code ec;
    // A member stored after a deflate attempt may leave bytes past the real end.
    std::filesystem::resize_file(temp_path, final_size, ec);
    if (!ec) std::filesystem::rename(temp_path, final_path, ec);
    if (ec) {
        discard(temp_path);
        return fail(failure, ZIP_E_WRITE, "could not write the archive", archive_path);
    }
    return unreadable ? ZIP_E_OPEN : ZIP_OK;
}
