/*
 * Checks the host, proxy and coprocessor records, both what they keep when read from XML and what
 * they write. Most tests pass a fragment to parse_after_start, which runs the record's parse over
 * it, and then compare fields; the writer tests capture the output as a string. The fragments
 * leave out the record's start tag but need its end tag, since parse reads until it meets that tag
 * and returns ERR_XML_PARSE if the text runs out first.
 */
#include <gtest/gtest.h>

#include <string>

#include "initdata/app_init_data.h"
#include "initdata/coprocs.h"
#include "initdata/host_info.h"
#include "initdata/proxy_info.h"
#include "support/errors.h"
#include "support/strings.h"
#include "tests/common/temp_xml.h"

namespace {

// Each reader starts after its element's start tag, as its caller has read it.
template <typename RECORD, typename... ARGS>
int parse_after_start(RECORD& record, const std::string& text, ARGS... args) {
    // The reader belongs to this local object, so parsing has to finish before it goes out of
    // scope. Further arguments are passed on after the reader, such as the flag of HOST_INFO or
    // the end tag name of COPROC_OPENCL_PROP.
    TEMP_XML in(text);
    return record.parse(in.reader, args...);
}

// The body goes in as it stands, with no escaping, so it must not hold markup characters unless
// they are meant as markup.
std::string opencl(const std::string& tag, const std::string& body) {
    return "<" + tag + ">" + body + "</" + tag + ">";
}

}  // namespace

TEST(HostInfo, ParseNormalisesAndLimitsTheOpenClTable) {
    std::string cpu_prop =
        "<cpu_opencl_prop><platform_vendor>V</platform_vendor>"
        "<opencl_cpu_info><max_compute_units>4</max_compute_units></opencl_cpu_info>"
        "</cpu_opencl_prop>\n";
    std::string text = "<p_fpops>-5</p_fpops><p_iops>-7.5</p_iops><p_membw>3</p_membw>\n"
                       "<p_features>SSE2 AVX512F Fma</p_features>\n"
                       "<product_name>not read</product_name><p_ncpus>8</p_ncpus>\n";
    // Five entries are one more than the table keeps, so this run passes the limit and checks that
    // reading goes on normally afterwards.
    for (int i = 0; i < 5; i++) text += cpu_prop;
    text += "<opencl_cpu_prop><platform_vendor>W</platform_vendor></opencl_cpu_prop>\n";
    text += "<os_name>Windows</os_name></host_info>";

    HOST_INFO host;
    ASSERT_EQ(parse_after_start(host, text, false), 0);
    // Negative speeds lose their sign: -5 is kept as 5 and -7.5 as 7.5. Feature names are folded
    // to lower case.
    EXPECT_DOUBLE_EQ(host.p_fpops, 5);
    EXPECT_DOUBLE_EQ(host.p_iops, 7.5);
    EXPECT_STREQ(host.p_features, "sse2 avx512f fma");
    // The element is in the text, but parse does not store it.
    EXPECT_STREQ(host.product_name, "");
    EXPECT_EQ(host.p_ncpus, 8);
    EXPECT_EQ(host.opencl_cpu_count, 4);
    // Index 3 is the last slot in use, and its value comes from the nested opencl_cpu_info
    // element.
    EXPECT_EQ(host.opencl_cpu_props[3].opencl_prop.max_compute_units, 4u);
    // The element after the dropped ones is still read: no entry swallowed the rest.
    EXPECT_STREQ(host.os_name, "Windows");

    // With the flag true, parse takes only part of the record: the speed and host_cpid are kept,
    // while p_ncpus stays 0 although the text gives 8.
    HOST_INFO bench;
    ASSERT_EQ(parse_after_start(bench, "<p_fpops>-2</p_fpops><p_ncpus>8</p_ncpus>"
                                       "<host_cpid>abc</host_cpid></host_info>",
                                true),
              0);
    EXPECT_DOUBLE_EQ(bench.p_fpops, 2);
    EXPECT_EQ(bench.p_ncpus, 0);
    EXPECT_STREQ(bench.host_cpid, "abc");

    // The element inside is complete, but the input ends before the host_info end tag, which
    // counts as a failure.
    HOST_INFO truncated;
    EXPECT_EQ(parse_after_start(truncated, "<p_ncpus>8</p_ncpus>", false), ERR_XML_PARSE);
}

