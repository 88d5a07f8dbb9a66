// Portable: the rules are Windows', but they must hold wherever an archive is unpacked for a
// Windows job, and the fuzz targets run them natively.
#include "archives/zipkit/zip_member_rules.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace zipkit {

namespace {

std::vector<std::string> parts_of(const std::string& relative) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= relative.size()) {
        size_t slash = relative.find('/', at);
        if (slash == std::string::npos) slash = relative.size();
        parts.push_back(relative.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

void drop_trailing_dots_and_blanks(std::string& part) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
}

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "nul", "Com1.txt", "LPT1 .log", "aux.": Windows opens the device, whatever follows the base.
bool is_device_name(std::string part) {
    drop_trailing_dots_and_blanks(part);
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = upper_ascii(c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

// Decodes one UTF-8 sequence at s[at]; a byte that starts none stands for itself.
uint32_t next_code_point(const std::string& s, size_t& at) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2
                            : c >= 0xC0   ? 1
                                          : 0;
    if (extra == 0 || at + static_cast<size_t>(extra) >= s.size()) {
        ++at;
        return c;
    }
    uint32_t cp = c & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        unsigned char follow = static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
        if ((follow & 0xC0) != 0x80) {
            ++at;
            return c;
        }
        cp = (cp << 6) | (follow & 0x3F);
    }
    at += static_cast<size_t>(extra) + 1;
    return cp;
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Upper case as NTFS's case table has it for the scripts archive names mostly use.
uint32_t upper(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 0x20;
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
    if (cp == 0xFF) return 0x178;
    if (cp >= 0x100 && cp <= 0x17F) {
        // Latin Extended-A pairs capital and small letters, the small one odd, except in the
        // stretches 0x139-0x148 and 0x179-0x17E, where the small one is even.
        bool shifted = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
        if (cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17F) return cp;
        if (shifted ? (cp % 2 == 0) : (cp % 2 == 1)) return cp - 1;
        return cp;
    }
    if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) return cp - 0x20;
    if (cp == 0x3C2) return 0x3A3;  // final sigma
    if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
    if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
    return cp;
}

}  // namespace

std::string windows_name_problem(const std::string& relative) {
    for (const std::string& part : parts_of(relative)) {
        for (char ch : part) {
            unsigned char c = static_cast<unsigned char>(ch);
            if (c < 0x20) return "a control character is not allowed in a Windows file name";
            if (std::strchr(":<>\"|?*", c) != nullptr)
                return std::string("'") + ch + "' is not allowed in a Windows file name";
        }
        if (is_device_name(part)) return "\"" + part + "\" names a device on Windows";
    }
    return std::string();
}

std::string windows_name_key(const std::string& relative) {
    std::string key;
    for (std::string part : parts_of(relative)) {
        drop_trailing_dots_and_blanks(part);
        if (!key.empty()) key += '/';
        for (size_t at = 0; at < part.size();) append_utf8(key, upper(next_code_point(part, at)));
    }
    return key;
}

}  // namespace zipkit
