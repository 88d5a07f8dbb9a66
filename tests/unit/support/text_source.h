// An XML_READER over a given text, held in a temporary file that is removed afterwards.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "support/xml.h"

struct TEXT_SOURCE {
    std::filesystem::path path;
    FILE* file = nullptr;
    TEXT_IO io{nullptr};
    XML_READER reader{&io};

    explicit TEXT_SOURCE(const std::string& text) {
        // CTest runs each test in a process of its own, many at once, and their object
        // addresses and serial numbers repeat: a per-process random tag keeps names apart.
        static const unsigned tag = std::random_device{}();
        static int serial = 0;
        path = std::filesystem::temp_directory_path() /
               ("support_test_" + std::to_string(tag) + "_" + std::to_string(++serial) + ".xml");
        file = fopen(path.string().c_str(), "w+b");
        if (file) {
            fwrite(text.data(), 1, text.size(), file);
            rewind(file);
        }
        io.file = file;
    }
    ~TEXT_SOURCE() {
        if (file) fclose(file);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    TEXT_SOURCE(const TEXT_SOURCE&) = delete;
    TEXT_SOURCE& operator=(const TEXT_SOURCE&) = delete;

    // The rest of the input, for checking where a reader left off.
    std::string rest() {
        std::string out;
        for (int c; (c = fgetc(file)) != EOF;) out += char(c);
        return out;
    }
};
