// The pattern search: a simulation of the node program that runs every way of matching side
// by side, one subject character at a time, so a search costs at most the subject's length
// times the program's size whatever the pattern (a backtracking walk can take exponential time
// on nested loops such as (\w*\>[-.]?)+).
//
// The ways ("threads") are kept in priority order: the order in which a backtracking walk would
// try them, alternatives first to last, a repetition's longer counts first, and tries from an
// earlier start before those from a later one. Two threads that reach the same node at the same
// position have the same future, so only the first is kept; a thread that reaches the end node
// ends every thread behind it. The match reported is therefore the one the walk finds first.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archives/pattern.h"
#include "archives/pattern_program.h"

using namespace pattern_program;

namespace {

// A thread waiting at a node that consumes a character (or at END). `index` is the character of
// an EXACT run it compares next.
struct THREAD {
    int32_t at;
    int32_t index;
    int32_t slots;  // offset of its start and group offsets in the list's slot store
};

struct THREAD_LIST {
    std::vector<THREAD> threads;
    std::vector<int32_t> slots;  // per thread: the try's start, then start and end of groups 1..n-1
    void clear() {
        threads.clear();
        slots.clear();
    }
};

// One step of the closure walk: visit a node, or put a group offset back once everything
// behind the node that changed it has been explored.
struct STEP {
    enum KIND : unsigned char {
        VISIT,
        LOOP,
        RESTORE,
    };
    KIND what;
    int32_t at;     // VISIT, LOOP: the node; RESTORE: the slot
    int32_t value;  // RESTORE: the offset to put back
};

// Buffers kept from one search to the next on the same thread: the wrapper searches every
// name of the slot directory with every pattern, and most searches are short.
struct SCRATCH {
    // A node or thread key is taken when its mark holds the current generation: one generation
    // per subject position, so nothing needs clearing between positions or searches.
    std::vector<uint32_t> marks;
    uint32_t generation = 0;
    std::vector<int32_t> work;  // the slots of the thread being followed through the closure
    std::vector<int32_t> match;
    std::vector<STEP> stack;
    THREAD_LIST lists[2];
};

class SEARCH {
public:
    SEARCH(const COMPILED_PATTERN& pattern, const unsigned char* subject, int64_t length, int n,
           SCRATCH& scratch)
        : prog_(pattern.program), size_(pattern.program_size), subject_(subject),
          length_(length), groups_(n > 1 ? n - 1 : 0), stride_(1 + 2 * groups_),
          marks_(scratch.marks), generation_(scratch.generation), work_(scratch.work),
          match_(scratch.match), stack_(scratch.stack), lists_(scratch.lists) {
        if (marks_.size() < static_cast<size_t>(size_)) marks_.resize(static_cast<size_t>(size_), 0u);
        work_.assign(static_cast<size_t>(stride_), -1);
    }

    // 1 with the match in spans (n of them), 0 without one, -99 for a damaged program. A try
    // begins only where the subject holds prefix, the literal every match begins with.
    int run(const COMPILED_PATTERN& pattern, int n, MATCH_SPAN* spans, const char* prefix) {
        const int64_t last_start = pattern.anchored ? 0 : length_;
        prefix_ = prefix;
        prefix_length_ = std::strlen(prefix);
        THREAD_LIST* now = &lists_[0];
        THREAD_LIST* later = &lists_[1];
        now->clear();
        int64_t pos = 0;
        int64_t untried = 0;  // the first start position not tried yet
        for (;;) {
            if (now->threads.empty()) {
                // No way is open: go to where the next try can begin.
                if (found_) break;
                pos = next_start(untried, last_start);
                if (pos < 0) break;
                untried = pos + 1;
                new_generation();
                start_try(*now, pos);
                if (error_ != 0) return error_;
                continue;
            }
            later->clear();
            new_generation();
            const bool more = pos < length_;
            const unsigned char c = more ? subject_[pos] : 0;
            for (const THREAD& t : now->threads) {
                const int32_t* slots = &now->slots[static_cast<size_t>(t.slots)];
                if (prog_[t.at] == END) {
                    // Everything behind this thread comes later in the walk's order: drop it.
                    found_ = true;
                    match_.assign(slots, slots + stride_);
                    match_end_ = pos;
                    break;
                }
                if (!more) continue;
                step(*later, t, slots, c, pos + 1);
                if (error_ != 0) return error_;
            }
            if (!more) break;
            ++pos;
            if (!found_ && pos <= last_start && untried <= pos) {
                untried = pos + 1;
                // The try from a later start comes after every thread of the earlier ones.
                if (std::strncmp(reinterpret_cast<const char*>(subject_) + pos, prefix_, prefix_length_) == 0) {
                    start_try(*later, pos);
                    if (error_ != 0) return error_;
                }
            }
            std::swap(now, later);
        }
        if (!found_) return 0;
        if (n > 0) spans[0] = {match_[0], static_cast<int32_t>(match_end_)};
        for (int k = 1; k < n; ++k)
            spans[k] = {match_[static_cast<size_t>(2 * k - 1)], match_[static_cast<size_t>(2 * k)]};
        return 1;
    }

private:
    const unsigned char* prog_;
    int32_t size_;
    const unsigned char* subject_;
    int64_t length_;
    int groups_;
    int stride_;
    int error_ = 0;
    bool found_ = false;
    bool repeat_reported_ = false;
    int64_t match_end_ = -1;
    const char* prefix_ = "";
    size_t prefix_length_ = 0;
    std::vector<uint32_t>& marks_;
    uint32_t& generation_;
    std::vector<int32_t>& work_;
    std::vector<int32_t>& match_;
    std::vector<STEP>& stack_;
    THREAD_LIST* lists_;

