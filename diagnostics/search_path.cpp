#include "diagnostics/search_path.h"

#include <cstring>

#include "support/strings.h"

void program_directory(const char* program_path, char* out, size_t capacity) {
    if (capacity == 0) return;
    out[0] = '\0';
    if (!program_path) return;
    size_t end = 0;  // length of the directory part
    for (size_t i = 0; program_path[i]; ++i) {
        char c = program_path[i];
        if (c == '\\' || c == '/') end = i;
        else if (c == ':') end = i + 1;
    }
    size_t n = end < capacity - 1 ? end : capacity - 1;
    std::memcpy(out, program_path, n);
    out[n] = '\0';
}

namespace {

bool present(const char* s) { return s && *s; }

void append_entry(char* out, size_t capacity, const char* text) {
    bounded_append(out, text, capacity);
    bounded_append(out, ";", capacity);
}

void append_server(char* out, size_t capacity, const char* cache, const char* address) {
    bounded_append(out, "srv*", capacity);
    bounded_append(out, cache, capacity);
    bounded_append(out, "*", capacity);
    append_entry(out, capacity, address);
}

}  // namespace

void build_symbol_search_path(const SYMBOL_SEARCH_INPUT& in, char* out, size_t capacity) {
    if (capacity == 0) return;
    out[0] = '\0';
    char program_dir[SYMBOL_PATH_SIZE];
    program_directory(in.program_path, program_dir, sizeof program_dir);

    // An empty directory would only add a stray ";" that the library reads as "here".
    if (present(in.current_dir)) append_entry(out, capacity, in.current_dir);
    if (present(program_dir)) append_entry(out, capacity, program_dir);
    if (in.nt_symbol_path) append_entry(out, capacity, in.nt_symbol_path);
    if (in.nt_alt_symbol_path) append_entry(out, capacity, in.nt_alt_symbol_path);

    // A job keeps its cache beside the program, which the client leaves in place between
    // jobs; anything else caches in its working directory.
    // Built in place: a crash report builds the path while the heap may be locked.
    char cache[SYMBOL_PATH_SIZE];
    bounded_copy(cache, in.application ? program_dir : (in.current_dir ? in.current_dir : ""),
                 sizeof cache);
    bounded_append(cache, "\\symbols", sizeof cache);
    bool have_store = present(in.project_store);
    if ((!in.application || have_store) && present(in.vendor_server) &&
        !std::strstr(out, in.vendor_server))
        append_server(out, capacity, cache, in.vendor_server);
    if (in.application && have_store && !std::strstr(out, in.project_store))
        append_server(out, capacity, cache, in.project_store);
    if (!in.application && present(in.maker_store) && !std::strstr(out, in.maker_store))
        append_server(out, capacity, cache, in.maker_store);

    size_t len = std::strlen(out);
    if (len > 0 && out[len - 1] == ';') out[len - 1] = '\0';
}
