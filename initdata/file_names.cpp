#include "initdata/file_names.h"

#include <cstring>

#include "initdata/platform.h"
#include "support/errors.h"
#include "support/strings.h"
#include "support/xml.h"

namespace {

// Only the first line of a link file counts, and of it at most this much.
constexpr int LINK_LINE_SIZE = 512;

// The soft_link path of a link file's first line, or false when the file cannot be read
// or holds no such element. At most size - 1 characters, trimmed and decoded.
bool read_soft_link(const char* logical_name, char* path, int size) {
    FILE* f = initdata_open_for_reading(logical_name);
    if (!f) return false;
    char line[LINK_LINE_SIZE];
    bool got_line = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got_line) return false;
    return find_text(line, "<soft_link>", path, size);
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
}

}  // namespace

int resolve_filename(const char* logical_name, char* physical_name, size_t capacity) {
    if (!logical_name) return ERR_NULL;
    bounded_copy(physical_name, logical_name, capacity);
    if (capacity == 0) return 0;
    char path[LINK_LINE_SIZE];
    int size = capacity < sizeof path ? static_cast<int>(capacity) : static_cast<int>(sizeof path);
    if (read_soft_link(logical_name, path, size)) bounded_copy(physical_name, path, capacity);
    return 0;
}

int resolve_filename(const char* logical_name, std::string& physical_name) {
    if (!logical_name) return ERR_NULL;
    physical_name = logical_name;
    char path[LINK_LINE_SIZE];
    if (read_soft_link(logical_name, path, sizeof path)) physical_name = path;
    return 0;
}

void escape_url_for_dir(const char* url, char* out, size_t capacity) {
    if (capacity == 0) return;
    const char* scheme_end = strstr(url, "://");
    const char* p = scheme_end ? scheme_end + 3 : url;
    size_t n = 0;
    for (; *p && n + 1 < capacity; p++) out[n++] = is_name_char(*p) ? *p : '_';
    if (n > 0 && out[n - 1] == '_') n--;
    out[n] = 0;
}

void project_dir_name_from_url(const char* url, char* out, size_t capacity) {
    char escaped[256];
    escape_url_for_dir(url, escaped, sizeof escaped);
    snprintf(out, capacity, "%s/%s", "projects", escaped);
}
