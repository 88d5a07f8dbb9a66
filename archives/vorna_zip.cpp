#include "archives/vorna_zip.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

bool file_exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// The kit's command line: fixed-size, zero-filled texts, as a main function would receive them.
// Longer texts are cut, and always terminated, so no name can overrun an argument.
struct ARGUMENT_VECTOR {
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<char*> pointers;

    explicit ARGUMENT_VECTOR(size_t count) {
        for (size_t i = 0; i < count; i++) {
            texts.emplace_back(new char[ZIP_ARGUMENT_SIZE]());
            pointers.push_back(texts.back().get());
        }
        pointers.push_back(nullptr);
    }
    void set(size_t i, const std::string& text) {
        snprintf(texts[i].get(), ZIP_ARGUMENT_SIZE, "%s", text.c_str());
    }
    int count() const { return static_cast<int>(texts.size()); }
    char** argv() { return pointers.data(); }
};

}  // namespace

int vorna_zip(int operation, std::string archive_name, const ZIP_FILE_LIST* list, double disk_bound,
              ZIP_FAILURE* failure) {
    const size_t n = list ? list->size() : 0;
    // A bound of a byte or more goes to the kit as one more argument, after the others.
    const bool bounded = operation != ZIP_OPERATION_PACK && disk_bound >= 1;
    ARGUMENT_VECTOR args(n + 3 + (bounded ? 1 : 0));

    if (operation == ZIP_OPERATION_PACK) {
        args.set(0, "zip");
        args.set(1, "-j9q");
        args.set(2, archive_name);
        for (size_t i = 0; i < n; i++) args.set(i + 3, (*list)[i]);
        // The kit would otherwise be asked to update the old archive; packing means a fresh one.
        if (file_exists(archive_name)) remove(archive_name.c_str());
        return zip_command_main(args.count(), args.argv(), failure);
    }

    args.set(0, "unzip");
    args.set(1, "-oq");
    args.set(2, archive_name);
    if (n == 1) args.set(3, "-d" + (*list)[0]);
    if (bounded) {
        // Bounds past what 64 bits count mean no bound in practice.
        const double most = 1.8e19;
        args.set(n + 3, "-B" + std::to_string(static_cast<unsigned long long>(disk_bound < most ? disk_bound : most)));
    }
    if (!file_exists(archive_name)) return ZIP_STATUS_MISSING_ARCHIVE;
    // Lists of two or more names are not a supported request; their texts stay empty, and the
    // kit passes over empty arguments.
    return unzip_command_main(args.count(), args.argv(), failure);
}
