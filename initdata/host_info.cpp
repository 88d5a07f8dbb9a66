/*
 * Converts the host record between its XML form and a HOST_INFO object. Parsing is one loop over
 * tags that hands each element to the first matching reader, while the coprocessor and processor
 * OpenCL parts are passed to their own parsers, which share the same reader and so advance the
 * same input. Writing emits the fields in a fixed order, with free-text descriptions escaped
 * through temporary buffers. Parsing does not reset the object first: absent elements keep their
 * earlier values, and OpenCL platforms are appended after those already counted.
 */
#include "initdata/host_info.h"

#include <cmath>
#include <cstring>

#include "support/errors.h"
#include "support/xml.h"

namespace {

// N is deduced from the array itself, so the size limit follows the field's declaration; a plain
// pointer will not compile here.
template <size_t N>
bool parse_field(XML_READER& xp, const char* name, char (&field)[N]) {
    return xp.parse_text(name, field, static_cast<int>(N));
}

// Room for the worst case of xml_escape ("&#255;" for every byte) plus its margin, so a
// full field is never cut on the way out.
template <size_t N>
struct ESCAPED {
    // For a 256-byte field this is 1544 bytes: 255 characters at six bytes each need 1530, plus
    // the terminator and the margin.
    char text[N * 6 + 8];
    explicit ESCAPED(const char (&field)[N]) { xml_escape(field, text, sizeof text); }
};

// Works in place and changes ASCII capitals only, so the result does not depend on the locale.
void lower_case(char* s) {
    for (; *s; s++) {
        if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
    }
}

}  // namespace

HOST_INFO::HOST_INFO() { clear(); }

void HOST_INFO::clear() {
    timezone = 0;
    domain_name[0] = 0;
    ip_addr[0] = 0;
    host_cpid[0] = 0;
    p_ncpus = 0;
    p_vendor[0] = 0;
    p_model[0] = 0;
    p_features[0] = 0;
    p_fpops = 0;
    p_iops = 0;
    p_membw = 0;
    p_calculated = 0;
    p_vm_extensions_disabled = false;
    m_nbytes = 0;
    m_cache = 0;
    m_swap = 0;
    d_total = 0;
    d_free = 0;
    os_name[0] = 0;
    os_version[0] = 0;
    product_name[0] = 0;
    mac_address[0] = 0;
    virtualbox_version[0] = 0;
    opencl_cpu_count = 0;
    // Every slot is reset, not just those below the old count.
    for (OPENCL_CPU_PROP& prop : opencl_cpu_props) prop.clear();
}

// Returns 0 only on reaching the closing tag; input that ends earlier gives ERR_XML_PARSE, with
// the fields read so far left in place.
int HOST_INFO::parse(XML_READER& xp, bool benchmarks_only) {
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        const char* tag = xp.item_text;
        if (!strcmp(tag, "/host_info")) return 0;
        if (xp.parse_double("p_fpops", p_fpops)) {
            // The sign is dropped, so -2.5e9 is stored as 2.5e9; the other two benchmark figures
            // get the same treatment.
            p_fpops = std::fabs(p_fpops);
            continue;
        }
        if (xp.parse_double("p_iops", p_iops)) {
            p_iops = std::fabs(p_iops);
            continue;
        }
        if (xp.parse_double("p_membw", p_membw)) {
            p_membw = std::fabs(p_membw);
            continue;
        }
        if (xp.parse_double("p_calculated", p_calculated)) continue;
        if (xp.parse_bool("p_vm_extensions_disabled", p_vm_extensions_disabled)) continue;
        if (parse_field(xp, "host_cpid", host_cpid)) continue;
        // The position of this test decides what a benchmarks-only read accepts: the readers above
        // it run in both modes, and any reader placed below it is bypassed in that mode.
        if (benchmarks_only) {
            xp.skip_element(tag, false, "HOST_INFO::parse");
            continue;
        }
        if (xp.parse_int("timezone", timezone)) continue;
        if (parse_field(xp, "domain_name", domain_name)) continue;
        if (parse_field(xp, "ip_addr", ip_addr)) continue;
        if (xp.parse_int("p_ncpus", p_ncpus)) continue;
        if (parse_field(xp, "p_vendor", p_vendor)) continue;
        if (parse_field(xp, "p_model", p_model)) continue;
        if (parse_field(xp, "p_features", p_features)) {
            // "SSE2 AVX" is kept as "sse2 avx", and is also written back that way.
            lower_case(p_features);
            continue;
        }
        if (xp.parse_double("m_nbytes", m_nbytes)) continue;
        if (xp.parse_double("m_cache", m_cache)) continue;
        if (xp.parse_double("m_swap", m_swap)) continue;
        if (xp.parse_double("d_total", d_total)) continue;
        if (xp.parse_double("d_free", d_free)) continue;
        if (parse_field(xp, "os_name", os_name)) continue;
        if (parse_field(xp, "os_version", os_version)) continue;
        if (parse_field(xp, "virtualbox_version", virtualbox_version)) continue;
        if (!strcmp(tag, "coprocs")) {
            coprocs.parse(xp);
            continue;
        }
        // Clients have written this element under both names; our writer uses the second.
        if (!strcmp(tag, "cpu_opencl_prop") || !strcmp(tag, "opencl_cpu_prop")) {
            // Read in full even when the table is full, so the element's end is found.
            OPENCL_CPU_PROP prop;
            // An entry that fails to parse, or arrives when the table is full, is dropped and the
            // loop goes on to the next tag.
            if (prop.parse(xp) == 0 && opencl_cpu_count < MAX_OPENCL_CPU_PLATFORMS) {
                opencl_cpu_props[opencl_cpu_count++] = prop;
            }
            continue;
        }
        xp.skip_element(tag, false, "HOST_INFO::parse");
    }
    return ERR_XML_PARSE;
}

