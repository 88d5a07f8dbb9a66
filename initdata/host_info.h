// The host record: processor, memory, disk, operating system and coprocessors of the
// computer, as the client describes it in the init data.
#pragma once

#include "initdata/coprocs.h"

struct TEXT_IO;
struct XML_READER;

constexpr int MAX_OPENCL_CPU_PLATFORMS = 4;

struct HOST_INFO {
    int timezone;
    char domain_name[256];
    char ip_addr[256];
    char host_cpid[64];
    int p_ncpus;
    char p_vendor[256];
    char p_model[256];
    char p_features[1024];  // lower-cased when parsed
    double p_fpops;         // never negative after parsing
    double p_iops;
    double p_membw;
    double p_calculated;
    bool p_vm_extensions_disabled;
    double m_nbytes;
    double m_cache;
    double m_swap;
    double d_total;
    double d_free;
    char os_name[256];
    char os_version[256];
    char product_name[256];  // written, never parsed
    char mac_address[256];   // written, never parsed
    char virtualbox_version[256];
    COPROCS coprocs;
    int opencl_cpu_count;  // valid entries of opencl_cpu_props
    OPENCL_CPU_PROP opencl_cpu_props[MAX_OPENCL_CPU_PLATFORMS];

    HOST_INFO();
    // Resets every field but coprocs.
    void clear();
    // After the "host_info" start tag; 0 at "/host_info", ERR_XML_PARSE at end of input.
    int parse(XML_READER& xp, bool benchmarks_only);
    int write(TEXT_IO& out, bool include_net_info, bool include_coprocs) const;
};
