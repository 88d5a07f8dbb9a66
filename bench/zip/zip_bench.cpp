// The ZIP kit's benchmark driver: generates the synthetic corpus, packs and unpacks with the kit
// the way the zip facade asks it to (junk paths, strongest compression, quiet; overwrite, quiet),
// and deflates whole files with the deflater alone for comparison.
// bench/zip/run times it against the standard programs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "archives/zipkit/zipkit.h"
#include "support/background_work.h"

namespace {

// xorshift64*: fixed seeds give the same corpus on every machine.
struct RANDOM {
    uint64_t s;
    explicit RANDOM(uint64_t seed) : s(seed) {}
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) % n); }
};

bool write_generated(const std::string& path, size_t size, void (*fill)(RANDOM&, std::string&), uint64_t seed) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    RANDOM r(seed);
    std::string chunk;
    size_t written = 0;
    while (written < size) {
        chunk.clear();
        fill(r, chunk);
        size_t n = std::min(chunk.size(), size - written);
        fwrite(chunk.data(), 1, n, f);
        written += n;
    }
    return fclose(f) == 0;
}

// Log-like English text: a limited vocabulary in varying order.
void fill_text(RANDOM& r, std::string& out) {
    static const char* words[] = {"the", "task", "checkpoint", "wrote", "result", "of", "step", "and",
                                  "progress", "client", "reported", "seconds", "energy", "converged",
                                  "iteration", "residual", "is", "below", "tolerance", "particles",
                                  "grid", "cell", "boundary", "value", "updated", "with", "new", "input"};
    char head[64];
    for (int line = 0; line < 256; line++) {
        snprintf(head, sizeof head, "2024-%02u-%02u %02u:%02u:%02u [%s] ", 1 + r.below(12), 1 + r.below(28),
                 r.below(24), r.below(60), r.below(60), r.below(8) ? "info" : "warn");
        out += head;
        int n = 5 + static_cast<int>(r.below(12));
        for (int w = 0; w < n; w++) {
            out += words[r.below(sizeof words / sizeof *words)];
            out += w + 1 < n ? ' ' : '\n';
        }
    }
}

// Numeric CSV: an index, a timestamp and measurements with a few significant digits.
void fill_csv(RANDOM& r, std::string& out) {
    static uint64_t row = 0;
    char line[160];
    for (int i = 0; i < 256; i++, row++) {
        snprintf(line, sizeof line, "%llu,%llu,%.4f,%.6f,%d,%.2e\n", static_cast<unsigned long long>(row),
                 1700000000ull + row * 3, (r.below(2000000) - 1000000) / 1000.0, r.below(1000000) / 1e6,
                 static_cast<int>(r.below(100)), (1 + r.below(9999)) * 1e-3);
        out += line;
    }
}

// Binary records: little-endian counters, slowly varying doubles and padding, as simulation
// state files look.
void fill_binary(RANDOM& r, std::string& out) {
    static uint64_t record = 0;
    for (int i = 0; i < 512; i++, record++) {
        unsigned char rec[48] = {};
        memcpy(rec, &record, 8);
        double x = static_cast<double>(record % 1000) * 0.5 + r.below(16) / 1024.0;
        memcpy(rec + 8, &x, 8);
        uint32_t flags = r.below(4);
        memcpy(rec + 16, &flags, 4);
        for (int k = 20; k < 28; k++) rec[k] = static_cast<unsigned char>(r.below(256));
        out.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
}

void fill_random(RANDOM& r, std::string& out) {
    for (int i = 0; i < 8192; i++) {
        uint64_t v = r.next();
        out.append(reinterpret_cast<const char*>(&v), 8);
    }
}

int make_corpus(const std::string& dir) {
    struct FILE_SPEC {
        const char* name;
        size_t megabytes;
        void (*fill)(RANDOM&, std::string&);
    } corpus_files[] = {
        {"log_text_1.txt", 30, fill_text},
        {"log_text_2.txt", 25, fill_text},
        {"measurements_1.csv", 30, fill_csv},
        {"measurements_2.csv", 20, fill_csv},
        {"state.bin", 30, fill_binary},
        {"random.dat", 20, fill_random},
        {"small_1.txt", 1, fill_text},
        {"small_2.csv", 1, fill_csv},
    };
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (const FILE_SPEC& s : corpus_files) {
        std::string path = dir + "/" + s.name;
        if (!write_generated(path, s.megabytes << 20, s.fill, seed++)) {
            fprintf(stderr, "zip_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        printf("%s\n", path.c_str());
    }
    return 0;
}

// The deflater on its own, each file in one call at the given level: what the kit's chunking and
// its container cost beside it. Prints the member data's total size, a member being stored where
// deflate does not help.
int whole_files(int level, char** files, int count) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return 16;
    uint64_t total = 0;
    std::vector<unsigned char> in, out;
    for (int i = 0; i < count; i++) {
        FILE* f = fopen(files[i], "rb");
        if (!f) {
            fprintf(stderr, "zip_bench: cannot read %s\n", files[i]);
            return 18;
        }
        in.clear();
        unsigned char buf[1 << 16];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) in.insert(in.end(), buf, buf + n);
        fclose(f);
        out.resize(libdeflate_deflate_compress_bound(c, in.size()));
        size_t packed = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
        total += packed && packed < in.size() ? packed : in.size();
    }
    libdeflate_free_compressor(c);
    printf("%llu\n", static_cast<unsigned long long>(total));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "corpus" && argc == 3) return make_corpus(argv[2]);
    if (command == "pack" && argc >= 4) {
        ZIP_PACK_OPTIONS options;  // junk paths, level 9, quiet
        // ZIP_BENCH_THREADS=1 measures the single-threaded deflate path.
        if (const char* threads = getenv("ZIP_BENCH_THREADS")) options.threads = atoi(threads);
        // ZIP_BENCH_BACKGROUND=1 packs in background mode, as the wrapper's archive steps do.
        std::optional<BACKGROUND_WORK> background;
        if (const char* mode = getenv("ZIP_BENCH_BACKGROUND"); mode && atoi(mode) == 1) background.emplace();
        ZIP_FAILURE failure;
        int status = zipkit_pack(argv[2], std::vector<std::string>(argv + 3, argv + argc), options, failure);
        if (status != 0) fprintf(stderr, "zip_bench: %s (%s): %d\n", failure.text.c_str(), failure.name.c_str(), status);
        return status;
    }
    if (command == "unpack" && argc == 4) {
        ZIP_UNPACK_OPTIONS options;
        options.target_dir = argv[3];
        return zipkit_unpack(argv[2], options);
    }
    if (command == "whole" && argc >= 4) return whole_files(atoi(argv[2]), argv + 3, argc - 3);
    fprintf(stderr, "usage: zip_bench corpus DIR | pack ARCHIVE FILE... | unpack ARCHIVE DIR | whole LEVEL FILE...\n");
    return 16;
}
