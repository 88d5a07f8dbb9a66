/*
 * Clears, parses and writes the description of a host's coprocessors. Each kind has its own record
 * around a common COPROC part. The kinds' parsers clear the record, read elements in any order
 * until their own end tag, and only there work out what was not given, such as speed and memory;
 * input that ends earlier is ERR_XML_PARSE. COPROCS::parse sends each device element to the record
 * of its kind and, on success, copies the common part into a table of entries that starts with the
 * CPU. When writing, scheduler_rpc adds the request figures, and for the CUDA record it leaves out
 * the PCI blocks.
 */
#include "initdata/coprocs.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "support/errors.h"
#include "support/strings.h"
#include "support/xml.h"

namespace {

// Reads a uint64 element into a 32-bit field, keeping the low 32 bits as the client does.
bool parse_uint32(XML_READER& xp, const char* name, uint32_t& field) {
    uint64_t value;
    if (!xp.parse_uint64(name, value)) return false;
    // The cast drops the upper half instead of rejecting the value: 4294967298 is stored as 2.
    field = static_cast<uint32_t>(value);
    return true;
}

// Takes the buffer's size from its declared type, so the bound follows when an array is resized. A
// plain pointer doesn't compile here.
template <size_t N>
bool parse_field(XML_READER& xp, const char* name, char (&field)[N]) {
    return xp.parse_text(name, field, static_cast<int>(N));
}

// Elements of the part common to all kinds; have_cuda and have_cal are per kind.
bool parse_common(XML_READER& xp, COPROC& c) {
    // The chain stops at the first element that matches; false tells the caller to try the
    // elements of its own kind. The name is not among them, because each kind keeps it in its own
    // record.
    return xp.parse_int("count", c.count) || xp.parse_double("peak_flops", c.peak_flops) ||
           xp.parse_double("available_ram", c.available_ram) ||
           xp.parse_double("req_secs", c.req_secs) ||
           xp.parse_double("req_instances", c.req_instances) ||
           xp.parse_double("estimated_delay", c.estimated_delay) ||
           xp.parse_bool("have_opencl", c.have_opencl);
}

// "a b c": up to three integers; slots without a number keep their value.
bool parse_triple(XML_READER& xp, const char* name, int (&values)[3]) {
    char text[256];
    if (!xp.parse_text(name, text, sizeof text)) return false;
    // "512 256" sets the first two slots and leaves the third. The function still returns true
    // when no number is found, because the element has been read and must not be offered to
    // another parser.
    sscanf(text, "%d %d %d", &values[0], &values[1], &values[2]);
    return true;
}

// Brings a 64-bit result into an int through unsigned, so a value out of range keeps its low 32
// bits. Callers multiply in long long first, which avoids signed overflow on the way.
int to_int(long long value) { return static_cast<int>(static_cast<unsigned long long>(value)); }

// The name is a separate argument because it belongs to the record of the kind, not to the common
// part.
void write_common_head(TEXT_IO& out, const COPROC& c, const char* name) {
    out.print("   <count>%d</count>\n"
              "   <name>%s</name>\n"
              "   <available_ram>%f</available_ram>\n",
              c.count, name, c.available_ram);
}

// The three request figures are written only for a scheduler request; in any other output they are
// left out, and reading that back leaves them at their cleared values.
void write_request(TEXT_IO& out, const COPROC& c, bool scheduler_rpc) {
    if (!scheduler_rpc) return;
    out.print("   <req_secs>%f</req_secs>\n"
              "   <req_instances>%f</req_instances>\n"
              "   <estimated_delay>%f</estimated_delay>\n",
              c.req_secs, c.req_instances, c.estimated_delay);
}

}  // namespace

// Texts are emptied by their first byte alone. The derived version numbers are reset as well,
// since parse() may leave opencl_device_version_int as it finds it.
void COPROC_OPENCL_PROP::clear() {
    device_id = nullptr;
    name[0] = 0;
    vendor[0] = 0;
    vendor_id = 0;
    available = 0;
    half_fp_config = 0;
    single_fp_config = 0;
    double_fp_config = 0;
    endian_little = 0;
    execution_capabilities = 0;
    extensions[0] = 0;
    global_mem_size = 0;
    local_mem_size = 0;
    max_clock_frequency = 0;
    max_compute_units = 0;
    opencl_platform_version[0] = 0;
    opencl_device_version[0] = 0;
    opencl_device_version_int = 0;
    opencl_driver_revision = 0;
    opencl_driver_version[0] = 0;
    device_num = 0;
    peak_flops = 0;
    is_used = 0;
    opencl_available_ram = 0;
    opencl_device_index = 0;
}

