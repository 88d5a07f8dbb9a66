// Texts as real temporary files for the readers and writers under test, which read and write C
// streams. tmpfile() is not dependable under Wine with many tests at once, so the files are
// named ones of our own.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "support/xml.h"

// A name under the temporary folder no other test process uses: CTest runs each test in its own
// process, many at once, and their serial numbers repeat, so a per-process random tag goes in.
inline std::filesystem::path unique_temp_path(const std::string& stem) {
    static const unsigned tag = std::random_device{}();
    static int serial = 0;
    return std::filesystem::temp_directory_path() /
           ("vorna_" + stem + "_" + std::to_string(tag) + "_" + std::to_string(++serial) + ".tmp");
}

// A file holding `text`, open for reading and writing from its start; removed afterwards.
struct TEMP_FILE {
    std::filesystem::path path = unique_temp_path("file");
    FILE* file = nullptr;

    explicit TEMP_FILE(const std::string& text = "") {
        file = fopen(path.string().c_str(), "w+b");
        if (file) {
            fwrite(text.data(), 1, text.size(), file);
            rewind(file);
        }
    }
    ~TEMP_FILE() {
        if (file) fclose(file);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    TEMP_FILE(const TEMP_FILE&) = delete;
    TEMP_FILE& operator=(const TEMP_FILE&) = delete;

    // The input from where a reader left off.
    std::string rest() {
        std::string out;
        for (int c; (c = fgetc(file)) != EOF;) out += static_cast<char>(c);
        return out;
    }
    // Everything written so far.
    std::string contents() {
        fflush(file);
        rewind(file);
        return rest();
    }
};

// An XML reader over `text`.
struct TEMP_XML : TEMP_FILE {
    TEXT_IO io{file};
    XML_READER reader{&io};

    explicit TEMP_XML(const std::string& text) : TEMP_FILE(text) {}
};

// What `write(FILE*)` puts into a file.
template <typename WRITE>
std::string written_by(WRITE write) {
    TEMP_FILE out;
    if (!out.file) return "<cannot create a temporary file>";
    write(out.file);
    return out.contents();
}

// The same for a record writer that takes a TEXT_IO.
template <typename WRITE>
std::string written_to_text_io(WRITE write) {
    return written_by([&](FILE* f) {
        TEXT_IO out(f);
        write(out);
    });
}
