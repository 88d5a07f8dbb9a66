// The backtracking search the matcher had before its simulation of all ways at once: kept only
// as a test oracle (and a benchmark reference), never linked into the wrapper. It walks the node
// program depth first, remembers failed (node, position) pairs after 16384 steps, and cuts a
// loop round that comes back to the same BACK node at the same position.
#include "pattern_backtrack.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "archives/pattern_program.h"

using namespace pattern_program;

namespace {

// Backtracking can take exponential time on patterns such as (\w+_)+x. Every node's outcome
// depends only on its position in the subject, so once a search has taken this many steps
// it remembers which (node, position) pairs have failed and never explores them again.
constexpr uint64_t REMEMBER_AFTER_STEPS = 1u << 14;

class BACKTRACK {
public:
    BACKTRACK(const COMPILED_PATTERN& pattern, const unsigned char* subject, int64_t length,
              MATCH_SPAN* spans, int n)
        : prog_(pattern.program), size_(pattern.program_size), subject_(subject),
          length_(length), spans_(spans), n_(n) {}

    // 1: match from `start` (end_ holds where it ended); 0: none; error() tells a damaged program.
    int attempt(int64_t start) {
        for (int i = 0; i < n_; ++i) spans_[i] = {-1, -1};
        return match(FIRST_NODE, start);
    }

    int error() const { return error_; }
    int64_t end() const { return end_; }

private:
    const unsigned char* prog_;
    int32_t size_;
    const unsigned char* subject_;
    int64_t length_;
    MATCH_SPAN* spans_;
    int n_;
    int error_ = 0;
    int64_t end_ = -1;
    uint64_t steps_ = 0;
    uint64_t cuts_ = 0;
    std::unordered_set<uint64_t> failed_;
    std::vector<int64_t> back_at_;  // per BACK node: position of its latest use on the current path

    int corrupt(const char* message) {
        if (error_ == 0) {
            report_pattern_error(message);
            error_ = -99;
        }
        return 0;
    }

    bool node_ok(int32_t at, int32_t operand_bytes = 0) const {
        return at >= 1 && static_cast<int64_t>(at) + HEADER + operand_bytes <= size_;
    }

    // 0: no next node; -1: the link leaves the program.
    int32_t next(int32_t at) const {
        int32_t distance = ((prog_[at + 1] & 0x7F) << 8) | prog_[at + 2];
        if (distance == 0) return 0;
        int32_t target = prog_[at] == BACK ? at - distance : at + distance;
        return node_ok(target) ? target : -1;
    }

    static uint64_t key(int32_t at, int64_t pos) {
        return static_cast<uint64_t>(pos) * PATTERN_PROGRAM_LIMIT + static_cast<uint64_t>(at);
    }

    bool known_failure(int32_t at, int64_t pos) const {
        return steps_ > REMEMBER_AFTER_STEPS && failed_.count(key(at, pos)) != 0;
    }

    // An outcome that a cut loop shaped depends on the path that led here: not remembered.
    void remember_failure(int32_t at, int64_t pos, uint64_t cuts_before) {
        if (steps_ > REMEMBER_AFTER_STEPS && cuts_ == cuts_before && error_ == 0)
            failed_.insert(key(at, pos));
    }

    bool one_character(int32_t at, int64_t pos, bool* ok) {
        *ok = true;
        if (pos >= length_) return false;
        unsigned char c = subject_[pos];
        switch (prog_[at]) {
        case ANY_CHAR:
            return true;
        case ANY_OF:
        case ANY_BUT: {
            bool member = std::strchr(reinterpret_cast<const char*>(prog_ + at + HEADER), c) != nullptr;
            return member == (prog_[at] == ANY_OF);
        }
        case CLASS: {
            if (!node_ok(at, 1)) {
                *ok = false;
                return false;
            }
            unsigned char operand = prog_[at + HEADER];
            int number = operand & ~COMPLEMENT;
            if (number >= CLASS_COUNT) {
                *ok = false;
                return false;
            }
            return in_class(number, c) != ((operand & COMPLEMENT) != 0);
        }
        case EXACT:
            return prog_[at + HEADER] == c;
        default:
            *ok = false;
            return false;
        }
    }

    // How many characters from pos the single-character node at `at` matches in a row.
    int64_t repeat(int32_t at, int64_t pos) {
        if (!node_ok(at)) return corrupt("corrupted pointers");
        switch (prog_[at]) {
        case ANY_CHAR:
            return length_ - pos;
        case ANY_OF:
        case ANY_BUT:
        case CLASS:
        case EXACT: {
            int64_t count = 0;
            bool ok = true;
            while (one_character(at, pos + count, &ok)) ++count;
            if (!ok) return corrupt("regexp corruption");
            return count;
        }
        case END:
        case AT_START:
        case AT_END:
        case BRANCH:
        case BACK:
        case NOTHING:
        case STAR:
        case PLUS:
        case WORD_START:
        case WORD_END:
            report_pattern_error("internal error: bad call of regrepeat");
            return 0;
        default:
            if (prog_[at] >= OPEN && prog_[at] < CLOSE + 10) {
                report_pattern_error("internal error: bad call of regrepeat");
                return 0;
            }
            return corrupt("regexp corruption");
        }
    }

