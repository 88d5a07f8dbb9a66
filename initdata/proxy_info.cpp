/*
 * Holds, reads and writes the client's network proxy settings as a proxy_info XML element. Parsing
 * resets the record first, fills fields straight from the matching child elements and decides at
 * the closing tag whether a proxy was named. Writing mirrors that, escaping the user names and
 * passwords and leaving out flags that are off.
 */
#include "initdata/proxy_info.h"

#include <cstring>

#include "support/errors.h"
#include "support/xml.h"

void PROXY_INFO::clear() {
    present = false;
    use_http_proxy = false;
    use_http_auth = false;
    http_server_name[0] = 0;
    http_server_port = 80;
    http_user_name[0] = 0;
    http_user_passwd[0] = 0;
    use_socks_proxy = false;
    socks_server_name[0] = 0;
    socks_server_port = 80;
    socks5_user_name[0] = 0;
    socks5_user_passwd[0] = 0;
    no_proxy[0] = 0;
    autodetect_protocol = 0;
    autodetect_server_name[0] = 0;
    autodetect_port = 80;
}

int PROXY_INFO::parse(XML_READER& xp) {
    clear();
    // The file gives the ports it means; an absent one is 0, not the cleared 80.
    http_server_port = 0;
    socks_server_port = 0;
    autodetect_port = 0;
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        if (!strcmp(xp.item_text, "/proxy_info")) {
            // Decided only here, since the two names may come in any order. Either one is enough;
            // the use flags do not count. Input that ends before this tag leaves present false.
            present = http_server_name[0] || socks_server_name[0];
            return 0;
        }
        if (xp.parse_bool("use_http_proxy", use_http_proxy)) continue;
        if (xp.parse_bool("use_socks_proxy", use_socks_proxy)) continue;
        if (xp.parse_bool("use_http_auth", use_http_auth)) continue;
        if (xp.parse_text("socks_server_name", socks_server_name, sizeof socks_server_name)) continue;
        if (xp.parse_text("http_server_name", http_server_name, sizeof http_server_name)) continue;
        if (xp.parse_int("socks_server_port", socks_server_port)) continue;
        if (xp.parse_int("http_server_port", http_server_port)) continue;
        if (xp.parse_text("socks5_user_name", socks5_user_name, sizeof socks5_user_name)) continue;
        if (xp.parse_text("socks5_user_passwd", socks5_user_passwd, sizeof socks5_user_passwd)) continue;
        if (xp.parse_text("http_user_name", http_user_name, sizeof http_user_name)) continue;
        if (xp.parse_text("http_user_passwd", http_user_passwd, sizeof http_user_passwd)) continue;
        if (xp.parse_text("no_proxy", no_proxy, sizeof no_proxy)) continue;
        // The autodetect elements that write() can produce also end up here, so parsing keeps the
        // cleared protocol and name and the port 0.
        xp.skip_element(xp.item_text, false, "PROXY_INFO::parse");
    }
    return ERR_XML_PARSE;
}

int PROXY_INFO::write(TEXT_IO& out) const {
    // A field holds at most 255 characters, so 2048 leaves room for each to grow about eightfold
    // (255 * 8 = 2040) when escaped.
    char s5un[2048], s5up[2048], hun[2048], hup[2048];
    xml_escape(socks5_user_name, s5un, sizeof s5un);
    xml_escape(socks5_user_passwd, s5up, sizeof s5up);
    xml_escape(http_user_name, hun, sizeof hun);
    xml_escape(http_user_passwd, hup, sizeof hup);
    out.print("<proxy_info>\n");
    // parse() starts the flags from false, so a missing element reads back as off. present is not
    // written, as parse() works it out from the server names.
    if (use_http_proxy) out.print("    <use_http_proxy/>\n");
    if (use_socks_proxy) out.print("    <use_socks_proxy/>\n");
    if (use_http_auth) out.print("    <use_http_auth/>\n");
    out.print("    <socks_server_name>%s</socks_server_name>\n"
              "    <socks_server_port>%d</socks_server_port>\n"
              "    <http_server_name>%s</http_server_name>\n"
              "    <http_server_port>%d</http_server_port>\n"
              "    <socks5_user_name>%s</socks5_user_name>\n"
              "    <socks5_user_passwd>%s</socks5_user_passwd>\n"
              "    <http_user_name>%s</http_user_name>\n"
              "    <http_user_passwd>%s</http_user_passwd>\n"
              "    <no_proxy>%s</no_proxy>\n",
              socks_server_name, socks_server_port, http_server_name, http_server_port, s5un,
              s5up, hun, hup, no_proxy);
    // Parsing leaves this name empty, so a record that came from parse() is written without this
    // block.
    if (autodetect_server_name[0]) {
        out.print("    <autodetect_protocol>%d</autodetect_protocol>\n"
                  "    <autodetect_server_name>%s</autodetect_server_name>\n"
                  "    <autodetect_port>%d</autodetect_port>\n",
                  autodetect_protocol, autodetect_server_name, autodetect_port);
    }
    out.print("</proxy_info>\n");
    return 0;
}
