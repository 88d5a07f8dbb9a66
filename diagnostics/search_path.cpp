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

namespace {

bool starts_with_nocase(const char* text, size_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A place reached over the network: a URL, or a share ("\\server\share", also as
// "\\?\UNC\server\share"); "\\?\C:\..." and "\\.\C:\..." are local.
bool remote_place(const char* text, size_t length) {
    if (starts_with_nocase(text, length, "http://") || starts_with_nocase(text, length, "https://"))
        return true;
    if (starts_with_nocase(text, length, "\\\\?\\unc\\")) return true;
    if (starts_with_nocase(text, length, "\\\\?\\") || starts_with_nocase(text, length, "\\\\.\\"))
        return false;
    return length >= 2 && (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/');
}

void append_part(char* out, size_t capacity, const char* text, size_t length) {
    size_t used = std::strlen(out);
    if (used + 1 >= capacity) return;
    size_t n = length < capacity - 1 - used ? length : capacity - 1 - used;
    std::memcpy(out + used, text, n);
    out[used + n] = '\0';
}

// Whether out already holds the entry (between ";" or at an end).
bool has_entry(const char* out, const char* entry) {
    size_t n = std::strlen(entry);
    for (const char* at = std::strstr(out, entry); at; at = std::strstr(at + 1, entry)) {
        bool starts = at == out || at[-1] == ';';
        bool ends = at[n] == '\0' || at[n] == ';';
        if (starts && ends) return true;
    }
    return false;
}

// The local form of one entry into item, empty when nothing of it is local.
void local_entry(const char* text, size_t length, char* item, size_t capacity) {
    item[0] = '\0';
    size_t head = 0;  // the entry's leading fields, kept as they are
    if (starts_with_nocase(text, length, "srv*")) {
        head = 4;
    } else if (starts_with_nocase(text, length, "symsrv*")) {
        const char* star = static_cast<const char*>(std::memchr(text + 7, '*', length - 7));
        if (!star) return;
        head = static_cast<size_t>(star - text) + 1;
    } else if (starts_with_nocase(text, length, "cache*")) {
        head = 6;
    } else {
        if (length > 0 && !remote_place(text, length)) append_part(item, capacity, text, length);
        return;
    }
    bool any = false;
    for (size_t start = head; start < length;) {
        const char* star = static_cast<const char*>(std::memchr(text + start, '*', length - start));
        size_t end = star ? static_cast<size_t>(star - text) : length;
        if (end > start && !remote_place(text + start, end - start)) {
            if (any) append_part(item, capacity, "*", 1);
            else append_part(item, capacity, text, head);
            append_part(item, capacity, text + start, end - start);
            any = true;
        }
        start = end + 1;
    }
}

}  // namespace

void local_symbol_search_path(const char* path, char* out, size_t capacity) {
    if (capacity == 0) return;
    out[0] = '\0';
    if (!path) return;
    // Built in place: the crash report calls this while the heap may be locked.
    char item[SYMBOL_PATH_SIZE];
    for (const char* at = path; *at;) {
        const char* end = std::strchr(at, ';');
        size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
        local_entry(at, length, item, sizeof item);
        if (item[0] && !has_entry(out, item)) {
            if (out[0]) append_part(out, capacity, ";", 1);
            append_part(out, capacity, item, std::strlen(item));
        }
        if (!end) break;
        at = end + 1;
    }
}
