// Unpacking and testing archives, member by member. A damaged member is reported and skipped;
// the remaining members are still unpacked, and the worst status is the result.
#include <algorithm>
#include <system_error>

#include "archives/zipkit/zip_format.h"
#include "archives/zipkit/zip_reader.h"
#include "archives/zipkit/zipkit.h"

using namespace zipkit;

namespace {

struct OPEN_ARCHIVE {
    FILE* file = nullptr;
    ZIP_DIRECTORY directory;
    ~OPEN_ARCHIVE() {
        if (file) fclose(file);
    }
};

// UNZIP_OK with the directory read, or the status to give up with (the message written).
int open_archive(const std::string& archive_path, OPEN_ARCHIVE& archive) {
    std::filesystem::path path = path_from_native(archive_path);
    FILE_FACTS facts;
    if (!file_facts(path, facts) || facts.is_directory) {
        fprintf(stderr, "unzip: cannot find %s\n", archive_path.c_str());
        return UNZIP_NOT_FOUND;
    }
    archive.file = open_file(path, "rb");
    if (!archive.file) {
        fprintf(stderr, "unzip: cannot open %s\n", archive_path.c_str());
        return UNZIP_BAD_ARCHIVE;
    }
    std::string error;
    if (read_directory(archive.file, facts.size, archive.directory, error) != 0) {
        fprintf(stderr, "unzip: %s: %s\n", archive_path.c_str(), error.c_str());
        return UNZIP_BAD_ARCHIVE;
    }
    return UNZIP_OK;
}

void worsen(int& worst, int status) { worst = std::max(worst, status); }

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

int unpack_member(FILE* archive, const ZIP_ENTRY& e, const std::filesystem::path& dest,
                  const ZIP_UNPACK_OPTIONS& options) {
    std::error_code ec;
    if (e.is_directory) {
        std::filesystem::create_directories(dest, ec);
        if (ec) {
            fprintf(stderr, "unzip error: cannot create directory %s\n", e.name.c_str());
            return UNZIP_ERROR;
        }
        return UNZIP_OK;
    }
    if (dest.has_parent_path()) std::filesystem::create_directories(dest.parent_path(), ec);
    FILE_FACTS existing;
    if (file_facts(dest, existing)) {
        if (existing.is_directory) {
            fprintf(stderr, "unzip error: %s: a directory of that name is in the way\n", e.name.c_str());
            return UNZIP_ERROR;
        }
        if (!options.overwrite) return UNZIP_OK;
    }
    FILE* out = open_file(dest, "wb");
    if (!out) {
        fprintf(stderr, "unzip error: cannot create %s\n", e.name.c_str());
        return UNZIP_ERROR;
    }
    MEMBER_SINK sink;
    sink.file = out;
    std::string error;
    int status = extract_data(archive, e, sink, error);
    if (fclose(out) != 0 && status == UNZIP_OK) {
        error = "write error (disk full?)";
        status = UNZIP_DISK_FULL;
    }
    if (status != UNZIP_OK) {
        fprintf(stderr, "unzip error: %s: %s\n", e.name.c_str(), error.c_str());
        // A partly written file would pass for a good one.
        remove_quietly(dest);
        return status;
    }
    int64_t t = e.mtime >= 0 ? e.mtime : unix_time_of_dos(e.dos_time);
    if (t >= 0) set_file_mtime(dest, t);
    if (!options.quiet) printf("  inflating: %s\n", e.name.c_str());
    return UNZIP_OK;
}

}  // namespace

int zipkit_unpack(const std::string& archive_path, const ZIP_UNPACK_OPTIONS& options) {
    OPEN_ARCHIVE archive;
    int status = open_archive(archive_path, archive);
    if (status != UNZIP_OK) return status;

    std::filesystem::path target;
    if (!options.target_dir.empty()) {
        target = path_from_native(options.target_dir);
        std::error_code ec;
        std::filesystem::create_directories(target, ec);
        if (ec) {
            fprintf(stderr, "unzip error: cannot create directory %s\n", options.target_dir.c_str());
            return UNZIP_ERROR;
        }
    }
    int worst = UNZIP_OK;
    for (const ZIP_ENTRY& e : archive.directory.entries) {
        if (e.name.find('\0') != std::string::npos) {
            fprintf(stderr, "unzip warning: skipped a member whose name holds a zero byte\n");
            worsen(worst, UNZIP_WARNING);
            continue;
        }
        bool unsafe = false;
        std::string relative = safe_member_name(e.name, unsafe);
        if (unsafe) {
            fprintf(stderr, "unzip warning: removed absolute and \"..\" parts of the name %s\n", e.name.c_str());
            worsen(worst, UNZIP_WARNING);
        }
        if (relative.empty()) continue;
        std::filesystem::path inside = path_from_utf8(relative);
        if (!inside.is_relative() || inside.has_root_name()) {
            fprintf(stderr, "unzip warning: skipped %s: its name cannot be made relative\n", e.name.c_str());
            worsen(worst, UNZIP_WARNING);
            continue;
        }
        worsen(worst, unpack_member(archive.file, e, target / inside, options));
    }
    return worst;
}

int zipkit_test(const std::string& archive_path, bool quiet) {
    OPEN_ARCHIVE archive;
    int status = open_archive(archive_path, archive);
    if (status != UNZIP_OK) return status;
    int worst = UNZIP_OK;
    for (const ZIP_ENTRY& e : archive.directory.entries) {
        if (e.is_directory) continue;
        MEMBER_SINK sink;
        std::string error;
        int rc = extract_data(archive.file, e, sink, error);
        if (rc != UNZIP_OK) fprintf(stderr, "unzip error: %s: %s\n", e.name.c_str(), error.c_str());
        else if (!quiet) printf("    testing: %s OK\n", e.name.c_str());
        worsen(worst, rc);
    }
    if (!quiet && worst == UNZIP_OK) printf("No errors detected in %s.\n", archive_path.c_str());
    return worst;
}