// end_tag includes the slash, as in "/coproc_opencl", because the same record appears under
// several element names. Unlike the other parse methods here, this one doesn't clear the record
// first; the callers in this file have done so.
int COPROC_OPENCL_PROP::parse(XML_READER& xp, const char* end_tag) {
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        if (!strcmp(xp.item_text, end_tag)) {
            int major, minor;
            // Derived at the end tag, when the version text is sure to have been read if it was
            // present. "OpenCL 1.2" gives 1 * 100 + 2 = 102; a text of another form leaves the
            // number unchanged.
            if (sscanf(opencl_device_version, "OpenCL %d.%d", &major, &minor) == 2) {
                opencl_device_version_int = to_int(major * 100LL + minor);
            }
            opencl_driver_revision = 0;
            // The revision is taken from the last parenthesis of the version text. "(1084.4)"
            // gives 1084.4 * 100 + 0.5, cut to 108440; without a number there the revision stays
            // 0.
            const char* paren = strrchr(opencl_device_version, '(');
            float revision;
            if (paren && sscanf(paren, "(%f", &revision) == 1) {
                double scaled = revision * 100.0 + 0.5;
                // Converting a double outside the range of int is undefined, so such a revision is
                // left at 0. The comparison is also false for a NaN.
                if (scaled >= INT_MIN && scaled <= INT_MAX) opencl_driver_revision = static_cast<int>(scaled);
            }
            return 0;
        }
        if (parse_field(xp, "name", name)) continue;
        if (parse_field(xp, "vendor", vendor)) continue;
        if (parse_uint32(xp, "vendor_id", vendor_id)) continue;
        if (xp.parse_int("available", available)) continue;
        if (xp.parse_uint64("half_fp_config", half_fp_config)) continue;
        if (xp.parse_uint64("single_fp_config", single_fp_config)) continue;
        if (xp.parse_uint64("double_fp_config", double_fp_config)) continue;
        if (xp.parse_int("endian_little", endian_little)) continue;
        if (xp.parse_uint64("execution_capabilities", execution_capabilities)) continue;
        if (parse_field(xp, "extensions", extensions)) continue;
        if (xp.parse_uint64("global_mem_size", global_mem_size)) continue;
        if (xp.parse_uint64("local_mem_size", local_mem_size)) continue;
        if (parse_uint32(xp, "max_clock_frequency", max_clock_frequency)) continue;
        if (parse_uint32(xp, "max_compute_units", max_compute_units)) continue;
        if (parse_field(xp, "opencl_platform_version", opencl_platform_version)) continue;
        if (parse_field(xp, "opencl_device_version", opencl_device_version)) continue;
        if (parse_field(xp, "opencl_driver_version", opencl_driver_version)) continue;
        if (xp.parse_int("device_num", device_num)) continue;
        if (xp.parse_double("peak_flops", peak_flops)) continue;
        if (xp.parse_int("is_used", is_used)) continue;
        if (xp.parse_double("opencl_available_ram", opencl_available_ram)) continue;
        if (xp.parse_int("opencl_device_index", opencl_device_index)) continue;
        // None of the names matched, so the element is passed over with its content and the loop
        // goes on with the next tag.
        xp.skip_element(xp.item_text, false, "COPROC_OPENCL_PROP::parse");
    }
    return ERR_XML_PARSE;
}

