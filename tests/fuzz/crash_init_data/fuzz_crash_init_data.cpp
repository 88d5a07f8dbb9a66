// The crash report's own scan of a possibly damaged init_data.xml, and the symbol search path
// built from what it found: every text terminated inside its field, the proxy only when enabled
// and then "host:port", and a path that fits and, for a job, holds the project's store.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/app_extras.h"
#include "diagnostics/search_path.h"

namespace {

[[noreturn]] void broken() { std::abort(); }

template <size_t N>
size_t terminated(const char (&field)[N]) {
    size_t length = strnlen(field, N);
    if (length >= N) broken();
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    APP_EXTRAS extras;
    read_app_extras(f, extras);
    fclose(f);
    terminated(extras.data_dir);
    size_t store = terminated(extras.symstore);
    terminated(extras.proxy_host);
    size_t proxy = terminated(extras.proxy);
    if (!extras.proxy_enabled && proxy != 0) broken();
    if (extras.proxy_enabled && std::strchr(extras.proxy, ':') == nullptr && proxy + 1 < sizeof extras.proxy) broken();

    for (bool application : {true, false}) {
        SYMBOL_SEARCH_INPUT in;
        in.current_dir = extras.data_dir;
        in.program_path = extras.data_dir;
        in.nt_symbol_path = size % 2 ? extras.proxy_host : nullptr;
        in.application = application;
        in.project_store = extras.symstore;
        in.vendor_server = "https://symbols.example.com/download/symbols";
        in.maker_store = "https://example.org/symbols";
        char path[SYMBOL_PATH_SIZE + 16];
        std::memset(path, 0x5A, sizeof path);
        build_symbol_search_path(in, path, SYMBOL_PATH_SIZE);
        for (size_t i = SYMBOL_PATH_SIZE; i < sizeof path; ++i)
            if (path[i] != 0x5A) broken();
        size_t length = strnlen(path, SYMBOL_PATH_SIZE);
        if (length >= SYMBOL_PATH_SIZE) broken();
        // A short path has room for everything: a job's own store is then a server entry (a
        // store holding the separator may merge with the entries around it).
        if (application && store > 0 && length + store + 300 < SYMBOL_PATH_SIZE &&
            std::strchr(extras.symstore, ';') == nullptr &&
            std::strstr(path, extras.symstore) == nullptr)
            broken();
    }
    return 0;
}
