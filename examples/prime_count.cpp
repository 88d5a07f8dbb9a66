// prime_count: the example job's program. It counts the primes below a limit with a segmented
// sieve, and shows the three things a task owes the wrapper:
//
//   * progress: it appends its fraction done (0..1) as a line to a file; the wrapper reads the
//     last number in that file once a second and reports it to the client;
//   * checkpoints: every few seconds it saves where it is to a file, replacing the old one in
//     one move, and on start it resumes from that file; the wrapper notices the new
//     modification time and records its own checkpoint, so a restarted job re-runs this task
//     and the task carries on where it saved;
//   * results: it writes its answer to a file that the job's output pattern packs.
//
//   prime_count count --limit N --checkpoint FILE --fraction FILE --output FILE
//   prime_count report --input FILE --output FILE
//
// Exit status 0 on success, 2 for bad usage, 3 when a file cannot be read or written.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct STATE {
    unsigned long long limit = 0;
    unsigned long long next = 2;   // first number not yet sieved
    unsigned long long count = 0;  // primes below next
    unsigned long long largest = 0;
};

bool load_state(const std::string& path, STATE& s) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    STATE t;
    bool ok = fscanf(f, "%llu %llu %llu %llu", &t.limit, &t.next, &t.count, &t.largest) == 4;
    fclose(f);
    // A checkpoint for another limit, or a damaged one, is no place to resume from.
    if (!ok || t.limit != s.limit || t.next < 2 || t.next > t.limit + 1) return false;
    s = t;
    return true;
}

bool save_state(const std::string& path, const STATE& s) {
    // Written aside and moved over the old file: a crash leaves the old state or the new one.
    const std::string temp = path + ".tmp";
    FILE* f = fopen(temp.c_str(), "w");
    if (!f) return false;
    bool ok = fprintf(f, "%llu %llu %llu %llu\n", s.limit, s.next, s.count, s.largest) > 0;
    ok = fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, path, ec);
    return ok && !ec;
}

void append_fraction(const std::string& path, double fraction) {
    if (FILE* f = fopen(path.c_str(), "a")) {
        fprintf(f, "%.6f\n", fraction);
        fclose(f);
    }
}

std::vector<unsigned> small_primes(unsigned long long up_to) {
    std::vector<char> composite(up_to + 1, 0);
    std::vector<unsigned> primes;
    for (unsigned long long i = 2; i <= up_to; ++i) {
        if (composite[i]) continue;
        primes.push_back(static_cast<unsigned>(i));
        for (unsigned long long j = i * i; j <= up_to; j += i) composite[j] = 1;
    }
    return primes;
}

int count(unsigned long long limit, const std::string& checkpoint, const std::string& fraction,
          const std::string& output) {
    STATE s;
    s.limit = limit;
    if (load_state(checkpoint, s)) {
        printf("resuming at %llu with %llu primes so far\n", s.next, s.count);
    }
    const auto root = static_cast<unsigned long long>(std::sqrt(static_cast<double>(limit))) + 1;
    const std::vector<unsigned> base = small_primes(root);
    const unsigned long long block = 1u << 20;
    std::vector<char> composite(block);

    using clock = std::chrono::steady_clock;
    auto last_save = clock::now();
    auto last_report = clock::time_point();
    while (s.next < limit) {
        const unsigned long long lo = s.next;
        const unsigned long long hi = std::min(limit, lo + block);  // sieve [lo, hi)
        std::fill(composite.begin(), composite.end(), 0);
        for (unsigned p : base) {
            const unsigned long long pp = 1ull * p * p;
            if (pp >= hi) break;
            unsigned long long start = std::max(pp, (lo + p - 1) / p * p);
            for (unsigned long long j = start; j < hi; j += p) composite[j - lo] = 1;
        }
        for (unsigned long long n = lo; n < hi; ++n) {
            if (!composite[n - lo]) {
                ++s.count;
                s.largest = n;
            }
        }
        s.next = hi;

        const auto now = clock::now();
        if (now - last_report >= std::chrono::milliseconds(500)) {
            append_fraction(fraction, static_cast<double>(s.next) / limit);
            last_report = now;
        }
        if (now - last_save >= std::chrono::seconds(3)) {
            if (!save_state(checkpoint, s)) {
                fprintf(stderr, "prime_count: can't write %s\n", checkpoint.c_str());
                return 3;
            }
            last_save = now;
        }
    }

    FILE* out = fopen(output.c_str(), "w");
    if (!out) {
        fprintf(stderr, "prime_count: can't write %s\n", output.c_str());
        return 3;
    }
    fprintf(out, "limit %llu\nprimes %llu\nlargest %llu\n", limit, s.count, s.largest);
    fclose(out);
    append_fraction(fraction, 1.0);
    printf("%llu primes below %llu, the largest %llu\n", s.count, limit, s.largest);
    return 0;
}

int report(const std::string& input, const std::string& output) {
    FILE* in = fopen(input.c_str(), "r");
    unsigned long long limit = 0, primes = 0, largest = 0;
    if (!in || fscanf(in, "limit %llu primes %llu largest %llu", &limit, &primes, &largest) != 3) {
        fprintf(stderr, "prime_count: can't read the count from %s\n", input.c_str());
        if (in) fclose(in);
        return 3;
    }
    fclose(in);
    FILE* out = fopen(output.c_str(), "w");
    if (!out) {
        fprintf(stderr, "prime_count: can't write %s\n", output.c_str());
        return 3;
    }
    // The prime number theorem's estimate next to the count, as a sanity check.
    const double estimate = limit / std::log(static_cast<double>(limit));
    fprintf(out, "Primes below %llu: %llu (largest %llu)\n", limit, primes, largest);
    fprintf(out, "x / ln x estimates %.0f; the count is %.2f%% above it\n", estimate,
            100.0 * (primes / estimate - 1));
    fclose(out);
    return 0;
}

int usage() {
    fprintf(stderr,
            "usage: prime_count count --limit N --checkpoint FILE --fraction FILE --output FILE\n"
            "       prime_count report --input FILE --output FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    std::string checkpoint, fraction, output, input;
    unsigned long long limit = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--limit") {
            limit = strtoull(value.c_str(), nullptr, 10);
        } else if (key == "--checkpoint") {
            checkpoint = value;
        } else if (key == "--fraction") {
            fraction = value;
        } else if (key == "--output") {
            output = value;
        } else if (key == "--input") {
            input = value;
        } else {
            return usage();
        }
    }
    if (mode == "count" && limit >= 2 && !checkpoint.empty() && !fraction.empty() &&
        !output.empty()) {
        return count(limit, checkpoint, fraction, output);
    }
    if (mode == "report" && !input.empty() && !output.empty()) return report(input, output);
    return usage();
}