    // Whether the rest of the pattern from node `at` matches at pos.
    int match(int32_t at, int64_t pos) {
        while (at != 0) {
            if (!node_ok(at)) return corrupt("corrupted pointers");
            ++steps_;
            unsigned char kind = prog_[at];
            int32_t after = next(at);
            if (after < 0) return corrupt("corrupted pointers");
            switch (kind) {
            case END:
                end_ = pos;
                return 1;
            case AT_START:
                if (pos != 0) return 0;
                break;
            case AT_END:
                if (pos != length_) return 0;
                break;
            case ANY_CHAR:
            case ANY_OF:
            case ANY_BUT:
            case CLASS: {
                bool ok = true;
                if (!one_character(at, pos, &ok)) return ok ? 0 : corrupt("regexp corruption");
                ++pos;
                break;
            }
            case EXACT: {
                const unsigned char* run = prog_ + at + HEADER;
                int64_t length = static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(run)));
                if (length > length_ - pos || std::memcmp(run, subject_ + pos, static_cast<size_t>(length)) != 0)
                    return 0;
                pos += length;
                break;
            }
            case NOTHING:
                break;
            case BACK:
                return loop_back(at, after, pos);
            case BRANCH:
                if (after == 0 || prog_[after] != BRANCH) {
                    after = at + HEADER;  // a single alternative: no choice to remember
                    break;
                }
                return branches(at, pos);
            case STAR:
            case PLUS:
                return repetition(at, after, pos);
            case WORD_START:
                if (pos >= length_ || !is_word(subject_[pos]) || (pos > 0 && is_word(subject_[pos - 1])))
                    return 0;
                break;
            case WORD_END:
                if (pos < length_ && is_word(subject_[pos])) return 0;
                break;
            default:
                if (kind >= OPEN && kind < CLOSE + 10) return group_edge(at, after, pos);
                return corrupt("regexp corruption");
            }
            at = after;
        }
        return corrupt("corrupted pointers");
    }

    int branches(int32_t at, int64_t pos) {
        if (known_failure(at, pos)) return 0;
        uint64_t cuts_before = cuts_;
        for (int32_t branch = at; branch != 0 && prog_[branch] == BRANCH;) {
            if (match(branch + HEADER, pos)) return 1;
            if (error_ != 0) return 0;
            branch = next(branch);
            if (branch < 0) return corrupt("corrupted pointers");
        }
        remember_failure(at, pos, cuts_before);
        return 0;
    }

    int repetition(int32_t at, int32_t after, int64_t pos) {
        if (known_failure(at, pos)) return 0;
        uint64_t cuts_before = cuts_;
        // Only positions where the literal that follows can begin are worth trying.
        unsigned char next_char = 0;
        if (after != 0 && prog_[after] == EXACT) next_char = prog_[after + HEADER];
        int64_t count = repeat(at + HEADER, pos);
        if (error_ != 0) return 0;
        int64_t least = prog_[at] == STAR ? 0 : 1;
        for (int64_t j = count; j >= least; --j) {
            int64_t here = pos + j;
            if (next_char != 0 && (here >= length_ || subject_[here] != next_char)) continue;
            if (match(after, here)) return 1;
            if (error_ != 0) return 0;
        }
        remember_failure(at, pos, cuts_before);
        return 0;
    }

    // A word-boundary escape has width for the compiler but consumes nothing, so a loop
    // around it can come back to the same BACK at the same position: that round is cut,
    // which leaves the loop's other ways out (and so the outcome) as they were.
    int loop_back(int32_t at, int32_t after, int64_t pos) {
        if (back_at_.empty()) back_at_.assign(static_cast<size_t>(size_), -1);
        int64_t& latest = back_at_[static_cast<size_t>(at)];
        if (latest == pos) {
            ++cuts_;
            return 0;
        }
        int64_t saved = latest;
        latest = pos;
        int result = match(after, pos);
        back_at_[static_cast<size_t>(at)] = saved;
        return result;
    }

    int group_edge(int32_t at, int32_t after, int64_t pos) {
        unsigned char kind = prog_[at];
        bool open = kind < CLOSE;
        int32_t number = kind - (open ? OPEN : CLOSE);
        if (number == 0) {
            if (!node_ok(at, 2)) return corrupt("corrupted pointers");
            number = (prog_[at + HEADER] << 8) | prog_[at + HEADER + 1];
        }
        int result = match(after, pos);
        // Set on the way back from the success, innermost first: a repeated group keeps
        // the offsets of its last round.
        if (result == 1 && number >= 1 && number < n_) {
            int32_t& edge = open ? spans_[number].start : spans_[number].end;
            if (edge == -1) edge = static_cast<int32_t>(pos);
        }
        return result;
    }
};

}  // namespace

int backtrack_regexec(const COMPILED_PATTERN* pattern, const char* subject, int n, MATCH_SPAN* spans) {
    int worth = search_preamble(pattern, subject);
    if (worth != 1) return worth;
    if (spans == nullptr || n < 0) n = 0;

    const auto* text = reinterpret_cast<const unsigned char*>(subject);
    int64_t length = static_cast<int64_t>(std::strlen(subject));
    BACKTRACK search(*pattern, text, length, spans, n);
    int64_t last_start = pattern->anchored ? 0 : length;
    for (int64_t start = 0; start <= last_start; ++start) {
        if (pattern->first_character != 0 && text[start] != pattern->first_character) continue;
        int result = search.attempt(start);
        if (search.error() != 0) return search.error();
        if (result == 1) {
            if (n > 0) spans[0] = {static_cast<int32_t>(start), static_cast<int32_t>(search.end())};
            return 1;
        }
    }
    return 0;
}
