/*
 * Bridges the time before standard error has its file: between early_lines_start and the first
 * flush, each logged line goes to standard error and into one process-wide store.
 */
#include "diagnostics/early_lines.h"

void EARLY_LINES::keep(const std::string& line) {
    // While the tail holds a line, even one short enough for the head goes to the tail, which
    // keeps the lines in order.
    if (tail.empty() && head.size() + line.size() <= EARLY_LINES_HEAD_BYTES) {
        head += line;
        return;
    }
    tail.push_back(line);
    tail_bytes += line.size();
    while (tail_bytes > EARLY_LINES_TAIL_BYTES) {
        tail_bytes -= tail.front().size();
        tail.pop_front();
        ++dropped;
    }
}

std::string EARLY_LINES::text() const {
    std::string out = head;
    if (dropped > 0) {
        out += "(" + std::to_string(dropped) + " more lines were logged here)\n";
    }
    for (const std::string& line : tail) out += line;
    return out;
}

EARLY_LINES& early_lines() {
    static EARLY_LINES lines;
    return lines;
}

void early_lines_start() {
    early_lines() = EARLY_LINES();
    early_lines().keeping = true;
}

void early_lines_log(const char* text) {
    fputs(text, stderr);
    EARLY_LINES& lines = early_lines();
    if (lines.keeping) lines.keep(text);
}

void early_lines_flush(FILE* stream) {
    EARLY_LINES& lines = early_lines();
    if (!lines.keeping) return;
    const std::string text = lines.text();
    // The store is emptied before the write, which also turns keeping off, so a second flush
    // writes nothing.
    lines = EARLY_LINES();
    fputs(text.c_str(), stream);
    fflush(stream);
}

void early_lines_redirect(const char* path) {
    if (!early_lines().keeping) return;
    // Append mode preserves what the file already holds; if the reopening fails, the lines stay in
    // the store.
    if (!freopen(path, "a", stderr)) return;
    // setvbuf must come after the reopening and before the first write to the stream.
    setvbuf(stderr, nullptr, _IONBF, 0);
    early_lines_flush(stderr);
}