// The two numbers derived from the device version are not written, because parse() works them out
// again from the text. Flags are reduced to 0 or 1, so an "available" read as 5 is written as 1.
void COPROC_OPENCL_PROP::write(TEXT_IO& out, const char* tag, bool include_usage) const {
    out.print("   <%s>\n"
              "      <name>%s</name>\n"
              "      <vendor>%s</vendor>\n"
              "      <vendor_id>%u</vendor_id>\n"
              "      <available>%d</available>\n"
              "      <half_fp_config>%llu</half_fp_config>\n"
              "      <single_fp_config>%llu</single_fp_config>\n"
              "      <double_fp_config>%llu</double_fp_config>\n"
              "      <endian_little>%d</endian_little>\n"
              "      <execution_capabilities>%llu</execution_capabilities>\n"
              "      <extensions>%s</extensions>\n"
              "      <global_mem_size>%llu</global_mem_size>\n"
              "      <local_mem_size>%llu</local_mem_size>\n"
              "      <max_clock_frequency>%u</max_clock_frequency>\n"
              "      <max_compute_units>%u</max_compute_units>\n"
              "      <opencl_platform_version>%s</opencl_platform_version>\n"
              "      <opencl_device_version>%s</opencl_device_version>\n"
              "      <opencl_driver_version>%s</opencl_driver_version>\n",
              tag, name, vendor, static_cast<unsigned>(vendor_id), available ? 1 : 0,
              static_cast<unsigned long long>(half_fp_config),
              static_cast<unsigned long long>(single_fp_config),
              static_cast<unsigned long long>(double_fp_config), endian_little ? 1 : 0,
              static_cast<unsigned long long>(execution_capabilities), extensions,
              static_cast<unsigned long long>(global_mem_size),
              static_cast<unsigned long long>(local_mem_size),
              static_cast<unsigned>(max_clock_frequency), static_cast<unsigned>(max_compute_units),
              opencl_platform_version, opencl_device_version, opencl_driver_version);
    // Every writer in this file passes false, so a record written by them comes back with these
    // five fields at their cleared values.
    if (include_usage) {
        out.print("      <is_used>%d</is_used>\n"
                  "      <device_num>%d</device_num>\n"
                  "      <peak_flops>%f</peak_flops>\n"
                  "      <opencl_available_ram>%f</opencl_available_ram>\n"
                  "      <opencl_device_index>%d</opencl_device_index>\n",
                  is_used, device_num, peak_flops, opencl_available_ram, opencl_device_index);
    }
    out.print("   </%s>\n", tag);
}

void OPENCL_CPU_PROP::clear() {
    platform_vendor[0] = 0;
    opencl_prop.clear();
}

int OPENCL_CPU_PROP::parse(XML_READER& xp) {
    // Also clears the nested OpenCL record, which its own parse() relies on.
    clear();
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        // The host record names the element both ways round; either end tag closes it.
        if (!strcmp(xp.item_text, "/opencl_cpu_prop") || !strcmp(xp.item_text, "/cpu_opencl_prop")) {
            // A record without a vendor is rejected even when its end tag was found; the nested
            // device information alone is not enough.
            return platform_vendor[0] ? 0 : ERR_XML_PARSE;
        }
        if (parse_field(xp, "platform_vendor", platform_vendor)) continue;
        if (!strcmp(xp.item_text, "opencl_cpu_info")) {
            int retval = opencl_prop.parse(xp, "/opencl_cpu_info");
            // The nested parser failed without reaching its end tag, so there is nothing left to
            // resume from at this level.
            if (retval) return retval;
            continue;
        }
        xp.skip_element(xp.item_text, false, "OPENCL_CPU_PROP::parse");
    }
    return ERR_XML_PARSE;
}

void OPENCL_CPU_PROP::write(TEXT_IO& out) const {
    out.print("<opencl_cpu_prop>\n   <platform_vendor>%s</platform_vendor>\n", platform_vendor);
    opencl_prop.write(out, "opencl_cpu_info", false);
    out.print("</opencl_cpu_prop>\n");
}

void PCI_INFO::clear() {
    present = false;
    bus_id = 0;
    device_id = 0;
    domain_id = 0;
}

int PCI_INFO::parse(XML_READER& xp) {
    clear();
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        if (!strcmp(xp.item_text, "/pci_info")) {
            // Set only at the end tag: a block that breaks off never counts as present, whatever
            // numbers it had already delivered.
            present = true;
            return 0;
        }
        if (xp.parse_int("bus_id", bus_id)) continue;
        if (xp.parse_int("device_id", device_id)) continue;
        if (xp.parse_int("domain_id", domain_id)) continue;
        xp.skip_element(xp.item_text, false, "PCI_INFO::parse");
    }
    return ERR_XML_PARSE;
}

