// Arbitrary bytes as "init_data.xml": the parser must neither crash nor overrun, and what
// it accepts must be writable and copyable.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "initdata/app_init_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return 0;
    APP_INIT_DATA record;
    record.clear();
    int status = parse_init_data_file(in, record);
    fclose(in);
    if (status == 0) {
        APP_INIT_DATA copy(record);
        FILE* out = fopen("/dev/null", "w");
        if (out) {
            write_init_data(out, copy);
            fclose(out);
        }
    }
    return 0;
}
