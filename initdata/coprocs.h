// Coprocessor descriptions carried in the host record: the graphics processors of the
// three kinds the client knows, the processor itself as the first entry, and the OpenCL
// view of the processor. Nothing here reads the values; they are parsed from the init
// data and written back exactly, so a peer reading our file sees what the client wrote.
#pragma once

#include <cstdint>

struct TEXT_IO;
struct XML_READER;

// OpenCL properties of one device.
struct COPROC_OPENCL_PROP {
    void* device_id;  // the driver's handle; never parsed or written
    char name[256];
    char vendor[256];
    uint32_t vendor_id;
    int available;
    uint64_t half_fp_config;
    uint64_t single_fp_config;
    uint64_t double_fp_config;
    int endian_little;
    uint64_t execution_capabilities;
    char extensions[1024];
    uint64_t global_mem_size;
    uint64_t local_mem_size;
    uint32_t max_clock_frequency;
    uint32_t max_compute_units;
    char opencl_platform_version[64];
    char opencl_device_version[64];
    int opencl_device_version_int;  // major * 100 + minor, from opencl_device_version
    int opencl_driver_revision;     // the "(x.y" revision * 100, from opencl_device_version
    char opencl_driver_version[32];
    int device_num;
    double peak_flops;
    int is_used;  // 0 ignored by configuration, 1 not used, 2 used
    double opencl_available_ram;
    int opencl_device_index;

    void clear();
    // Reads elements until end_tag ("/coproc_opencl", "/opencl_cpu_info"); 0 or ERR_XML_PARSE.
    int parse(XML_READER& xp, const char* end_tag);
    void write(TEXT_IO& out, const char* tag, bool include_usage) const;
};

// The processor's OpenCL platform, as listed in the host record.
struct OPENCL_CPU_PROP {
    char platform_vendor[256];
    COPROC_OPENCL_PROP opencl_prop;

    void clear();
    // After the "cpu_opencl_prop" (or "opencl_cpu_prop") start tag; ERR_XML_PARSE when the vendor
    // is missing or input ends.
    int parse(XML_READER& xp);
    void write(TEXT_IO& out) const;
};

struct PCI_INFO {
    bool present;  // filled by a parsed pci_info element
    int bus_id;
    int device_id;
    int domain_id;

    void clear();
    // After the "pci_info" start tag; 0 or ERR_XML_PARSE.
    int parse(XML_READER& xp);
};

constexpr int MAX_PCI_INFOS_PER_COPROC = 64;

// The part common to every kind of coprocessor.
struct COPROC {
    char type[256];  // "CPU", "NVIDIA", "ATI" or "intel_gpu"
    int count;       // number of instances
    double peak_flops;
    bool have_cuda;
    bool have_cal;
    bool have_opencl;
    double available_ram;
    double req_secs;
    double req_instances;
    double estimated_delay;
    PCI_INFO pci_infos[MAX_PCI_INFOS_PER_COPROC];
    COPROC_OPENCL_PROP opencl_prop;

    void clear();
};

struct COPROC_CUDA {
    COPROC coproc;
    int cudaVersion;
    int drvVersion;
    char name[256];
    double totalGlobalMem;
    double sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    double memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;
    double totalConstMem;
    int major;
    int minor;
    double textureAlignment;
    int deviceOverlap;
    int multiProcessorCount;

    void clear();
    // After the "coproc_cuda" start tag; fills in peak_flops and available_ram left at 0.
    int parse(XML_READER& xp);
    void write(TEXT_IO& out, bool scheduler_rpc) const;
};

struct COPROC_ATI {
    COPROC coproc;
    char name[256];
    char CALVersion[50];
    int version_num;  // a * 10000000 + b * 10000 + c, from a CALVersion "a.b.c"
    bool atirt_detected;
    bool amdrt_detected;
    int target;
    int localRAM;
    int uncachedRemoteRAM;
    int cachedRemoteRAM;
    uint32_t engineClock;
    int memoryClock;
    int wavefrontSize;
    int numberOfSIMD;
    bool doublePrecision;
    int pitch_alignment;
    int surface_alignment;
    int maxResource1DWidth;
    int maxResource2DWidth;
    int maxResource2DHeight;

    void clear();
    int parse(XML_READER& xp);
    void write(TEXT_IO& out, bool scheduler_rpc) const;
};

struct COPROC_INTEL_GPU {
    COPROC coproc;
    char name[256];
    char version[50];

    void clear();
    int parse(XML_READER& xp);
    void write(TEXT_IO& out, bool scheduler_rpc) const;
};

constexpr int MAX_COPROC_ENTRIES = 8;

struct COPROCS {
    int entry_count;
    COPROC entries[MAX_COPROC_ENTRIES];  // entries[0] is always the "CPU" entry
    COPROC_CUDA nvidia;
    COPROC_ATI ati;
    COPROC_INTEL_GPU intel_gpu;

    COPROCS();
    void clear();
    // Does nothing when the set is full or a later entry already has the same type.
    void add(const COPROC& entry);
    // After the "coprocs" start tag; 0 at "/coprocs", ERR_XML_PARSE at end of input.
    int parse(XML_READER& xp);
    void write(TEXT_IO& out, bool scheduler_rpc) const;
};