// A faulty OpenCL entry does not fail the whole host record: the host's parse returns 0 and merely
// leaves the entry out of the count. Parsing the same body directly below shows the error that the
// entry itself reports.
TEST(HostInfo, OpenClEntryWithoutVendorIsNotCounted) {
    HOST_INFO host;
    ASSERT_EQ(parse_after_start(host, "<cpu_opencl_prop><opencl_cpu_info></opencl_cpu_info>"
                                      "</cpu_opencl_prop></host_info>",
                                false),
              0);
    EXPECT_EQ(host.opencl_cpu_count, 0);

    OPENCL_CPU_PROP prop;
    EXPECT_EQ(parse_after_start(prop, "<opencl_cpu_info></opencl_cpu_info></opencl_cpu_prop>"),
              ERR_XML_PARSE);
}

TEST(HostInfo, WriteOptionsAndEscapes) {
    HOST_INFO host;
    bounded_copy(host.domain_name, "pc", sizeof host.domain_name);
    bounded_copy(host.p_vendor, "A&B <x>", sizeof host.p_vendor);
    bounded_copy(host.mac_address, "00:11", sizeof host.mac_address);
    // With both flags false, the domain name, the address and the coprocessors are all left out,
    // even though domain_name is filled in above.
    std::string plain = written_to_text_io([&](TEXT_IO& out) { host.write(out, false, false); });
    EXPECT_EQ(plain.find("domain_name"), std::string::npos);
    EXPECT_EQ(plain.find("ip_addr"), std::string::npos);
    EXPECT_EQ(plain.find("coprocs"), std::string::npos);
    EXPECT_EQ(plain.find("product_name"), std::string::npos);
    // Only & and < are escaped here; the > in the vendor text is written unchanged.
    EXPECT_NE(plain.find("    <p_vendor>A&amp;B &lt;x></p_vendor>\n"), std::string::npos);
    EXPECT_NE(plain.find("    <mac_address>00:11</mac_address>\n"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with this prefix.
    EXPECT_EQ(plain.rfind("<host_info>\n    <timezone>0</timezone>\n    <host_cpid></host_cpid>\n", 0), 0u);

    std::string full = written_to_text_io([&](TEXT_IO& out) { host.write(out, true, true); });
    // With both flags true, the name and address come straight after the timezone, and the address
    // element is written even when empty.
    EXPECT_NE(full.find("    <timezone>0</timezone>\n    <domain_name>pc</domain_name>\n"
                        "    <ip_addr></ip_addr>\n"),
              std::string::npos);
    EXPECT_NE(full.find("    <coprocs>\n    </coprocs>\n</host_info>\n"), std::string::npos);

    // A full field is written whole, not cut short by the escaping margin.
    std::string features(sizeof host.p_features - 1, 'x');
    // The text has sizeof - 1 characters, the longest that fits with its terminator, so a limit
    // lower by even one character would show in the round trip.
    bounded_copy(host.p_features, features.c_str(), sizeof host.p_features);
    std::string text = written_to_text_io([&](TEXT_IO& out) { host.write(out, false, false); });
    HOST_INFO back;
    TEMP_XML in(text);
    // The written text includes the host_info start tag, which must be consumed first because
    // parse expects to begin after it. get_tag returns false on success.
    ASSERT_FALSE(in.reader.get_tag());
    ASSERT_EQ(back.parse(in.reader, false), 0);
    EXPECT_EQ(std::string(back.p_features), features);
}

// What makes a proxy present is a server name, HTTP or SOCKS, and not the flag or the port: the
// third case sets both of those and is still not present. In the last case an unknown element is
// skipped with its contents, so the server name nested in it does not count.
TEST(ProxyInfo, ParseAndPresence) {
    struct {
        const char* body;
        bool present;
        bool use_http_proxy;
        int http_port;
    } cases[] = {
        {"<http_server_name>proxy</http_server_name>", true, false, 0},
        {"<socks_server_name>s</socks_server_name><use_http_proxy/>", true, true, 0},
        {"<use_http_proxy/><http_server_port>3128</http_server_port>", false, true, 3128},
        {"<unknown><http_server_name>x</http_server_name></unknown>", false, false, 0},
    };
    for (const auto& c : cases) {
        PROXY_INFO proxy;
        // Clearing sets the ports to 80, as the written form in the next test shows, yet a port
        // missing from the text reads as 0. The zeros below therefore come from parse and not from
        // the starting state.
        proxy.clear();
        ASSERT_EQ(parse_after_start(proxy, std::string(c.body) + "</proxy_info>"), 0) << c.body;
        EXPECT_EQ(proxy.present, c.present) << c.body;
        EXPECT_EQ(proxy.use_http_proxy, c.use_http_proxy) << c.body;
        EXPECT_EQ(proxy.http_server_port, c.http_port) << c.body;
        EXPECT_EQ(proxy.socks_server_port, 0) << c.body;
    }
    PROXY_INFO proxy;
    EXPECT_EQ(parse_after_start(proxy, "<use_http_proxy/>"), ERR_XML_PARSE);
}

TEST(ProxyInfo, WrittenForm) {
    PROXY_INFO proxy;
    proxy.clear();
    bounded_copy(proxy.http_user_passwd, "a<b&c", sizeof proxy.http_user_passwd);
    std::string text = written_to_text_io([&](TEXT_IO& out) { proxy.write(out); });
    // Comparing the whole text fixes the order of the elements as well as their values. Flags that
    // are off and the autodetect elements do not appear, while empty names are written as empty
    // elements.
    EXPECT_EQ(text,
              "<proxy_info>\n"
              "    <socks_server_name></socks_server_name>\n"
              "    <socks_server_port>80</socks_server_port>\n"
              "    <http_server_name></http_server_name>\n"
              "    <http_server_port>80</http_server_port>\n"
              "    <socks5_user_name></socks5_user_name>\n"
              "    <socks5_user_passwd></socks5_user_passwd>\n"
              "    <http_user_name></http_user_name>\n"
              "    <http_user_passwd>a&lt;b&amp;c</http_user_passwd>\n"
              "    <no_proxy></no_proxy>\n"
              "</proxy_info>\n");

    // Flags that are on are written as empty elements ahead of the server names. The autodetect
    // group appears after no_proxy, with its port still at the 80 set by clear.
    proxy.use_socks_proxy = true;
    proxy.use_http_auth = true;
    bounded_copy(proxy.autodetect_server_name, "wpad", sizeof proxy.autodetect_server_name);
    proxy.autodetect_protocol = 1;
    text = written_to_text_io([&](TEXT_IO& out) { proxy.write(out); });
    EXPECT_EQ(text.rfind("<proxy_info>\n    <use_socks_proxy/>\n    <use_http_auth/>\n", 0), 0u);
    EXPECT_NE(text.find("    <no_proxy></no_proxy>\n    <autodetect_protocol>1</autodetect_protocol>\n"
                        "    <autodetect_server_name>wpad</autodetect_server_name>\n"
                        "    <autodetect_port>80</autodetect_port>\n</proxy_info>\n"),
              std::string::npos);
}

TEST(Coprocs, SetAlwaysStartsWithTheProcessor) {
    COPROCS set;
    EXPECT_EQ(set.entry_count, 1);
    EXPECT_STREQ(set.entries[0].type, "CPU");
    // Reading an empty set is not an error and leaves the processor as entry 0, so device entries
    // start at index 1.
    ASSERT_EQ(parse_after_start(set, "</coprocs>"), 0);
    EXPECT_EQ(set.entry_count, 1);
    EXPECT_STREQ(set.entries[0].type, "CPU");

    // A second record of a kind is not listed twice; the set holds at most eight entries.
    ASSERT_EQ(parse_after_start(set, "<coproc_cuda><count>1</count></coproc_cuda>"
                                     "<coproc_cuda><count>2</count></coproc_cuda></coprocs>"),
              0);
    // The processor and one NVIDIA entry make two. The second record still overwrites the first in
    // the nvidia member, so the count there is 2.
    EXPECT_EQ(set.entry_count, 2);
    EXPECT_EQ(set.nvidia.coproc.count, 2);
    // The set already has two entries, so twelve more would make fourteen; those past the limit
    // are dropped. Each gets its own type name, so that none can be refused as a duplicate.
    for (int i = 0; i < 12; i++) {
        COPROC other;
        other.clear();
        snprintf(other.type, sizeof other.type, "kind%d", i);
        set.add(other);
    }
    EXPECT_EQ(set.entry_count, MAX_COPROC_ENTRIES);

    // The inner element is closed but the set is not, so the error comes from the outer level.
    EXPECT_EQ(parse_after_start(set, "<coproc_ati><count>1</count>"), ERR_XML_PARSE);
}

// Peak speed comes from the first source that works: a given peak_flops, then the native clock and
// unit counts, then the OpenCL figures, then a fixed fallback. For NVIDIA, a clock of 1000 and 2
// processors give 1000 * 1000 * 2 = 2,000,000, times 96 for version 2.1 = 192,000,000; major 1
// uses 24 and major 7 uses 384. A given available_ram likewise wins over the total, 9 against
// 4096, and an ATI localRAM of 2 becomes 2 * 1048576 bytes.
TEST(Coprocs, PeakFlopsAndMemoryEstimates) {
    struct {
        const char* element;
        double peak_flops;
        double available_ram;
    } cases[] = {
        {"<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount>"
         "<major>2</major><minor>1</minor><totalGlobalMem>4096</totalGlobalMem></coproc_cuda>",
         192000000, 4096},
        {"<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount>"
         "<major>1</major></coproc_cuda>",
         1000 * 1000.0 * 2 * 8 * 3, 0},
        {"<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>1</multiProcessorCount>"
         "<major>7</major></coproc_cuda>",
         1000 * 1000.0 * 192 * 2, 0},
        {"<coproc_cuda><coproc_opencl><max_compute_units>4</max_compute_units>"
         "<max_clock_frequency>1000</max_clock_frequency></coproc_opencl></coproc_cuda>",
         4 * 1000 * 16 * 1e6, 0},
        {"<coproc_cuda></coproc_cuda>", 5e10, 0},
        {"<coproc_cuda><peak_flops>7</peak_flops><available_ram>9</available_ram>"
         "<totalGlobalMem>4096</totalGlobalMem></coproc_cuda>",
         7, 9},
        {"<coproc_ati><wavefrontSize>64</wavefrontSize><engineClock>850</engineClock>"
         "<numberOfSIMD>20</numberOfSIMD><localRAM>2</localRAM></coproc_ati>",
         64 * 850 * 20 * 5 * 1e6, 2 * 1048576.0},
        {"<coproc_ati><coproc_opencl><max_compute_units>2</max_compute_units>"
         "<max_clock_frequency>100</max_clock_frequency></coproc_opencl></coproc_ati>",
         2 * 100 * 80 * 1e6, 0},
        {"<coproc_ati></coproc_ati>", 5e10, 0},
        // The product is taken in 32 bits, as the client does: 2^32 wraps to 0.
        {"<coproc_ati><wavefrontSize>65536</wavefrontSize><engineClock>65536</engineClock>"
         "<numberOfSIMD>1</numberOfSIMD></coproc_ati>",
         5e10, 0},
        {"<coproc_intel_gpu></coproc_intel_gpu>", 4.5e10, 0},
        {"<coproc_intel_gpu><coproc_opencl><max_compute_units>24</max_compute_units>"
         "<max_clock_frequency>1100</max_clock_frequency><global_mem_size>8589934592"
         "</global_mem_size></coproc_opencl></coproc_intel_gpu>",
         24 * 1100 * 8 * 1e6, 8589934592.0},
    };
    for (const auto& c : cases) {
        COPROCS set;
        ASSERT_EQ(parse_after_start(set, std::string(c.element) + "</coprocs>"), 0) << c.element;
        // One entry is the processor and the other the device under test, so the estimates are
        // read from index 1.
        ASSERT_EQ(set.entry_count, 2) << c.element;
        EXPECT_DOUBLE_EQ(set.entries[1].peak_flops, c.peak_flops) << c.element;
        EXPECT_DOUBLE_EQ(set.entries[1].available_ram, c.available_ram) << c.element;
        EXPECT_DOUBLE_EQ(set.entries[1].estimated_delay, -1) << c.element;
    }
}

// The three parts of a CAL version are packed into one number: 1.4.3 gives 1 * 10000000 + 4 *
// 10000 + 3 = 10040003. The same object is then read again with two parts only, and the result is
// 0, not the number left from before.
TEST(Coprocs, VersionNumbersAndTriples) {
    COPROC_ATI ati;
    ASSERT_EQ(parse_after_start(ati, "<CALVersion>1.4.3</CALVersion></coproc_ati>"), 0);
    EXPECT_EQ(ati.version_num, 10040003);
    ASSERT_EQ(parse_after_start(ati, "<CALVersion>1.4</CALVersion></coproc_ati>"), 0);
    EXPECT_EQ(ati.version_num, 0);

    // The version is major * 100 + minor, so 1.2 gives 102, and it needs the OpenCL prefix. The
    // revision is the number in parentheses times 100, so 1800.8 gives 180080. One that is absent,
    // unreadable or too large for an int gives 0 and leaves the version as it was found.
    struct {
        const char* version;
        int number;
        int revision;
    } cases[] = {
        {"OpenCL 1.2 (1.5)", 102, 150},
        {"OpenCL 3.0 CUDA", 300, 0},
        {"OpenCL 2.0 AMD-APP (1800.8)", 200, 180080},
        {"OpenCL 2.0 AMD-APP (1800.8) (x", 200, 0},  // only the last "(" counts
        {"Vendor 9.9", 0, 0},
        {"OpenCL 1.1 (99999999999999)", 101, 0},
    };
    for (const auto& c : cases) {
        COPROC_OPENCL_PROP prop;
        prop.clear();
        // This record's end tag is passed as an argument, so it has to match the tag appended
        // here.
        std::string text = opencl("opencl_device_version", c.version) + "</coproc_opencl>";
        ASSERT_EQ(parse_after_start(prop, text, "/coproc_opencl"), 0) << c.version;
        EXPECT_EQ(prop.opencl_device_version_int, c.number) << c.version;
        EXPECT_EQ(prop.opencl_driver_revision, c.revision) << c.version;
    }

    COPROC_CUDA cuda;
    // A list with fewer than three numbers fills the leading places and leaves the others at 0.
    ASSERT_EQ(parse_after_start(cuda, "<maxThreadsDim>1024 512</maxThreadsDim>"
                                      "<maxGridSize>7</maxGridSize></coproc_cuda>"),
              0);
    EXPECT_EQ(cuda.maxThreadsDim[0], 1024);
    EXPECT_EQ(cuda.maxThreadsDim[1], 512);
    EXPECT_EQ(cuda.maxThreadsDim[2], 0);
    EXPECT_EQ(cuda.maxGridSize[0], 7);
}

TEST(Coprocs, PciEntriesBoundedOnReadAndWrite) {
    // The text claims 100 devices and supplies 70 pci_info blocks, so neither number may be used
    // as an index limit without checking it against the array.
    std::string text = "<count>100</count>";
    for (int i = 0; i < 70; i++) {
        text += "<pci_info><bus_id>" + std::to_string(i) + "</bus_id></pci_info>";
    }
    COPROC_CUDA cuda;
    ASSERT_EQ(parse_after_start(cuda, text + "</coproc_cuda>"), 0);
    // Blocks are stored in the order read, so the one with bus 63 is at index 63, and the surplus
    // blocks after it overwrite nothing there.
    EXPECT_EQ(cuda.coproc.pci_infos[63].bus_id, 63);
    EXPECT_TRUE(cuda.coproc.pci_infos[63].present);

    std::string out = written_to_text_io([&](TEXT_IO& o) { cuda.write(o, false); });
    size_t blocks = 0;
    // Each search resumes one character past the last hit, so no tag is counted twice. The total
    // must equal the array's size and not the count of 100.
    for (size_t at = out.find("<pci_info>"); at != std::string::npos; at = out.find("<pci_info>", at + 1)) blocks++;
    EXPECT_EQ(blocks, size_t(MAX_PCI_INFOS_PER_COPROC));
    // With the second argument true, the writer leaves the PCI blocks out altogether.
    EXPECT_EQ(written_to_text_io([&](TEXT_IO& o) { cuda.write(o, true); }).find("<pci_info>"),
              std::string::npos);
}
