// The files and texts a task or a previous run leaves for the wrapper: wrapper_checkpoint.txt,
// a task's fraction-done file, and a command line split into words. Each input is read as all
// three. The fraction is always within 0..1, the checkpoint is read, and
// the words are disjoint pieces of the text, in order, none holding its separator.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runner/task.h"
#include "runner/wrapper.h"
#include "tests/common/fuzz_sandbox.h"

namespace {

[[noreturn]] void broken() { std::abort(); }

const std::string& work_file() {
    static const std::string path = (fuzz_sandbox("fuzz_task_files") / "file.txt").string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = work_file();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    int done = -1;
    double cpu = -1;
    if (read_checkpoint_file(path.c_str(), done, cpu) != 0) broken();

    TASK task;
    task.fraction_done_filename = path;
    double fraction = task.read_fraction_done();
    if (!(fraction >= 0 && fraction <= 1)) broken();

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const std::vector<char> original = text;
    std::vector<char*> words;
    int count = parse_command_line(text.data(), words);
    if (count < 0 || words.size() != static_cast<size_t>(count) + 1 || words.back() != nullptr) broken();
    const char* previous_end = text.data();
    for (int i = 0; i < count; ++i) {
        const char* w = words[static_cast<size_t>(i)];
        if (w < previous_end || w > text.data() + size) broken();
        size_t length = std::strlen(w);
        const char* opening = w > text.data() ? w - 1 : nullptr;
        bool quoted = opening && (*opening == '"' || *opening == '\'') &&
                      original[static_cast<size_t>(opening - text.data())] == *opening;
        for (size_t k = 0; k < length; ++k) {
            unsigned char c = static_cast<unsigned char>(w[k]);
            if (!quoted && std::isspace(c)) broken();
        }
        // Only separators and closing quotes are overwritten.
        if (std::memcmp(w, &original[static_cast<size_t>(w - text.data())], length) != 0) broken();
        previous_end = w + length + 1;
    }
    return 0;
}
