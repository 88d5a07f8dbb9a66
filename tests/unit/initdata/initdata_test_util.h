// Texts as files for the record readers and writers under test: the records read and write
// C streams, so the tests give them real temporary files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/xml.h"

// CTest runs each test in its own process, many at once: the names carry a per-process
// random tag as well as a serial number.
inline std::filesystem::path unique_temp_path(const char* stem) {
    static const unsigned tag = std::random_device{}();
    static int serial = 0;
    return std::filesystem::temp_directory_path() /
           (std::string("initdata_") + stem + "_" + std::to_string(tag) + "_" +
            std::to_string(++serial) + ".tmp");
}

inline std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file holding `text`, open for reading from its start, with a reader over it.
struct TEXT_FILE {
    std::filesystem::path path = unique_temp_path("in");
    FILE* file = nullptr;
    TEXT_IO io{nullptr};
    XML_READER reader{&io};

    explicit TEXT_FILE(const std::string& text) {
        file = fopen(path.string().c_str(), "w+b");
        if (file) {
            fwrite(text.data(), 1, text.size(), file);
            rewind(file);
        }
        io.file = file;
    }
    ~TEXT_FILE() {
        if (file) fclose(file);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    TEXT_FILE(const TEXT_FILE&) = delete;
    TEXT_FILE& operator=(const TEXT_FILE&) = delete;
};

// What `write(FILE*)` puts into a file.
template <typename WRITE>
std::string written_by(WRITE write) {
    std::filesystem::path path = unique_temp_path("out");
    FILE* f = fopen(path.string().c_str(), "w+b");
    if (!f) return "<cannot create a temporary file>";
    write(f);
    fclose(f);
    std::string text = read_whole_file(path);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return text;
}

// The same for a record writer that takes a TEXT_IO.
template <typename WRITE>
std::string written_to_text_io(WRITE write) {
    return written_by([&](FILE* f) {
        TEXT_IO out(f);
        write(out);
    });
}
