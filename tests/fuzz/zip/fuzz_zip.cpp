// The ZIP reader on arbitrary bytes: reading the directory, checking every member's data, and
// making every member name safe must neither crash nor let a name out of its target.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archives/zipkit/zip_reader.h"
#include "tests/common/fuzz_sandbox.h"

namespace {

// A safe name is relative and has no "." or ".." parts and no backslash.
bool is_safe(const std::string& name) {
    if (name.empty()) return true;
    if (name[0] == '/' || name.find('\\') != std::string::npos) return false;
    if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) return false;
    size_t at = 0;
    while (at <= name.size()) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = slash + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader reads through the kit's file layer, so the bytes go to a file first.
    const std::filesystem::path archive = fuzz_sandbox("fuzz_zip") / "input.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SYSTEM_FILE f;
    if (f.open_read(archive) != 0) return 0;
    zipkit::ZIP_DIRECTORY directory;
    std::string error;
    if (zipkit::read_directory(f, size, directory, error) == 0) {
        for (const zipkit::ZIP_ENTRY& e : directory.entries) {
            bool unsafe = false;
            if (!is_safe(zipkit::safe_member_name(e.name, unsafe))) abort();
            zipkit::MEMBER_SINK sink;
            zipkit::extract_data(f, e, sink, error);
        }
    }
    // Names alone, with no archive around them.
    bool unsafe = false;
    if (!is_safe(zipkit::safe_member_name(std::string(reinterpret_cast<const char*>(data), size), unsafe))) abort();
    return 0;
}
