// Host build: the portable records are tested here without the Win32 support half.
#include "initdata/platform.h"

#include <chrono>

FILE* initdata_open_for_reading(const char* path) { return fopen(path, "r"); }

double initdata_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
