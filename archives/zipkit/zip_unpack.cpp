// Unpacking and testing archives, member by member. A damaged member is reported and skipped;
// the remaining members are still unpacked, and the worst status is the result.
#include <algorithm>
#include <map>
#include <system_error>

#include "archives/zipkit/zip_format.h"
#include "archives/zipkit/zip_member_rules.h"
#include "archives/zipkit/zip_reader.h"
#include "archives/zipkit/zipkit.h"
#include "support/log_line.h"

using namespace zipkit;

namespace {

struct OPEN_ARCHIVE {
    SYSTEM_FILE file;
    ZIP_DIRECTORY directory;
    INFLATE_SCRATCH scratch;
};

// UNZIP_OK with the directory read, or the status to give up with (the message written).
int open_archive(const std::string& archive_path, OPEN_ARCHIVE& archive) {
    std::filesystem::path path = path_from_native(archive_path);
    FILE_FACTS facts;
    if (!file_facts(path, facts) || facts.is_directory) {
        log_line("unzip: cannot find %s\n", archive_path.c_str());
        return UNZIP_NOT_FOUND;
    }
    if (archive.file.open_read(path) != 0) {
        log_line("unzip: cannot open %s\n", archive_path.c_str());
        return UNZIP_BAD_ARCHIVE;
    }
    std::string error;
    if (read_directory(archive.file, facts.size, archive.directory, error) != 0) {
        log_line("unzip: %s: %s\n", archive_path.c_str(), error.c_str());
        return UNZIP_BAD_ARCHIVE;
    }
    return UNZIP_OK;
}

void worsen(int& worst, int status) { worst = std::max(worst, status); }

// A member file the system refused to create or write. With failure given it stops the unpack
// and is the caller's to report; otherwise it is reported here and the next member follows.
int member_refused(const ZIP_ENTRY& e, const std::filesystem::path& dest, int status,
                   const std::string& what, int code, ZIP_FAILURE* failure) {
    if (failure) {
        failure->text = what;
        failure->name = native_from_path(dest);
        failure->code = code;
    } else {
        log_line("unzip error: %s: %s\n", e.name.c_str(), what.c_str());
    }
    return status;
}

int unpack_member(OPEN_ARCHIVE& archive, const ZIP_ENTRY& e, const std::filesystem::path& dest,
                  const ZIP_UNPACK_OPTIONS& options, ZIP_FAILURE* failure) {
    std::error_code ec;
    if (e.is_directory) {
        std::filesystem::create_directories(dest, ec);
        if (ec) {
            log_line("unzip error: cannot create directory %s\n", e.name.c_str());
            return UNZIP_ERROR;
        }
        return UNZIP_OK;
    }
    if (dest.has_parent_path()) std::filesystem::create_directories(dest.parent_path(), ec);
    FILE_FACTS existing;
    if (file_facts(dest, existing)) {
        if (existing.is_directory) {
            log_line("unzip error: %s: a directory of that name is in the way\n", e.name.c_str());
            return UNZIP_ERROR;
        }
        if (!options.overwrite) return UNZIP_OK;
    }
    SYSTEM_FILE out;
    if (int code = out.create(dest)) {
        return member_refused(e, dest, UNZIP_ERROR, "cannot create: " + file_error_text(code), code,
                              failure);
    }
    MEMBER_SINK sink;
    sink.scratch = &archive.scratch;
    sink.file = &out;
    std::string error;
    int status = extract_data(archive.file, e, sink, error);
    if (status == UNZIP_OK) {
        // On the open file: a second open for the time alone would cost as much as a small member.
        int64_t t = e.mtime >= 0 ? e.mtime : unix_time_of_dos(e.dos_time);
        if (t >= 0) out.set_mtime(t);
    }
    out.close();
    if (status != UNZIP_OK) {
        // A partly written file would pass for a good one.
        remove_system_file(dest);
        if (sink.error) return member_refused(e, dest, status, error, sink.error, failure);
        log_line("unzip error: %s: %s\n", e.name.c_str(), error.c_str());
        return status;
    }
    if (!options.quiet) printf("  inflating: %s\n", e.name.c_str());
    return UNZIP_OK;
}

uint64_t add_capped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The bytes of the regular files below dir (an unreadable entry counts nothing).
uint64_t bytes_below(const std::filesystem::path& dir) {
    uint64_t total = 0;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (!it->is_regular_file(size_ec)) continue;
        uintmax_t size = it->file_size(size_ec);
        if (!size_ec) total = add_capped(total, size);
    }
    return total;
}

