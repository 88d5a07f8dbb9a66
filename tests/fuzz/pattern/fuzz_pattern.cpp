// Compile plus search. Input: the pattern, a line feed, then the subject (cut at 256 bytes: the
// matcher's subjects are file names). scripts/fuzz's per-input time-out makes a slow search a
// finding.
#include "archives/pattern.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t SUBJECT_LIMIT = 256;
constexpr int SPANS = 4;

[[noreturn]] void broken() { std::abort(); }

// The compiler descends once per nested group, up to the deepest nesting that can fit a
// program; the wrapper's thread has room for that, but frames under the sanitizers are several
// times larger, so each input runs on a thread with a stack the size those frames need.
constexpr size_t STACK_BYTES = 64u << 20;

struct INPUT {
    const uint8_t* data;
    size_t size;
};

void check(const uint8_t* data, size_t size);

void* run_input(void* input) {
    const INPUT* in = static_cast<const INPUT*>(input);
    check(in->data, in->size);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    INPUT input{data, size};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, STACK_BYTES);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, run_input, &input) != 0) broken();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return 0;
}

namespace {

void check(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* line_end = std::memchr(bytes, '\n', size);
    size_t pattern_length = line_end ? static_cast<size_t>(static_cast<const char*>(line_end) - bytes) : size;
    std::string pattern(bytes, pattern_length);
    std::string subject;
    if (line_end) subject.assign(bytes + pattern_length + 1, size - pattern_length - 1);
    if (subject.size() > SUBJECT_LIMIT) subject.resize(SUBJECT_LIMIT);
    // Both are C strings to the matcher.
    pattern.resize(std::strlen(pattern.c_str()));
    subject.resize(std::strlen(subject.c_str()));

    COMPILED_PATTERN* compiled = nullptr;
    int result = re_comp_w(&compiled, pattern.c_str());
    if (result != 0) {
        if (compiled != nullptr || result > -1 || (result < -8 && result != -99)) broken();
        return;
    }
    if (compiled == nullptr || compiled->program_size >= PATTERN_PROGRAM_LIMIT) broken();

    MATCH_SPAN spans[SPANS];
    int found = regexec(compiled, subject.c_str(), SPANS, spans);
    if (found != 0 && found != 1) broken();
    if (found == 1) {
        const int32_t length = static_cast<int32_t>(subject.size());
        if (spans[0].start < 0 || spans[0].start > spans[0].end || spans[0].end > length) broken();
        for (int k = 1; k < SPANS; ++k) {
            const MATCH_SPAN& s = spans[k];
            bool unset = s.start == -1 && s.end == -1;
            bool inside = s.start >= 0 && s.start <= s.end && s.end <= length;
            if (!unset && !inside) broken();
            if (k >= compiled->group_count && !unset) broken();
        }
    }
    std::free(compiled);
}

}  // namespace
