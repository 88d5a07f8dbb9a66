// The client's network proxy settings, carried in the init data.
#pragma once

struct TEXT_IO;
struct XML_READER;

struct PROXY_INFO {
    bool present;  // a server name was given
    bool use_http_proxy;
    bool use_http_auth;
    char http_server_name[256];
    int http_server_port;
    char http_user_name[256];
    char http_user_passwd[256];
    bool use_socks_proxy;
    char socks_server_name[256];
    int socks_server_port;
    char socks5_user_name[256];
    char socks5_user_passwd[256];
    char no_proxy[256];
    int autodetect_protocol;
    char autodetect_server_name[256];  // never filled by parsing
    int autodetect_port;

    void clear();
    // After the "proxy_info" start tag; 0 at "/proxy_info", ERR_XML_PARSE at end of input.
    int parse(XML_READER& xp);
    int write(TEXT_IO& out) const;
};
