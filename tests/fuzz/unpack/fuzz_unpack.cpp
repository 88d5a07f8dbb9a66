// Unpacking an arbitrary archive to disk as the wrapper does (overwrite, quiet, a disk bound):
// nothing may appear outside the target, no link may be created, and status 0 means every
// member is on disk with the size and CRC its directory entry declares.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "archives/zipkit/zip_reader.h"
#include "archives/zipkit/zipkit.h"
#include "tests/common/fuzz_sandbox.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "fuzz_unpack: %s\n", what);
    std::abort();
}

const fs::path& sandbox() { return fuzz_sandbox("fuzz_unpack"); }

uint32_t crc_of(const fs::path& file, uint64_t& size) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    size = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        size += static_cast<uint64_t>(got);
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = sandbox();
    const fs::path archive = root / "input.zip";
    const fs::path target = root / "slot";
    std::error_code ec;
    fs::remove_all(target, ec);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ZIP_UNPACK_OPTIONS options;
    options.target_dir = target.string();
    // Declared sizes can reach terabytes; the bound keeps each run on a small disk budget.
    options.disk_bound = 64u << 20;
    int status = zipkit_unpack(archive.string(), options);

    // Only the archive and the target may be in the sandbox, and nothing in it may be a link.
    for (const fs::directory_entry& e : fs::directory_iterator(root))
        if (e.path() != archive && e.path() != target) broken("something outside the target");
    if (fs::exists(target)) {
        for (fs::recursive_directory_iterator it(target), end; it != end; ++it)
            if (it->is_symlink()) broken("a link was created");
    }
    if (status == UNZIP_OK) {
        SYSTEM_FILE f;
        zipkit::ZIP_DIRECTORY directory;
        std::string error;
        if (f.open_read(archive) != 0 || zipkit::read_directory(f, size, directory, error) != 0) {
            broken("status 0 for an unreadable archive");
        }
        for (const zipkit::ZIP_ENTRY& e : directory.entries) {
            bool unsafe = false;
            const fs::path file = target / zipkit::safe_member_name(e.name, unsafe);
            if (e.is_directory) {
                if (!fs::is_directory(file)) broken("status 0 without a member's directory");
                continue;
            }
            uint64_t on_disk = 0;
            if (!fs::is_regular_file(file)) broken("status 0 without a member's file");
            if (crc_of(file, on_disk) != e.crc || on_disk != e.uncompressed) broken("status 0 with other content");
        }
    }
    return 0;
}
