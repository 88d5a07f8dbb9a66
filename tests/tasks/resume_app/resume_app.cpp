// resume_app: a task that sums a value per step, saves its place in a checkpoint and resumes
// from it, written soundly or with one of two faults that no single uninterrupted run shows:
//
//   resume_app sound --output FILE --checkpoint FILE --steps N --step-seconds S
//       resumes exactly where it stopped;
//   resume_app header-on-start --output FILE --checkpoint FILE --steps N --step-seconds S
//       appends a header line to its output on every start, so a restarted task repeats it;
//   resume_app progress-first --output FILE --checkpoint FILE --steps N --step-seconds S
//                             [--window S]
//       records a step as done in its checkpoint before doing it; a stop in between makes the
//       resumed task skip that step. --window waits that long between the two, so a trial's
//       random stop lands there reliably.
//
// The checkpoint itself is always replaced in one move: each mode has exactly its one fault.
// Exit status 0 on success, 2 for bad usage, 3 when a file cannot be written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

struct STATE {
    long step = 0;
    long long sum = 0;
};

STATE load(const std::string& path) {
    STATE s;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        STATE t;
        if (std::fscanf(f, "%ld %lld", &t.step, &t.sum) == 2) s = t;
        std::fclose(f);
    }
    return s;
}

bool save(const std::string& path, const STATE& s) {
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return false;
    bool ok = std::fprintf(f, "%ld %lld\n", s.step, s.sum) > 0;
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, path, ec);
    return ok && !ec;
}

long long value_of(long step) { return 1000 + step * step; }

void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int usage() {
    std::fprintf(stderr, "usage: resume_app sound|header-on-start|progress-first --output FILE "
                         "--checkpoint FILE --steps N --step-seconds S [--window S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    std::string output, checkpoint;
    long steps = 0;
    double step_seconds = 0, window = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--output") output = value;
        else if (key == "--checkpoint") checkpoint = value;
        else if (key == "--steps") steps = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "--step-seconds") step_seconds = std::strtod(value.c_str(), nullptr);
        else if (key == "--window") window = std::strtod(value.c_str(), nullptr);
        else return usage();
    }
    const bool header_on_start = mode == "header-on-start";
    const bool progress_first = mode == "progress-first";
    if ((!header_on_start && !progress_first && mode != "sound") || output.empty() ||
        checkpoint.empty() || steps <= 0)
        return usage();

    if (header_on_start) {
        FILE* out = std::fopen(output.c_str(), "a");
        if (!out) return 3;
        std::fprintf(out, "sum of %ld steps\n", steps);
        std::fclose(out);
    }
    STATE s = load(checkpoint);
    while (s.step < steps) {
        if (!progress_first) {
            pause(step_seconds);
            s.sum += value_of(s.step);
            ++s.step;
            if (!save(checkpoint, s)) return 3;
        } else {
            const STATE before = s;
            STATE recorded = before;
            ++recorded.step;
            if (!save(checkpoint, recorded)) return 3;
            pause(window);
            pause(step_seconds);
            s.sum = before.sum + value_of(before.step);
            s.step = recorded.step;
            // The sum reaches the checkpoint with the next step's record, one step late.
        }
    }
    if (progress_first && !save(checkpoint, s)) return 3;
    FILE* out = std::fopen(output.c_str(), header_on_start ? "a" : "w");
    if (!out) return 3;
    std::fprintf(out, "sum %lld\n", s.sum);
    std::fclose(out);
    return 0;
}