// Leaves the type empty. The record of each kind calls this first and then fills in its own type
// and delay; doing it the other way round would wipe them.
void COPROC::clear() {
    type[0] = 0;
    count = 0;
    peak_flops = 0;
    have_cuda = false;
    have_cal = false;
    have_opencl = false;
    available_ram = 0;
    req_secs = 0;
    req_instances = 0;
    estimated_delay = 0;
    for (PCI_INFO& pci : pci_infos) pci.clear();
    opencl_prop.clear();
}

void COPROC_CUDA::clear() {
    coproc.clear();
    // The type is never read from the XML. It is set here, and COPROCS::add() tells entries apart
    // by it, so parse() has to start with clear().
    bounded_copy(coproc.type, "NVIDIA", sizeof coproc.type);
    coproc.estimated_delay = -1;
    cudaVersion = 0;
    drvVersion = 0;
    name[0] = 0;
    totalGlobalMem = 0;
    sharedMemPerBlock = 0;
    regsPerBlock = 0;
    warpSize = 0;
    memPitch = 0;
    maxThreadsPerBlock = 0;
    for (int& v : maxThreadsDim) v = 0;
    for (int& v : maxGridSize) v = 0;
    clockRate = 0;
    totalConstMem = 0;
    major = 0;
    minor = 0;
    textureAlignment = 0;
    deviceOverlap = 0;
    multiProcessorCount = 0;
}

int COPROC_CUDA::parse(XML_READER& xp) {
    clear();
    // Counts the PCI blocks stored so far and is the index of the next free slot.
    int pci_count = 0;
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        if (!strcmp(xp.item_text, "/coproc_cuda")) {
            // An explicit peak_flops is kept. Zero, which is also the cleared value, asks for the
            // estimate below.
            if (coproc.peak_flops == 0) {
                double flops;
                if (clockRate) {
                    int cores, ops;
                    // Picks the two factors by major: 1 gives 8 and 3, 2 gives 32 or 48 and 2
                    // depending on minor, and every other value, including a missing one, gives
                    // 192 and 2.
                    if (major == 1) {
                        cores = 8;
                        ops = 3;
                    } else if (major == 2) {
                        cores = minor ? 48 : 32;
                        ops = 2;
                    } else {
                        cores = 192;
                        ops = 2;
                    }
                    // The 1000.0 turns the whole product into a double before the integers can
                    // overflow. A clockRate of 1500000 with 16 multiprocessors, major 2 and minor
                    // 0 gives 1.5e9 * 16 * 32 * 2 = 1.536e12.
                    flops = clockRate * 1000.0 * multiProcessorCount * cores * ops;
                } else if (coproc.opencl_prop.max_compute_units) {
                    // Used when there is no clockRate. The product is 32-bit and wraps beyond
                    // 4294967295; 10 units at 1000 give 160000, so 1.6e11 after the scaling.
                    uint32_t units = coproc.opencl_prop.max_compute_units *
                                     coproc.opencl_prop.max_clock_frequency * 16u;
                    flops = units * 1e6;
                } else {
                    flops = 5e10;
                }
                // A factor that was missing makes the product 0 and a negative one can make it
                // negative; both end in the same default as having no data at all.
                coproc.peak_flops = flops > 0 ? flops : 5e10;
            }
            // The reported total stands in only when no available amount was given.
            if (coproc.available_ram == 0) coproc.available_ram = totalGlobalMem;
            return 0;
        }
        if (parse_common(xp, coproc)) continue;
        if (xp.parse_bool("have_cuda", coproc.have_cuda)) continue;
        if (xp.parse_int("cudaVersion", cudaVersion)) continue;
        if (xp.parse_int("drvVersion", drvVersion)) continue;
        if (parse_field(xp, "name", name)) continue;
        if (xp.parse_double("totalGlobalMem", totalGlobalMem)) continue;
        if (xp.parse_double("sharedMemPerBlock", sharedMemPerBlock)) continue;
        if (xp.parse_int("regsPerBlock", regsPerBlock)) continue;
        if (xp.parse_int("warpSize", warpSize)) continue;
        if (xp.parse_double("memPitch", memPitch)) continue;
        if (xp.parse_int("maxThreadsPerBlock", maxThreadsPerBlock)) continue;
        if (parse_triple(xp, "maxThreadsDim", maxThreadsDim)) continue;
        if (parse_triple(xp, "maxGridSize", maxGridSize)) continue;
        if (xp.parse_int("clockRate", clockRate)) continue;
        if (xp.parse_double("totalConstMem", totalConstMem)) continue;
        if (xp.parse_int("major", major)) continue;
        if (xp.parse_int("minor", minor)) continue;
        if (xp.parse_double("textureAlignment", textureAlignment)) continue;
        if (xp.parse_int("deviceOverlap", deviceOverlap)) continue;
        if (xp.parse_int("multiProcessorCount", multiProcessorCount)) continue;
        if (!strcmp(xp.item_text, "pci_info")) {
            PCI_INFO pci;
            // The parse must stay on the left of the &&. It consumes the whole block even when the
            // table is full; otherwise the block's children would be met by the outer loop. A
            // block that fails takes no slot, so the stored ones stay packed from index 0.
            if (pci.parse(xp) == 0 && pci_count < MAX_PCI_INFOS_PER_COPROC) {
                coproc.pci_infos[pci_count++] = pci;
            }
            continue;
        }
        // clear() has already reset this nested record, so the fields of an earlier device can't
        // show through.
        if (!strcmp(xp.item_text, "coproc_opencl")) {
            int retval = coproc.opencl_prop.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
        xp.skip_element(xp.item_text, false, "COPROC_CUDA::parse");
    }
    return ERR_XML_PARSE;
}

