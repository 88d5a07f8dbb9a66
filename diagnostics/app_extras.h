// What a crash report needs from the client's "init_data.xml": the data directory, the
// project's symbol store and the HTTP proxy. Read line by line with a plain scan rather than
// the full parser, because a crash report must work even when the init data is damaged.
// Portable.
#pragma once

#include <cstdio>

struct APP_EXTRAS {
    char data_dir[4096] = "";
    char symstore[256] = "";
    bool proxy_enabled = false;
    char proxy_host[256] = "";
    int proxy_port = 0;
    char proxy[256] = "";  // "host:port" when the proxy is enabled, else empty
};

// Reads until the end of input or the line holding "</app_init_data>"; then builds proxy.
void read_app_extras(FILE* init_data, APP_EXTRAS& extras);
