// Packing arbitrary files and reading the archive back: the members must be the files' bare
// names, in order, with their bytes and CRCs. Input: up to eight files, each a name line and
// then its content up to a line holding only "--".
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "archives/zipkit/zip_reader.h"
#include "archives/zipkit/zipkit.h"
#include "tests/common/fuzz_sandbox.h"

namespace fs = std::filesystem;

namespace {

// Aborting is what makes the fuzzer keep the input as a crash; the text on stderr tells which
// check failed.
[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "fuzz_pack: %s\n", what);
    std::abort();
}

const fs::path& sandbox() { return fuzz_sandbox("fuzz_pack"); }

struct FILE_CASE {
    std::string name;
    std::string content;
};

// A name the packer takes as a plain file here: one component, no dot names, no separator.
bool usable(const std::string& name) {
    // The 200-byte cap stays under the 255 bytes that common file systems allow for one component.
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0' || c == '\n') return false;
    // Searching backwards from position 0 tests only the start, so "out.zip.1" is refused and
    // "about.zip" is accepted.
    return name != "out.zip" && name.rfind("out.zip", 0) != 0;
}

// For example, "a\nhi\n--\nb\nyo" gives file a with "hi" and file b with "yo"; the last file needs
// no closing "--".
std::vector<FILE_CASE> files_from(const uint8_t* data, size_t size) {
    std::vector<FILE_CASE> files;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::set<std::string> names;
    size_t at = 0;
    while (at < text.size() && files.size() < 8) {
        size_t line_end = text.find('\n', at);
        if (line_end == std::string::npos) line_end = text.size();
        FILE_CASE f;
        f.name = text.substr(at, line_end - at);
        at = line_end + 1;
        // The separator includes the line feed before "--", so an empty file needs a blank line
        // first: "a\n--\nb" is one file holding "--\nb".
        size_t stop = text.find("\n--\n", at > text.size() ? text.size() : at);
        size_t content_end = stop == std::string::npos ? text.size() : stop;
        // A name line without a line feed leaves at one past the end, where substr would throw;
        // such a file stays empty.
        if (at < text.size()) f.content = text.substr(at, content_end - at);
        at = stop == std::string::npos ? text.size() : stop + 4;
        // The first file of a name wins, since a second would overwrite it on disk. Dropped files
        // do not count towards the eight.
        if (usable(f.name) && names.insert(f.name).second) files.push_back(f);
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<FILE_CASE> files = files_from(data, size);
    if (files.empty()) return 0;
    const fs::path work = sandbox() / "work";
    std::error_code ec;
    // Files left by the previous input must not reach this one.
    fs::remove_all(work, ec);
    fs::create_directories(work / "in");
    std::vector<std::string> names;
    for (const FILE_CASE& f : files) {
        const fs::path path = work / "in" / f.name;
        // The stream closes at the end of each pass, so the content is on disk before packing
        // starts.
        std::ofstream out(path, std::ios::binary);
        out.write(f.content.data(), static_cast<std::streamsize>(f.content.size()));
        names.push_back(path.string());
    }
    ZIP_PACK_OPTIONS options;
    options.threads = 1;
    // The input's size picks a level from 0 to 9: 23 bytes give level 3.
    options.level = static_cast<int>(size % 10);
    ZIP_FAILURE failure;
    const std::string archive = (work / "out.zip").string();
    if (zipkit_pack(archive, names, options, failure) != ZIP_OK) broken("packing plain files failed");

    SYSTEM_FILE f;
    if (f.open_read(archive) != 0) broken("no archive");
    zipkit::ZIP_DIRECTORY directory;
    std::string error;
    if (zipkit::read_directory(f, fs::file_size(archive), directory, error) != 0) broken("archive unreadable");
    // The loop below indexes the entries by file number, so the counts must agree first.
    if (directory.entries.size() != files.size()) broken("member count");
    for (size_t i = 0; i < files.size(); ++i) {
        const zipkit::ZIP_ENTRY& e = directory.entries[i];
        const FILE_CASE& want = files[i];
        // Stored as the file system gave it (UTF-8 flagged when it is UTF-8).
        if (e.raw_name != want.name) broken("member name");
        // Computed from the input's own bytes, so it does not depend on what the packer read.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(want.content.data()), static_cast<uInt>(want.content.size()));
        if (e.crc != static_cast<uint32_t>(crc) || e.uncompressed != want.content.size()) broken("member CRC or size");
        const fs::path back_path = work / "member.back";
        {
            // The inner block ends this object's life before the member is read back.
            SYSTEM_FILE sink_file;
            if (sink_file.create(back_path) != 0) broken("no file for the member");
            zipkit::MEMBER_SINK sink;
            sink.file = &sink_file;
            if (zipkit::extract_data(f, e, sink, error) != 0) broken("member does not read back");
        }
        std::ifstream in(back_path, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (back != want.content) broken("member bytes");
    }
    return 0;
}