void COPROC_CUDA::write(TEXT_IO& out, bool scheduler_rpc) const {
    out.print("<coproc_cuda>\n");
    // The head takes the name from this record and the count and memory from the common part; the
    // elements that follow belong to this kind or depend on scheduler_rpc.
    write_common_head(out, coproc, name);
    out.print("   <have_cuda>%d</have_cuda>\n   <have_opencl>%d</have_opencl>\n",
              coproc.have_cuda ? 1 : 0, coproc.have_opencl ? 1 : 0);
    write_request(out, coproc, scheduler_rpc);
    out.print("   <peak_flops>%f</peak_flops>\n"
              "   <cudaVersion>%d</cudaVersion>\n"
              "   <drvVersion>%d</drvVersion>\n"
              "   <totalGlobalMem>%f</totalGlobalMem>\n"
              "   <sharedMemPerBlock>%f</sharedMemPerBlock>\n"
              "   <regsPerBlock>%d</regsPerBlock>\n"
              "   <warpSize>%d</warpSize>\n"
              "   <memPitch>%f</memPitch>\n"
              "   <maxThreadsPerBlock>%d</maxThreadsPerBlock>\n"
              "   <maxThreadsDim>%d %d %d</maxThreadsDim>\n"
              "   <maxGridSize>%d %d %d</maxGridSize>\n"
              "   <clockRate>%d</clockRate>\n"
              "   <totalConstMem>%f</totalConstMem>\n"
              "   <major>%d</major>\n"
              "   <minor>%d</minor>\n"
              "   <textureAlignment>%f</textureAlignment>\n"
              "   <deviceOverlap>%d</deviceOverlap>\n"
              "   <multiProcessorCount>%d</multiProcessorCount>\n",
              coproc.peak_flops, cudaVersion, drvVersion, totalGlobalMem, sharedMemPerBlock,
              regsPerBlock, warpSize, memPitch, maxThreadsPerBlock, maxThreadsDim[0],
              maxThreadsDim[1], maxThreadsDim[2], maxGridSize[0], maxGridSize[1],
              maxGridSize[2], clockRate, totalConstMem, major, minor, textureAlignment,
              deviceOverlap, multiProcessorCount);
    // The flag decides, not the contents: OpenCL data read without have_opencl being set is not
    // written back.
    if (coproc.have_opencl) coproc.opencl_prop.write(out, "coproc_opencl", false);
    if (!scheduler_rpc) {
        // One block per instance, but never past the entries the record holds.
        int n = coproc.count < MAX_PCI_INFOS_PER_COPROC ? coproc.count : MAX_PCI_INFOS_PER_COPROC;
        // A count of zero or less writes no block. Blocks come out in slot order, the order in
        // which parse() stored them.
        for (int i = 0; i < n; i++) {
            const PCI_INFO& pci = coproc.pci_infos[i];
            out.print("<pci_info>\n"
                      "   <bus_id>%d</bus_id>\n"
                      "   <device_id>%d</device_id>\n"
                      "   <domain_id>%d</domain_id>\n"
                      "</pci_info>\n",
                      pci.bus_id, pci.device_id, pci.domain_id);
        }
    }
    out.print("</coproc_cuda>\n");
}