    void new_generation() {
        if (++generation_ == 0) {
            std::fill(marks_.begin(), marks_.end(), 0u);
            generation_ = 1;
        }
    }

    // Every node offset, and every offset inside an EXACT run or a STAR/PLUS node's link, is a
    // key of its own: threads at different characters of one run stay apart.
    bool take(int32_t key) {
        uint32_t& mark = marks_[static_cast<size_t>(key)];
        if (mark == generation_) return false;
        mark = generation_;
        return true;
    }

    int64_t next_start(int64_t from, int64_t last_start) const {
        if (from > last_start) return -1;
        if (prefix_length_ == 0) return from;
        const char* text = reinterpret_cast<const char*>(subject_);
        const char* at = std::strstr(text + from, prefix_);
        return at && at - text <= last_start ? at - text : -1;
    }

    void corrupt(const char* message) {
        if (error_ == 0) {
            report_pattern_error(message);
            error_ = -99;
        }
    }

    bool node_ok(int32_t at, int32_t operand_bytes = 0) const {
        return at >= 1 && static_cast<int64_t>(at) + HEADER + operand_bytes <= size_;
    }

    // 0: no next node; -1: the link leaves the program.
    int32_t next(int32_t at) const {
        int32_t distance = link_distance(prog_, at);
        if (distance == 0) return 0;
        int32_t target = prog_[at] == BACK ? at - distance : at + distance;
        return node_ok(target) ? target : -1;
    }

    void add_thread(THREAD_LIST& list, int32_t at, int32_t index, int32_t key) {
        if (!take(key)) return;
        list.threads.push_back({at, index, static_cast<int32_t>(list.slots.size())});
        list.slots.insert(list.slots.end(), work_.begin(), work_.end());
    }

    void start_try(THREAD_LIST& list, int64_t pos) {
        std::fill(work_.begin(), work_.end(), -1);
        work_[0] = static_cast<int32_t>(pos);
        closure(list, FIRST_NODE, pos, STEP::VISIT);
    }

    // Whether the single-character node at `at` takes c; sets an error for a damaged node.
    bool takes(int32_t at, unsigned char c) {
        switch (prog_[at]) {
        case ANY_CHAR:
            return true;
        case ANY_OF:
        case ANY_BUT: {
            bool member = std::strchr(reinterpret_cast<const char*>(prog_ + at + HEADER), c) != nullptr;
            return member == (prog_[at] == ANY_OF);
        }
        case CLASS: {
            if (!node_ok(at, 1)) break;
            unsigned char operand = prog_[at + HEADER];
            int number = operand & ~COMPLEMENT;
            if (number >= CLASS_COUNT) break;
            return in_class(number, c) != ((operand & COMPLEMENT) != 0);
        }
        case EXACT:
            return prog_[at + HEADER] == c;
        default:
            break;
        }
        corrupt("regexp corruption");
        return false;
    }

    // Moves thread t over the character c (at pos - 1) into the list for pos.
    void step(THREAD_LIST& later, const THREAD& t, const int32_t* slots, unsigned char c, int64_t pos) {
        const unsigned char kind = prog_[t.at];
        std::copy(slots, slots + stride_, work_.begin());
        if (kind == STAR || kind == PLUS) {
            if (takes(t.at + HEADER, c)) closure(later, t.at, pos, STEP::LOOP);
            return;
        }
        if (kind == EXACT) {
            const unsigned char* run = prog_ + t.at + HEADER;
            if (run[t.index] != c) return;
            if (run[t.index + 1] != 0) {
                add_thread(later, t.at, t.index + 1, t.at + HEADER + t.index + 1);
                return;
            }
        } else if (!takes(t.at, c)) {
            return;
        }
        closure(later, next(t.at), pos, STEP::VISIT);
    }

