#include "diagnostics/app_extras.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/temp_xml.h"

namespace {

APP_EXTRAS read_text(const std::string& text) {
    APP_EXTRAS extras;
    TEMP_FILE f(text);
    EXPECT_NE(f.file, nullptr);
    if (f.file) read_app_extras(f.file, extras);
    return extras;
}

}  // namespace

TEST(ApplicationExtras, DataDirectoryStoreAndProxy) {
    APP_EXTRAS e = read_text(
        "<app_init_data>\n"
        "<vorna_dir>  C:\\ProgramData\\Client &amp; Co  </vorna_dir>\n"
        "<symstore>https://symbols.project.example</symstore>\n"
        "<proxy_info>\n"
        "<use_http_proxy/>\n"
        "<http_server_name>proxy.lab</http_server_name>\n"
        "<http_server_port>0x1F90</http_server_port>\n"
        "</proxy_info>\n"
        "</app_init_data>\n");
    EXPECT_STREQ(e.data_dir, "C:\\ProgramData\\Client & Co");
    EXPECT_STREQ(e.symstore, "https://symbols.project.example");
    EXPECT_TRUE(e.proxy_enabled);
    EXPECT_STREQ(e.proxy, "proxy.lab:8080");
}

TEST(ApplicationExtras, LineRulesAndEdges) {
    struct {
        const char* text;
        const char* data_dir;
        const char* symstore;
        const char* proxy;
    } cases[] = {
        // Host and port without the switch: no proxy.
        {"<http_server_name>p</http_server_name>\n<http_server_port>80</http_server_port>\n", "",
         "", ""},
        // The switch without a port gives port 0.
        {"<use_http_proxy/>\n<http_server_name>p</http_server_name>\n", "", "", "p:0"},
        // Octal port; a port that is not a number leaves the last one read.
        {"<use_http_proxy/>\n<http_server_port>010</http_server_port>\n"
         "<http_server_port>x</http_server_port>\n",
         "", "", ":8"},
        // Only the first setting on a line counts.
        {"<vorna_dir>D</vorna_dir><symstore>S</symstore>\n", "D", "", ""},
        // Nothing after the end of the record is read.
        {"<app_init_data>\n</app_init_data>\n<vorna_dir>late</vorna_dir>\n", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        APP_EXTRAS e = read_text(c.text);
        EXPECT_STREQ(e.data_dir, c.data_dir) << c.text;
        EXPECT_STREQ(e.symstore, c.symstore) << c.text;
        EXPECT_STREQ(e.proxy, c.proxy) << c.text;
    }
}

TEST(ApplicationExtras, OverLongLineYieldsNothing) {
    std::string store(400, 's');
    APP_EXTRAS e = read_text("<symstore>" + store + "</symstore>\n");
    // Lines are read in pieces of at most 255 characters: the piece with the start tag has no
    // end of the text, the rest no start tag, so an over-long line yields nothing.
    EXPECT_STREQ(e.symstore, "");
}
