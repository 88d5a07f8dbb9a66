// Narrow names are the file system's bytes as they stand.
#include "archives/zipkit/zip_format.h"

namespace zipkit {

std::filesystem::path path_from_native(const std::string& name) { return std::filesystem::path(name); }

std::string native_from_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace zipkit