    // Follows every node that consumes nothing from `at` at pos, in priority order, and adds a
    // thread to list for each consuming node (and END) reached first on the way.
    void closure(THREAD_LIST& list, int32_t at, int64_t pos, unsigned char what) {
        stack_.clear();
        stack_.push_back({static_cast<decltype(STEP::what)>(what), at, 0});
        while (!stack_.empty() && error_ == 0) {
            STEP s = stack_.back();
            stack_.pop_back();
            if (s.what == STEP::RESTORE) {
                work_[static_cast<size_t>(s.at)] = s.value;
                continue;
            }
            if (s.what == STEP::LOOP) {
                // After one more repetition: another one first, then what follows.
                add_thread(list, s.at, 0, s.at + 1);
                push(next(s.at));
                continue;
            }
            visit(list, s.at, pos);
        }
    }

    void push(int32_t at) {
        if (at < 0) return corrupt("corrupted pointers");
        stack_.push_back({STEP::VISIT, at, 0});
    }

    void visit(THREAD_LIST& list, int32_t at, int64_t pos) {
        // A chain that runs out before END.
        if (at == 0 || !node_ok(at)) return corrupt("corrupted pointers");
        if (!take(at)) return;
        const unsigned char kind = prog_[at];
        const int32_t after = next(at);
        if (after < 0) return corrupt("corrupted pointers");
        switch (kind) {
        case EXACT: {
            // A run that the subject does not hold here would carry a thread along for its
            // whole length for nothing (the tries from every start would pile up).
            const char* run = reinterpret_cast<const char*>(prog_ + at + HEADER);
            size_t length = std::strlen(run);
            if (static_cast<int64_t>(length) > length_ - pos || std::memcmp(run, subject_ + pos, length) != 0)
                return;
            list.threads.push_back({at, 0, static_cast<int32_t>(list.slots.size())});
            list.slots.insert(list.slots.end(), work_.begin(), work_.end());
            return;
        }
        case END:
        case ANY_CHAR:
        case ANY_OF:
        case ANY_BUT:
        case CLASS:
            // take() above has claimed the node's key for this thread.
            list.threads.push_back({at, 0, static_cast<int32_t>(list.slots.size())});
            list.slots.insert(list.slots.end(), work_.begin(), work_.end());
            return;
        case AT_START:
            if (pos == 0) push(after);
            return;
        case AT_END:
            if (pos == length_) push(after);
            return;
        case NOTHING:
        case BACK:
            return push(after);
        case WORD_START:
            if (pos < length_ && is_word(subject_[pos]) && (pos == 0 || !is_word(subject_[pos - 1])))
                push(after);
            return;
        case WORD_END:
            if (pos >= length_ || !is_word(subject_[pos])) push(after);
            return;
        case BRANCH:
            return branches(at, after);
        case STAR:
        case PLUS:
            return repetition(list, at, after);
        default:
            if (is_group_edge(kind)) return group_edge(at, after, pos);
            return corrupt("regexp corruption");
        }
    }

    void branches(int32_t at, int32_t after) {
        if (after == 0 || prog_[after] != BRANCH) return push(at + HEADER);
        // The stack gives the last pushed first: push the alternatives from last to first.
        const size_t bottom = stack_.size();
        for (int32_t branch = at; branch != 0 && prog_[branch] == BRANCH;) {
            stack_.push_back({STEP::VISIT, branch + HEADER, 0});
            branch = next(branch);
            if (branch < 0) return corrupt("corrupted pointers");
        }
        std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(bottom), stack_.end());
    }

    void repetition(THREAD_LIST& list, int32_t at, int32_t after) {
        const int32_t operand = at + HEADER;
        if (!node_ok(operand)) return corrupt("corrupted pointers");
        switch (prog_[operand]) {
        case ANY_CHAR:
        case ANY_OF:
        case ANY_BUT:
        case CLASS:
        case EXACT:
            break;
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
            // The compiler lets a word boundary be repeated; it counts no characters.
            if (!repeat_reported_) report_pattern_error("internal error: bad call of regrepeat");
            repeat_reported_ = true;
            if (prog_[at] == STAR) push(after);
            return;
        default:
            if (!is_group_edge(prog_[operand])) return corrupt("regexp corruption");
            if (!repeat_reported_) report_pattern_error("internal error: bad call of regrepeat");
            repeat_reported_ = true;
            if (prog_[at] == STAR) push(after);
            return;
        }
        // The operand first, then (STAR only: none is enough) what follows.
        add_thread(list, at, 0, at + 1);
        if (prog_[at] == STAR) push(after);
    }

