// The kit's command entries: a main-style argument vector in, an exit status out. Fatal packing
// errors and unreadable archives end the process here, as the conventional programs do; the
// library calls below them never do.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archives/zipkit/zipkit.h"
#include "support/errors.h"
#include "support/log_line.h"

namespace {

[[noreturn]] void zip_fatal(int status, const ZIP_FAILURE& failure) {
    write_zip_error(failure);
    fflush(stdout);
    plain_exit(status);
}

[[noreturn]] void zip_fatal(int status, const std::string& text, const std::string& name) {
    ZIP_FAILURE failure;
    failure.text = text;
    failure.name = name;
    zip_fatal(status, failure);
}

}  // namespace

void write_zip_error(const ZIP_FAILURE& failure) {
    log_line("\nzip error: %s (%s)\n", failure.text.c_str(), failure.name.c_str());
}

int zip_command_main(int argc, char** argv, ZIP_FAILURE* system_failure) {
    ZIP_PACK_OPTIONS options;
    options.level = 6;
    options.junk_paths = false;
    options.quiet = false;
    std::string archive;
    std::vector<std::string> names;
    for (int i = 1; i < argc && argv[i]; i++) {
        const char* a = argv[i];
        if (!*a) continue;
        // Options come before the archive name. The names after it are files to pack, taken
        // as they stand: they are often chosen by the programs whose outputs are packed, and a
        // file called "-x" must not turn into an option.
        if (archive.empty() && a[0] == '-' && a[1]) {
            for (const char* c = a + 1; *c; c++) {
                if (*c == 'j') options.junk_paths = true;
                else if (*c == 'q') options.quiet = true;
                else if (*c >= '0' && *c <= '9') options.level = *c - '0';
                else zip_fatal(ZIP_E_PARAMETERS, "Invalid command arguments", std::string("unknown option -") + *c);
            }
        } else if (archive.empty()) {
            archive = a;
        } else {
            names.push_back(a);
        }
    }
    if (archive.empty()) zip_fatal(ZIP_E_PARAMETERS, "Invalid command arguments", "no archive name");
    ZIP_FAILURE failure;
    int status = zipkit_pack(archive, names, options, failure);
    if (status != ZIP_OK && status != ZIP_E_OPEN) {
        if (system_failure && failure.code != 0) {
            *system_failure = failure;
            return status;
        }
        zip_fatal(status, failure);
    }
    return status;
}

int unzip_command_main(int argc, char** argv, ZIP_FAILURE* failure) {
    ZIP_UNPACK_OPTIONS options;
    options.overwrite = false;
    options.quiet = false;
    bool test = false;
    std::string archive;
    for (int i = 1; i < argc && argv[i]; i++) {
        const char* a = argv[i];
        if (!*a) continue;
        if (a[0] == '-' && a[1]) {
            for (const char* c = a + 1; *c; c++) {
                if (*c == 'o') {
                    options.overwrite = true;
                } else if (*c == 'q') {
                    options.quiet = true;
                } else if (*c == 't') {
                    test = true;
                } else if (*c == 'B') {
                    // Digits only: strtoull would take a sign or blanks, and "-1" as no bound.
                    char* end = nullptr;
                    errno = 0;
                    options.disk_bound = std::strtoull(c + 1, &end, 10);
                    if (!std::isdigit(static_cast<unsigned char>(c[1])) || *end != '\0' ||
                        errno == ERANGE) {
                        log_line("unzip: -B needs a number of bytes\n");
                        return UNZIP_PARAMETERS;
                    }
                    break;
                } else if (*c == 'd') {
                    if (c[1]) {
                        options.target_dir = c + 1;
                    } else if (i + 1 < argc && argv[i + 1] && *argv[i + 1]) {
                        options.target_dir = argv[++i];
                    } else {
                        log_line("unzip: -d needs a directory\n");
                        return UNZIP_PARAMETERS;
                    }
                    break;
                } else {
                    log_line("unzip: unknown option -%c\n", *c);
                    return UNZIP_PARAMETERS;
                }
            }
        } else if (archive.empty()) {
            archive = a;
        } else {
            log_line("unzip: selecting members by name is not supported: %s\n", a);
            return UNZIP_PARAMETERS;
        }
    }
    if (archive.empty()) {
        log_line("unzip: no archive named\n");
        return UNZIP_PARAMETERS;
    }
    int status = test ? zipkit_test(archive, options.quiet) : zipkit_unpack(archive, options, failure);
    if (status == UNZIP_BAD_ARCHIVE) {
        fflush(stdout);
        plain_exit(UNZIP_BAD_ARCHIVE);
    }
    return status;
}
