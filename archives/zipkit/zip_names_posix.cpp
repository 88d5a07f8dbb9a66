// Narrow names are the file system's bytes as they stand, and a failed file call is told by
// errno.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archives/zipkit/zip_format.h"

namespace zipkit {

std::filesystem::path path_from_native(const std::string& name) { return std::filesystem::path(name); }

std::string native_from_path(const std::filesystem::path& path) { return path.string(); }

void clear_file_error() { errno = 0; }

int last_file_error() { return errno; }

std::string file_error_text(int code) { return std::strerror(code); }

bool move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace zipkit