    void group_edge(int32_t at, int32_t after, int64_t pos) {
        const unsigned char kind = prog_[at];
        const bool open = kind < CLOSE;
        int32_t number = kind - (open ? OPEN : CLOSE);
        if (number == 0) {
            if (!node_ok(at, 2)) return corrupt("corrupted pointers");
            number = (prog_[at + HEADER] << 8) | prog_[at + HEADER + 1];
        }
        if (number >= 1 && number <= groups_) {
            // The latest round of a repeated group gives its offsets.
            const int32_t slot = open ? 2 * number - 1 : 2 * number;
            stack_.push_back({STEP::RESTORE, slot, work_[static_cast<size_t>(slot)]});
            work_[static_cast<size_t>(slot)] = static_cast<int32_t>(pos);
        }
        push(after);
    }
};

// The literal every match begins with: the EXACT runs that open the single top-level
// alternative (after its ^), cut to the buffer. Empty when there is none or the program looks
// damaged (the search then reports the damage).
struct LITERAL {
    char text[64] = "";
    bool whole = false;   // the pattern is nothing but [^] text [$]
    bool at_end = false;  // ... and ends with $
};

void literal_prefix(const COMPILED_PATTERN& pattern, LITERAL& literal) {
    const unsigned char* program = pattern.program;
    const int32_t size = pattern.program_size;
    size_t length = 0;
    auto link = [&](int32_t at) -> int32_t {
        if (at < 1 || at + HEADER > size) return -1;
        int32_t distance = link_distance(program, at);
        if (distance == 0 || program[at] == BACK) return -1;
        return at + distance + HEADER <= size ? at + distance : -1;
    };
    int32_t after = link(FIRST_NODE);
    if (after < 0 || program[FIRST_NODE] != BRANCH || program[after] != END) return;
    int32_t scan = FIRST_NODE + HEADER;
    if (scan + HEADER > size) return;
    if (program[scan] == AT_START) scan = link(scan);
    for (; scan > 0 && program[scan] == EXACT; scan = link(scan)) {
        for (int32_t at = scan + HEADER; at < size && program[at] != 0; ++at) {
            if (length + 1 >= sizeof literal.text) return;
            literal.text[length++] = static_cast<char>(program[at]);
            literal.text[length] = '\0';
        }
    }
    if (scan > 0 && program[scan] == AT_END) {
        literal.at_end = true;
        scan = link(scan);
    }
    literal.whole = length > 0 && scan > 0 && program[scan] == END;
}

// The search for a pattern that is one literal, anchored or not: where it occurs first (where
// it ends the subject, for a $).
int literal_search(const COMPILED_PATTERN& pattern, const LITERAL& literal, const char* subject,
                   size_t length, int n, MATCH_SPAN* spans) {
    const size_t run = std::strlen(literal.text);
    const char* at = nullptr;
    if (pattern.anchored) {
        if (std::strncmp(subject, literal.text, run) == 0 && (!literal.at_end || length == run)) at = subject;
    } else if (literal.at_end) {
        if (length >= run && std::memcmp(subject + length - run, literal.text, run) == 0) at = subject + length - run;
    } else {
        at = std::strstr(subject, literal.text);
    }
    if (!at) return 0;
    for (int k = 0; k < n; ++k) spans[k] = {-1, -1};
    if (n > 0) spans[0] = {static_cast<int32_t>(at - subject), static_cast<int32_t>(at - subject) + static_cast<int32_t>(run)};
    return 1;
}

}  // namespace

int regexec(const COMPILED_PATTERN* pattern, const char* subject, int n, MATCH_SPAN* spans) {
    int worth = search_preamble(pattern, subject);
    if (worth != 1) return worth;
    if (spans == nullptr || n < 0) n = 0;

    const auto* text = reinterpret_cast<const unsigned char*>(subject);
    int64_t length = static_cast<int64_t>(std::strlen(subject));
    LITERAL literal;
    literal_prefix(*pattern, literal);
    const char* prefix = literal.text;
    int result = 0;
    if (literal.whole) {
        result = literal_search(*pattern, literal, subject, static_cast<size_t>(length), n, spans);
    } else if (pattern->anchored ? std::strncmp(subject, prefix, std::strlen(prefix)) == 0
                                 : prefix[0] == '\0' || std::strstr(subject, prefix) != nullptr) {
        // Most names lack the literal a pattern begins with: they need no search.
        static thread_local SCRATCH scratch;
        SEARCH search(*pattern, text, length, n, scratch);
        result = search.run(*pattern, n, spans, prefix);
    }
    // Spans are unset after a failed try; a subject where no try can begin leaves them alone.
    if (result == 0 && n > 0 &&
        (pattern->first_character == 0 ||
         std::memchr(subject, pattern->first_character, static_cast<size_t>(length)) != nullptr))
        for (int k = 0; k < n; ++k) spans[k] = {-1, -1};
    return result;
}
