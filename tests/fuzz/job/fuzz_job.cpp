// Any bytes as job.xml: the grammar must refuse or accept them without a fault or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runner/job.h"
#include "support/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = fopen("/dev/null", "w");
    reset_job();
    job.log = quiet;
    job.nthreads = 12;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!in) return 0;
    TEXT_IO io(in);
    XML_READER xp(&io);
    parse_job(xp);
    fclose(in);
    return 0;
}