void COPROC_ATI::clear() {
    coproc.clear();
    bounded_copy(coproc.type, "ATI", sizeof coproc.type);
    // Overrides the 0 from the common clear(), as the records of the other two kinds do.
    coproc.estimated_delay = -1;
    name[0] = 0;
    CALVersion[0] = 0;
    version_num = 0;
    atirt_detected = false;
    amdrt_detected = false;
    target = 0;
    localRAM = 0;
    uncachedRemoteRAM = 0;
    cachedRemoteRAM = 0;
    engineClock = 0;
    memoryClock = 0;
    wavefrontSize = 0;
    numberOfSIMD = 0;
    doublePrecision = false;
    pitch_alignment = 0;
    surface_alignment = 0;
    maxResource1DWidth = 0;
    maxResource2DWidth = 0;
    maxResource2DHeight = 0;
}

int COPROC_ATI::parse(XML_READER& xp) {
    clear();
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        if (!strcmp(xp.item_text, "/coproc_ati")) {
            int a, b, c;
            // All three parts are required. "1.4.900" gives 10000000 + 40000 + 900 = 10040900; any
            // other form leaves version_num at 0. The number itself is not written out, since it
            // can be rebuilt from the text.
            if (sscanf(CALVersion, "%d.%d.%d", &a, &b, &c) == 3) {
                version_num = to_int(a * 10000000LL + b * 10000LL + c);
            }
            if (coproc.peak_flops == 0) {
                // The client estimates in 32-bit unsigned arithmetic; so do we.
                double flops = 0;
                const COPROC_OPENCL_PROP& cl = coproc.opencl_prop;
                // The unit count decides which formula is used, not the result. With numberOfSIMD
                // set but engineClock missing the product is 0, and the default applies without
                // trying the OpenCL figures.
                if (numberOfSIMD) {
                    // The casts come before the multiplication, so every step is unsigned and
                    // wraps rather than overflowing. Wavefront size 64, clock 800 and 20 units
                    // give 64 * 800 * 20 * 5 = 5120000, so 5.12e12.
                    uint32_t units = static_cast<uint32_t>(wavefrontSize) * engineClock *
                                     static_cast<uint32_t>(numberOfSIMD) * 5u;
                    flops = units * 1e6;
                } else if (cl.max_compute_units) {
                    // The same estimate from the OpenCL record: 10 units at 1000 give 800000, so
                    // 8e11.
                    flops = static_cast<uint32_t>(cl.max_compute_units * cl.max_clock_frequency * 80u) * 1e6;
                }
                coproc.peak_flops = flops > 0 ? flops : 5e10;
            }
            // localRAM is scaled by 1048576, so 1024 becomes 1073741824. The factor is a double,
            // which keeps large values from overflowing an int.
            if (coproc.available_ram == 0) coproc.available_ram = localRAM * 1048576.0;
            return 0;
        }
        if (parse_common(xp, coproc)) continue;
        if (xp.parse_bool("have_cal", coproc.have_cal)) continue;
        if (parse_field(xp, "name", name)) continue;
        if (parse_field(xp, "CALVersion", CALVersion)) continue;
        if (xp.parse_bool("atirt_detected", atirt_detected)) continue;
        if (xp.parse_bool("amdrt_detected", amdrt_detected)) continue;
        if (xp.parse_int("target", target)) continue;
        if (xp.parse_int("localRAM", localRAM)) continue;
        if (xp.parse_int("uncachedRemoteRAM", uncachedRemoteRAM)) continue;
        if (xp.parse_int("cachedRemoteRAM", cachedRemoteRAM)) continue;
        if (parse_uint32(xp, "engineClock", engineClock)) continue;
        if (xp.parse_int("memoryClock", memoryClock)) continue;
        if (xp.parse_int("wavefrontSize", wavefrontSize)) continue;
        if (xp.parse_int("numberOfSIMD", numberOfSIMD)) continue;
        // Read through an int because the field is a bool and the element holds a number: any
        // value other than 0 means true.
        int dp;
        if (xp.parse_int("doublePrecision", dp)) {
            doublePrecision = dp != 0;
            continue;
        }
        if (xp.parse_int("pitch_alignment", pitch_alignment)) continue;
        if (xp.parse_int("surface_alignment", surface_alignment)) continue;
        if (xp.parse_int("maxResource1DWidth", maxResource1DWidth)) continue;
        if (xp.parse_int("maxResource2DWidth", maxResource2DWidth)) continue;
        if (xp.parse_int("maxResource2DHeight", maxResource2DHeight)) continue;
        if (!strcmp(xp.item_text, "coproc_opencl")) {
            int retval = coproc.opencl_prop.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
        xp.skip_element(xp.item_text, false, "COPROC_ATI::parse");
    }
    return ERR_XML_PARSE;
}

