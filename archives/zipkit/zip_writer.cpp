// Packing: local header, member data and, once every member is in, the central directory and
// the end records. Sizes and the CRC are patched into each local header after its data, so no
// data descriptor is needed and each member's data streams straight from its file.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "archives/zipkit/zip_deflate.h"
#include "archives/zipkit/zip_format.h"
#include "archives/zipkit/zipkit.h"
#include "support/log_line.h"

namespace zipkit {
namespace {

struct CANDIDATE {
    std::string source;  // as the caller named it, for messages
    std::filesystem::path path;
    std::string stored_name;  // UTF-8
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
    SYSTEM_FILE file;
    uint64_t offset = 0;  // where the next byte goes
    bool failed = false;
    int error = 0;  // the system's code for the first failed call

    // Headers are small: they are gathered with the data into large writes.
    bool open(const std::filesystem::path& path) { return (error = file.create(path, IO_BLOCK)) == 0; }

    void write(const void* data, size_t n) {
        if (n == 0 || failed) return;
        if ((error = file.write(data, n)) != 0) failed = true;
        offset += n;
    }
    void seek(uint64_t to) {
        if (!failed && (error = file.seek(to)) != 0) failed = true;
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
bool store_data(SYSTEM_FILE& in, OUTPUT& out, MEMBER_RECORD& m, std::vector<unsigned char>& buffer) {
    m.crc = 0;
    m.uncompressed = 0;
    size_t n = 0;
    int error;
    while ((error = in.read(buffer.data(), buffer.size(), n)) == 0 && n > 0) {
        m.crc = libdeflate_crc32(m.crc, buffer.data(), n);
        m.uncompressed += n;
        out.write(buffer.data(), n);
    }
    m.compressed = m.uncompressed;
    m.method = METHOD_STORED;
    return error == 0;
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

void discard(const std::filesystem::path& path) { remove_system_file(path); }

// A failure the system caused: its text says what the system said, so a full disk reads as one.
int system_fail(ZIP_FAILURE& failure, int status, const char* text, const std::string& name, int code) {
    failure.text = std::string(text) + ": " + file_error_text(code);
    failure.name = name;
    failure.code = code;
    return status;
}

// The archive is built under a temporary name, so an old archive is replaced only by a complete
// new one and a failure leaves nothing half-written.
struct ARCHIVE_PATHS {
    std::string named;  // as the caller named it, for messages
    std::filesystem::path final_path;
    std::filesystem::path temp_path;
};

ARCHIVE_PATHS archive_paths(const std::string& archive_path) {
    ARCHIVE_PATHS paths{archive_path, path_from_native(archive_path), {}};
    paths.temp_path = paths.final_path;
    paths.temp_path += ".ztmp";
    return paths;
}

// The files to pack, in the order named, with the names they are stored under.
int list_candidates(const std::vector<std::string>& names, const ARCHIVE_PATHS& paths,
                    const ZIP_PACK_OPTIONS& options, std::vector<CANDIDATE>& candidates, ZIP_FAILURE& failure) {
    std::set<std::string> seen;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        CANDIDATE c;
        c.source = name;
        c.path = path_from_native(name);
        if (!file_facts(c.path, c.facts)) {
            log_line("zip warning: name not matched: %s\n", name.c_str());
            continue;
        }
        // Without recursion a directory contributes nothing of its own.
        if (c.facts.is_directory) continue;
        // A name list that covers every file in a folder (a restart after an interrupted pack)
        // can name the archive or its temporary file: the one is replaced and the other
        // truncated by this pack, so a member made of either would be garbage.
        if (same_file(c.path, paths.final_path) || same_file(c.path, paths.temp_path)) continue;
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
    return candidates.empty() ? fail(failure, ZIP_E_NOTHING, "Nothing to do!", paths.named) : ZIP_OK;
}

// A member between the opening of its file and the writing of its record.
struct PENDING_MEMBER {
    const CANDIDATE* candidate = nullptr;
    std::unique_ptr<SYSTEM_FILE> in;
    MEMBER_RECORD m;
    bool deflate = false;
    bool read_all = false;  // every chunk is submitted, or reading failed
    bool read_failed = false;
    bool started = false;  // its local header is written
    uint64_t data_start = 0;
    std::deque<std::unique_ptr<DEFLATE_CHUNK_JOB>> chunks;  // submitted, not yet written
};

// Writes the members in order while the files after the one being written are read and their
// chunks deflated on the pool's threads, so that many small files keep every thread as busy as one
// large file does.
class MEMBER_PIPELINE {
public:
    MEMBER_PIPELINE(const ZIP_PACK_OPTIONS& options, OUTPUT& out, ZIP_FAILURE& failure)
        : options_(options), out_(out), failure_(failure), pool_(options.level, thread_count(options)) {}
    ~MEMBER_PIPELINE() {
        // Whatever is still queued or running must finish before its buffers go away.
        for (PENDING_MEMBER& p : pending_) {
            for (auto& job : p.chunks) pool_.wait(*job);
        }
    }
    MEMBER_PIPELINE(const MEMBER_PIPELINE&) = delete;
    MEMBER_PIPELINE& operator=(const MEMBER_PIPELINE&) = delete;

    int run(const std::vector<CANDIDATE>& candidates) {
        size_t next = 0;
        int status = ZIP_OK;
        while (status == ZIP_OK && !out_.failed && (next < candidates.size() || !pending_.empty())) {
            bool may_read = in_flight_ < pool_.depth() && pending_.size() <= pool_.depth();
            if (may_read && !pending_.empty() && !pending_.back().read_all) {
                read_chunk(pending_.back());
            } else if (may_read && next < candidates.size()) {
                open_member(candidates[next++]);
            } else {
                status = write_front();
            }
        }
        return status;
    }

    std::vector<MEMBER_RECORD> records;
    bool unreadable = false;  // a file could not be opened and was left out

private:
    static int thread_count(const ZIP_PACK_OPTIONS& options) {
        int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
        return std::min(std::max(threads, 1), 8);
    }

    void open_member(const CANDIDATE& c) {
        auto in = std::make_unique<SYSTEM_FILE>();
        if (in->open_read(c.path) != 0) {
            log_line("zip warning: could not open for reading: %s\n", c.source.c_str());
            unreadable = true;
            return;
        }
        PENDING_MEMBER p;
        p.candidate = &c;
        p.in = std::move(in);
        p.m.name = c.stored_name;
        p.m.flags = plain_ascii(p.m.name) ? 0 : FLAG_UTF8;
        p.m.dos_time = dos_date_time(c.facts.mtime);
        p.m.mtime = c.facts.mtime;
        p.m.mode = c.facts.mode;
        // A file that is 4 GiB or larger needs its sizes in a Zip64 field, and the field has to be
        // there before the data is written.
        p.m.zip64_local = c.facts.size >= ZIP64_MARK_32;
        p.deflate = options_.level != 0 && c.facts.size != 0;
        p.read_all = !p.deflate;
        pending_.push_back(std::move(p));
    }

    void read_chunk(PENDING_MEMBER& p) {
        std::unique_ptr<DEFLATE_CHUNK_JOB> job = pool_.take_job();
        size_t n = 0;
        if (p.in->read(job->input.get(), DEFLATE_CHUNK, n) != 0) {
            p.read_failed = p.read_all = true;
            pool_.give_back(std::move(job));
            return;
        }
        job->input_size = n;
        job->last = p.read_all = n < DEFLATE_CHUNK;
        p.m.crc = libdeflate_crc32(p.m.crc, job->input.get(), n);
        p.m.uncompressed += n;
        pool_.submit(*job);
        p.chunks.push_back(std::move(job));
        in_flight_++;
    }

    // One step for the oldest member: its header, its next chunk, or its end.
    int write_front() {
        PENDING_MEMBER& p = pending_.front();
        if (!p.started) {
            p.m.offset = out_.offset;
            out_.write(header_.data(), local_header(p.m, header_.data()));
            p.data_start = out_.offset;
            p.started = true;
        }
        if (!p.chunks.empty()) {
            std::unique_ptr<DEFLATE_CHUNK_JOB> job = std::move(p.chunks.front());
            p.chunks.pop_front();
            in_flight_--;
            bool ok = pool_.wait(*job);
            if (ok) {
                out_.write(job->output.data(), job->output_size);
                p.m.compressed += job->output_size;
            }
            pool_.give_back(std::move(job));
            return ok ? ZIP_OK : fail(failure_, ZIP_E_OPEN, "could not read file", p.candidate->source);
        }
        int status = finish_member(p);
        pending_.pop_front();
        return status;
    }

    int finish_member(PENDING_MEMBER& p) {
        MEMBER_RECORD& m = p.m;
        bool read_ok = !p.read_failed;
        if (!p.deflate) {
            read_ok = store_data(*p.in, out_, m, store_buffer_);
        } else {
            m.method = METHOD_DEFLATED;
            if (read_ok && m.compressed >= m.uncompressed) {
                // Deflate did not help: store it instead, overwriting what was written.
                out_.seek(p.data_start);
                read_ok = p.in->seek(0) == 0 && store_data(*p.in, out_, m, store_buffer_);
            }
        }
        if (!read_ok) return fail(failure_, ZIP_E_OPEN, "could not read file", p.candidate->source);
        if (!m.zip64_local && (m.uncompressed >= ZIP64_MARK_32 || m.compressed >= ZIP64_MARK_32)) {
            return fail(failure_, ZIP_E_TOO_BIG, "file grew past 4 GiB while it was packed", p.candidate->source);
        }
        uint64_t data_end = out_.offset;
        out_.seek(m.offset);
        out_.write(header_.data(), local_header(m, header_.data()));
        out_.seek(data_end);
        if (!options_.quiet) {
            int saved = m.uncompressed ? static_cast<int>(100 - (m.compressed * 100 / m.uncompressed)) : 0;
            fprintf(stdout, "  adding: %s (%s %d%%)\n", m.name.c_str(),
                    m.method == METHOD_DEFLATED ? "deflated" : "stored", saved);
        }
        records.push_back(std::move(m));
        return ZIP_OK;
    }

    const ZIP_PACK_OPTIONS& options_;
    OUTPUT& out_;
    ZIP_FAILURE& failure_;
    DEFLATE_POOL pool_;
    std::deque<PENDING_MEMBER> pending_;
    size_t in_flight_ = 0;  // chunks submitted and not yet written
    std::vector<unsigned char> header_ = std::vector<unsigned char>(LOCAL_HEADER_SIZE + 0xFFFF + 64);
    std::vector<unsigned char> store_buffer_ = std::vector<unsigned char>(IO_BLOCK);
};

void write_directory(OUTPUT& out, const std::vector<MEMBER_RECORD>& records) {
    std::vector<unsigned char> header(CENTRAL_HEADER_SIZE + 0xFFFF + 64);
    uint64_t cd_offset = out.offset;
    for (const MEMBER_RECORD& m : records) out.write(header.data(), central_header(m, header.data()));
    write_end_records(out, records.size(), cd_offset, out.offset - cd_offset);
}

// Closes the temporary file and puts it in the archive's place, or removes it after a failure.
int close_archive(OUTPUT& out, const ARCHIVE_PATHS& paths, int status, ZIP_FAILURE& failure) {
    if (status == ZIP_OK && !out.failed) {
        // A member stored after a deflate attempt may leave bytes past the real end. On the disk
        // before the move: a power loss must not leave an empty archive under the final name.
        if ((out.error = out.file.set_size(out.offset)) != 0 || (out.error = out.file.commit()) != 0) {
            out.failed = true;
        }
    }
    const int close_error = out.file.close();
    if (close_error != 0 && !out.failed) {
        out.failed = true;
        out.error = close_error;
    }
    if (status == ZIP_OK && out.failed) {
        status = system_fail(failure, ZIP_E_WRITE, "write error", paths.named, out.error);
    }
    if (status != ZIP_OK) {
        discard(paths.temp_path);
        return status;
    }
    if (int error = rename_system_file(paths.temp_path, paths.final_path)) {
        discard(paths.temp_path);
        return system_fail(failure, ZIP_E_WRITE, "could not write the archive", paths.named, error);
    }
    return ZIP_OK;
}

}  // namespace
}  // namespace zipkit

using namespace zipkit;

int zipkit_pack(const std::string& archive_path, const std::vector<std::string>& names,
                const ZIP_PACK_OPTIONS& options, ZIP_FAILURE& failure) {
    failure = ZIP_FAILURE();
    const ARCHIVE_PATHS paths = archive_paths(archive_path);
    std::vector<CANDIDATE> candidates;
    int status = list_candidates(names, paths, options, candidates, failure);
    if (status != ZIP_OK) return status;

    OUTPUT out;
    if (!out.open(paths.temp_path)) {
        return system_fail(failure, ZIP_E_CREATE, "could not create output file", archive_path, out.error);
    }
    bool unreadable;
    {
        MEMBER_PIPELINE members(options, out, failure);
        status = members.run(candidates);
        unreadable = members.unreadable;
        if (status == ZIP_OK && !out.failed && members.records.empty()) {
            status = fail(failure, ZIP_E_NOTHING, "Nothing to do!", archive_path);
        }
        if (status == ZIP_OK && !out.failed) write_directory(out, members.records);
    }
    status = close_archive(out, paths, status, failure);
    if (status != ZIP_OK) return status;
    return unreadable ? ZIP_E_OPEN : ZIP_OK;
}
