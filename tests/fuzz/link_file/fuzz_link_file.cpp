// A link file of arbitrary bytes, resolved as the wrapper resolves an input or output name: the
// result is the logical name or the link's path, always terminated within the capacity given,
// and both forms of the call agree.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "initdata/file_names.h"
#include "tests/common/fuzz_sandbox.h"

namespace {

[[noreturn]] void broken() { std::abort(); }

const std::string& link_path() {
    static const std::string path = (fuzz_sandbox("fuzz_link_file") / "input_file").string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& logical = link_path();
    FILE* f = fopen(logical.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    std::string physical;
    if (resolve_filename(logical.c_str(), physical) != 0) broken();
    if (physical.find('\0') != std::string::npos) broken();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (physical != logical && text.find("<soft_link>") == std::string::npos) broken();

    // No capacity is written past.
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{1024}}) {
        char buffer[1024 + 8];
        std::memset(buffer, 0x5A, sizeof buffer);
        if (resolve_filename(logical.c_str(), buffer, capacity) != 0) broken();
        for (size_t i = capacity; i < sizeof buffer; ++i)
            if (buffer[i] != 0x5A) broken();
        if (capacity == 0) continue;
        size_t length = strnlen(buffer, capacity);
        if (length >= capacity) broken();
        // A cut link can trim differently, so only the full capacity must match exactly.
        if (capacity == 1024 && std::string(buffer) != physical) broken();
    }
    return 0;
}