void COPROC_ATI::write(TEXT_IO& out, bool scheduler_rpc) const {
    out.print("<coproc_ati>\n");
    write_common_head(out, coproc, name);
    out.print("   <have_cal>%d</have_cal>\n   <have_opencl>%d</have_opencl>\n",
              coproc.have_cal ? 1 : 0, coproc.have_opencl ? 1 : 0);
    write_request(out, coproc, scheduler_rpc);
    out.print("   <peak_flops>%f</peak_flops>\n"
              "   <CALVersion>%s</CALVersion>\n"
              "   <target>%d</target>\n"
              "   <localRAM>%d</localRAM>\n"
              "   <uncachedRemoteRAM>%d</uncachedRemoteRAM>\n"
              "   <cachedRemoteRAM>%d</cachedRemoteRAM>\n"
              "   <engineClock>%u</engineClock>\n"
              "   <memoryClock>%d</memoryClock>\n"
              "   <wavefrontSize>%d</wavefrontSize>\n"
              "   <numberOfSIMD>%d</numberOfSIMD>\n"
              "   <doublePrecision>%d</doublePrecision>\n"
              "   <pitch_alignment>%d</pitch_alignment>\n"
              "   <surface_alignment>%d</surface_alignment>\n"
              "   <maxResource1DWidth>%d</maxResource1DWidth>\n"
              "   <maxResource2DWidth>%d</maxResource2DWidth>\n"
              "   <maxResource2DHeight>%d</maxResource2DHeight>\n",
              coproc.peak_flops, CALVersion, target, localRAM, uncachedRemoteRAM,
              cachedRemoteRAM, static_cast<unsigned>(engineClock), memoryClock, wavefrontSize,
              numberOfSIMD, doublePrecision ? 1 : 0, pitch_alignment, surface_alignment,
              maxResource1DWidth, maxResource2DWidth, maxResource2DHeight);
    // Unlike the other flags, these two are written as empty elements and only when true; leaving
    // one out reads back as false, its cleared value.
    if (atirt_detected) out.print("    <atirt_detected/>\n");
    if (amdrt_detected) out.print("    <amdrt_detected/>\n");
    if (coproc.have_opencl) coproc.opencl_prop.write(out, "coproc_opencl", false);
    out.print("</coproc_ati>\n");
}

// The smallest of the three records: beyond the common part it holds only a name and a version, so
// speed and memory estimates must come from OpenCL data.
void COPROC_INTEL_GPU::clear() {
    coproc.clear();
    bounded_copy(coproc.type, "intel_gpu", sizeof coproc.type);
    coproc.estimated_delay = -1;
    name[0] = 0;
    version[0] = 0;
}