int HOST_INFO::write(TEXT_IO& out, bool include_net_info, bool include_coprocs) const {
    out.print("<host_info>\n    <timezone>%d</timezone>\n", timezone);
    if (include_net_info) {
        out.print("    <domain_name>%s</domain_name>\n    <ip_addr>%s</ip_addr>\n", domain_name,
                  ip_addr);
    }
    // The ESCAPED temporaries live until the end of this whole call, so their text pointers stay
    // valid while the line is formatted; storing such a pointer for later use would leave it
    // dangling.
    out.print("    <host_cpid>%s</host_cpid>\n"
              "    <p_ncpus>%d</p_ncpus>\n"
              "    <p_vendor>%s</p_vendor>\n"
              "    <p_model>%s</p_model>\n"
              "    <p_features>%s</p_features>\n"
              "    <p_fpops>%f</p_fpops>\n"
              "    <p_iops>%f</p_iops>\n"
              "    <p_membw>%f</p_membw>\n"
              "    <p_calculated>%f</p_calculated>\n"
              "    <p_vm_extensions_disabled>%d</p_vm_extensions_disabled>\n"
              "    <m_nbytes>%f</m_nbytes>\n"
              "    <m_cache>%f</m_cache>\n"
              "    <m_swap>%f</m_swap>\n"
              "    <d_total>%f</d_total>\n"
              "    <d_free>%f</d_free>\n"
              "    <os_name>%s</os_name>\n"
              "    <os_version>%s</os_version>\n",
              host_cpid, p_ncpus, ESCAPED<sizeof p_vendor>(p_vendor).text,
              ESCAPED<sizeof p_model>(p_model).text, ESCAPED<sizeof p_features>(p_features).text,
              p_fpops, p_iops, p_membw, p_calculated, p_vm_extensions_disabled ? 1 : 0,
              m_nbytes, m_cache, m_swap, d_total, d_free, ESCAPED<sizeof os_name>(os_name).text,
              ESCAPED<sizeof os_version>(os_version).text);
    // From here to the VirtualBox version, an empty string means the element is left out rather
    // than written empty.
    if (product_name[0]) {
        out.print("    <product_name>%s</product_name>\n",
                  ESCAPED<sizeof product_name>(product_name).text);
    }
    if (mac_address[0]) out.print("    <mac_address>%s</mac_address>\n", mac_address);
    if (virtualbox_version[0]) {
        out.print("    <virtualbox_version>%s</virtualbox_version>\n",
                  ESCAPED<sizeof virtualbox_version>(virtualbox_version).text);
    }
    if (include_coprocs) coprocs.write(out, false);
    // The second bound keeps the loop inside the table even if the count exceeds its size.
    for (int i = 0; i < opencl_cpu_count && i < MAX_OPENCL_CPU_PLATFORMS; i++) {
        opencl_cpu_props[i].write(out);
    }
    out.print("</host_info>\n");
    return 0;
}