// The reader stops every member at its declared size, so the declared sizes bound what an
// unpack writes; checking them first means a refused archive writes nothing at all.
int check_disk_bound(const std::string& archive_path, const ZIP_DIRECTORY& directory,
                     const std::filesystem::path& target, uint64_t bound) {
    if (bound == 0) return UNZIP_OK;
    uint64_t declared = 0;
    for (const ZIP_ENTRY& e : directory.entries)
        if (!e.is_directory) declared = add_capped(declared, e.uncompressed);
    uint64_t used = bytes_below(target.empty() ? std::filesystem::path(".") : target);
    uint64_t room = used < bound ? bound - used : 0;
    if (declared <= room) return UNZIP_OK;
    log_line(
        "unzip: %s: its members declare %llu bytes, more than the %llu bytes left of the disk "
        "bound of %llu bytes (%llu bytes already used)\n",
        archive_path.c_str(), static_cast<unsigned long long>(declared),
        static_cast<unsigned long long>(room), static_cast<unsigned long long>(bound),
        static_cast<unsigned long long>(used));
    return UNZIP_DISK_FULL;
}

// The name the member is unpacked under, or empty when it is skipped (the warning written and
// worst raised). seen holds the names taken so far, as Windows compares them, and whether each
// is a directory.
std::string member_path(const ZIP_ENTRY& e, std::map<std::string, bool>& seen, int& worst) {
    auto skip = [&](const std::string& why) {
        log_line("unzip warning: skipped %s: %s\n", e.name.c_str(), why.c_str());
        worsen(worst, UNZIP_WARNING);
        return std::string();
    };
    if (e.name.find('\0') != std::string::npos) {
        log_line("unzip warning: skipped a member whose name holds a zero byte\n");
        worsen(worst, UNZIP_WARNING);
        return std::string();
    }
    if (e.name.empty()) {
        log_line("unzip warning: skipped a member with an empty name\n");
        worsen(worst, UNZIP_WARNING);
        return std::string();
    }
    bool unsafe = false;
    std::string relative = safe_member_name(e.name, unsafe);
    if (relative.empty()) return skip("nothing is left of the name without its absolute, \".\" and \"..\" parts");
    if (unsafe) {
        log_line("unzip warning: removed absolute and \"..\" parts of the name %s\n", e.name.c_str());
        worsen(worst, UNZIP_WARNING);
    }
    std::string problem = windows_name_problem(relative);
    if (!problem.empty()) return skip(problem);
    // Writing a second member over the first would pick one of them arbitrarily; a directory
    // named twice writes nothing twice.
    auto taken = seen.emplace(windows_name_key(relative), e.is_directory);
    if (!taken.second && !(taken.first->second && e.is_directory))
        return skip("an earlier member has the same name on Windows, where case does not count");
    return relative;
}

}  // namespace

int zipkit_unpack(const std::string& archive_path, const ZIP_UNPACK_OPTIONS& options,
                  ZIP_FAILURE* failure) {
    OPEN_ARCHIVE archive;
    int status = open_archive(archive_path, archive);
    if (status != UNZIP_OK) return status;

    std::filesystem::path target;
    if (!options.target_dir.empty()) target = path_from_native(options.target_dir);
    status = check_disk_bound(archive_path, archive.directory, target, options.disk_bound);
    if (status != UNZIP_OK) return status;
    if (!target.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(target, ec);
        if (ec) {
            log_line("unzip error: cannot create directory %s\n", options.target_dir.c_str());
            return UNZIP_ERROR;
        }
    }
    int worst = UNZIP_OK;
    std::map<std::string, bool> seen;
    for (const ZIP_ENTRY& e : archive.directory.entries) {
        std::string relative = member_path(e, seen, worst);
        if (relative.empty()) continue;
        std::filesystem::path inside = path_from_utf8(relative);
        if (!inside.is_relative() || inside.has_root_name()) {
            log_line("unzip warning: skipped %s: its name cannot be made relative\n", e.name.c_str());
            worsen(worst, UNZIP_WARNING);
            continue;
        }
        worsen(worst, unpack_member(archive, e, target / inside, options, failure));
        if (failure && failure->code != 0) break;
    }
    return worst;
}

int zipkit_test(const std::string& archive_path, bool quiet) {
    OPEN_ARCHIVE archive;
    int status = open_archive(archive_path, archive);
    if (status != UNZIP_OK) return status;
    int worst = UNZIP_OK;
    // The names as an unpack would take them: a test passes only what an unpack would write.
    std::map<std::string, bool> seen;
    for (const ZIP_ENTRY& e : archive.directory.entries) {
        if (member_path(e, seen, worst).empty() || e.is_directory) continue;
        MEMBER_SINK sink;
        sink.scratch = &archive.scratch;
        std::string error;
        int rc = extract_data(archive.file, e, sink, error);
        if (rc != UNZIP_OK) log_line("unzip error: %s: %s\n", e.name.c_str(), error.c_str());
        else if (!quiet) printf("    testing: %s OK\n", e.name.c_str());
        worsen(worst, rc);
    }
    if (!quiet && worst == UNZIP_OK) printf("No errors detected in %s.\n", archive_path.c_str());
    return worst;
}