int COPROC_INTEL_GPU::parse(XML_READER& xp) {
    clear();
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        if (!strcmp(xp.item_text, "/coproc_intel_gpu")) {
            const COPROC_OPENCL_PROP& cl = coproc.opencl_prop;
            if (coproc.peak_flops == 0) {
                // No separate test for missing data is needed. The OpenCL fields are cleared to 0,
                // so the product is 0 and the default 4.5e10 applies. With 24 units at 1000 it is
                // 192000, so 1.92e11.
                double flops = static_cast<uint32_t>(cl.max_compute_units * cl.max_clock_frequency * 8u) * 1e6;
                coproc.peak_flops = flops > 0 ? flops : 4.5e10;
            }
            // Without OpenCL data this stores 0 again, so the amount simply remains unknown.
            if (coproc.available_ram == 0) coproc.available_ram = static_cast<double>(cl.global_mem_size);
            return 0;
        }
        if (parse_common(xp, coproc)) continue;
        if (parse_field(xp, "name", name)) continue;
        if (parse_field(xp, "version", version)) continue;
        if (!strcmp(xp.item_text, "coproc_opencl")) {
            int retval = coproc.opencl_prop.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
        xp.skip_element(xp.item_text, false, "COPROC_INTEL_GPU::parse");
    }
    return ERR_XML_PARSE;
}

void COPROC_INTEL_GPU::write(TEXT_IO& out, bool scheduler_rpc) const {
    out.print("<coproc_intel_gpu>\n");
    write_common_head(out, coproc, name);
    out.print("   <have_opencl>%d</have_opencl>\n", coproc.have_opencl ? 1 : 0);
    write_request(out, coproc, scheduler_rpc);
    out.print("   <peak_flops>%f</peak_flops>\n   <version>%s</version>\n", coproc.peak_flops,
              version);
    // Keeps the two OpenCL figures that the estimates above start from, but only when have_opencl
    // is set.
    if (coproc.have_opencl) coproc.opencl_prop.write(out, "coproc_opencl", false);
    out.print("</coproc_intel_gpu>\n");
}

COPROCS::COPROCS() { clear(); }

void COPROCS::clear() {
    // The count must be 0 before the add() at the end, which is what places the CPU at index 0.
    // The entries are cleared too, so those beyond the count hold nothing from an earlier parse.
    entry_count = 0;
    for (COPROC& entry : entries) entry.clear();
    nvidia.clear();
    ati.clear();
    intel_gpu.clear();
    COPROC cpu;
    cpu.clear();
    bounded_copy(cpu.type, "CPU", sizeof cpu.type);
    add(cpu);
}

// Stores a copy, so later changes to a device record don't reach the table. A full table or a type
// already listed leaves it unchanged, and the caller isn't told.
void COPROCS::add(const COPROC& entry) {
    if (entry_count >= MAX_COPROC_ENTRIES) return;
    // Starts at 1 because index 0 is the CPU entry that clear() puts there; only the devices after
    // it are compared.
    for (int i = 1; i < entry_count; i++) {
        if (!strcmp(entries[i].type, entry.type)) return;
    }
    entries[entry_count++] = entry;
}

int COPROCS::parse(XML_READER& xp) {
    // Puts the CPU entry back and empties the three device records, so a device missing from the
    // input ends up with count 0 and is not written.
    clear();
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        if (!strcmp(xp.item_text, "/coprocs")) return 0;
        if (!strcmp(xp.item_text, "coproc_cuda")) {
            // A device that fails to parse is reset rather than left half filled, and gets no
            // entry. The loop goes on, so one bad device doesn't by itself fail the whole list.
            if (nvidia.parse(xp)) nvidia.clear();
            else add(nvidia.coproc);
            continue;
        }
        if (!strcmp(xp.item_text, "coproc_ati")) {
            if (ati.parse(xp)) ati.clear();
            else add(ati.coproc);
            continue;
        }
        if (!strcmp(xp.item_text, "coproc_intel_gpu")) {
            if (intel_gpu.parse(xp)) intel_gpu.clear();
            else add(intel_gpu.coproc);
            continue;
        }
        xp.skip_element(xp.item_text, false, "COPROCS::parse");
    }
    // The end tag was never found. The devices parsed up to then stay in the record, so a caller
    // that gets this error must not take it for empty.
    return ERR_XML_PARSE;
}

void COPROCS::write(TEXT_IO& out, bool scheduler_rpc) const {
    out.print("    <coprocs>\n");
    // A device counts as present when its count is not zero. The CPU entry is never written, since
    // clear() adds it again on every parse.
    if (nvidia.coproc.count) nvidia.write(out, scheduler_rpc);
    if (ati.coproc.count) ati.write(out, scheduler_rpc);
    if (intel_gpu.coproc.count) intel_gpu.write(out, scheduler_rpc);
    out.print("    </coprocs>\n");
}
