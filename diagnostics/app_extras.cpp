#include "diagnostics/app_extras.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/xml.h"

namespace {

// The value after "<http_server_port>" in C notation; false when there is no number or it
// does not fit an int.
bool read_port(const char* line, int& port) {
    const char* start = std::strstr(line, "<http_server_port>") + std::strlen("<http_server_port>");
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(start, &end, 0);
    if (end == start || errno != 0 || value < -2147483647L - 1 || value > 2147483647L)
        return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

void read_app_extras(FILE* init_data, APP_EXTRAS& extras) {
    TEXT_IO in(init_data);
    char line[256];
    while (in.get_line(line, sizeof line)) {
        if (std::strstr(line, "</app_init_data>")) break;
        // One setting per line: the first that the line holds wins.
        if (find_text(line, "<vorna_dir>", extras.data_dir, sizeof extras.data_dir)) continue;
        if (find_text(line, "<symstore>", extras.symstore, sizeof extras.symstore)) continue;
        if (std::strstr(line, "<use_http_proxy/>")) {
            extras.proxy_enabled = true;
            continue;
        }
        if (find_text(line, "<http_server_name>", extras.proxy_host, sizeof extras.proxy_host))
            continue;
        if (std::strstr(line, "<http_server_port>")) read_port(line, extras.proxy_port);
    }
    if (extras.proxy_enabled)
        std::snprintf(extras.proxy, sizeof extras.proxy, "%s:%d", extras.proxy_host,
                      extras.proxy_port);
}
