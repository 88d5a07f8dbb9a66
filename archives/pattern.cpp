// The pattern matcher: a recursive-descent compiler into a linked node program, and a
// backtracking search over that program.
//
// Node layout: one kind byte, a two-byte link (a 15-bit distance, high 7 bits first; 0 means
// no next node; backward for BACK, forward otherwise), then the operand. The compiler runs
// twice over the pattern: the first pass only counts bytes and finds every error, the second
// writes into an allocation of exactly the counted size.
#include "archives/pattern.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

enum : unsigned char {
    END = 0,
    AT_START = 1,
    AT_END = 2,
    ANY_CHAR = 3,
    ANY_OF = 4,
    ANY_BUT = 5,
    BRANCH = 6,
    BACK = 7,
    EXACT = 8,
    NOTHING = 9,
    STAR = 10,
    PLUS = 11,
    CLASS = 12,
    WORD_START = 13,
    WORD_END = 14,
    OPEN = 20,   // 21-29: groups 1-9 in the kind; 20: two-byte group number as operand
    CLOSE = 30,  // likewise
};

constexpr int32_t HEADER = 3;
constexpr unsigned char COMPLEMENT = 0x80;
constexpr char META[] = "^$.[()|?+*\\";
constexpr char CLASS_LETTERS[] = "mabcdglpnsuxw";
constexpr int CLASS_COUNT = 13;

// The deepest nesting of groups whose smallest program (marker, BRANCH and END around the
// whole, OPEN, BRANCH and CLOSE for each group) stays below the limit.
constexpr int32_t MAX_NESTING = (PATTERN_PROGRAM_LIMIT - 1 - (1 + 2 * HEADER)) / (3 * HEADER);

// Parse flags of an atom, piece, alternative or group.
constexpr int HAS_WIDTH = 1;        // always consumes at least one character
constexpr int SIMPLE = 2;           // one single-character node: STAR and PLUS can take it
constexpr int STARTS_REPEATED = 4;  // begins with a piece repeated by * or +

bool is_repeat(char c) { return c == '*' || c == '+' || c == '?'; }

bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return is_upper(c) || is_lower(c); }
bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
bool is_word(unsigned char c) { return is_alnum(c) || c == '_'; }

// Our own tables rather than <cctype>: the classes must not move with the C locale, and
// bytes 0x80-0xFF belong to none of them.
bool in_class(int number, unsigned char c) {
    switch (number) {
    case 0: return is_alnum(c);
    case 1: return is_alpha(c);
    case 2: return c == ' ' || c == '\t';
    case 3: return (c >= 0x01 && c <= 0x1F) || c == 0x7F;
    case 4: return is_digit(c);
    case 5: return c >= 0x21 && c <= 0x7E;
    case 6: return is_lower(c);
    case 7: return c >= 0x20 && c <= 0x7E;
    case 8: return c >= 0x21 && c <= 0x7E && !is_alnum(c);
    case 9: return c == ' ' || (c >= '\t' && c <= '\r');
    case 10: return is_upper(c);
    case 11: return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 12: return is_word(c);
    default: return false;
    }
}

int class_number(unsigned char letter) {
    unsigned char lower = is_upper(letter) ? static_cast<unsigned char>(letter - 'A' + 'a') : letter;
    for (int i = 0; i < CLASS_COUNT; ++i)
        if (static_cast<unsigned char>(CLASS_LETTERS[i]) == lower) return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Compiler

class Compiler {
public:
    // code == nullptr: the counting pass.
    Compiler(const char* pattern, unsigned char* code, int64_t capacity)
        : p_(pattern), code_(code), capacity_(capacity) {}

    // The whole program: marker byte, then the top-level expression. Returns the flags.
    int compile() {
        byte(PATTERN_MAGIC);
        int flags = 0;
        expression(false, &flags);
        return flags;
    }

    int error() const { return error_; }
    const char* message() const { return message_; }
    int64_t size() const { return size_; }
    int32_t group_count() const { return next_group_; }

private:
    const char* p_;
    unsigned char* code_;
    int64_t capacity_;
    int64_t size_ = 0;
    int32_t next_group_ = 1;
    int32_t depth_ = 0;
    int error_ = 0;
    const char* message_ = nullptr;

    int64_t fail(int result, const char* message) {
        if (error_ == 0) {
            error_ = result;
            message_ = message;
        }
        return -1;
    }

    // The emitting pass writes exactly what the counting pass counted; running past the
    // allocation would mean the two passes disagree.
    bool room(int64_t bytes) {
        if (code_ == nullptr) return true;
        if (size_ + bytes <= capacity_) return true;
        fail(-99, "internal error: junk on end");
        return false;
    }

    void byte(unsigned char c) {
        if (!room(1)) return;
        if (code_ != nullptr) code_[size_] = c;
        ++size_;
    }

    int64_t node(unsigned char kind) {
        int64_t at = size_;
        if (!room(HEADER)) return at;
        if (code_ != nullptr) {
            code_[at] = kind;
            code_[at + 1] = 0;
            code_[at + 2] = 0;
        }
        size_ += HEADER;
        return at;
    }

    int64_t group_node(unsigned char base, int32_t number) {
        if (number <= 9) return node(static_cast<unsigned char>(base + number));
        int64_t at = node(base);
        byte(static_cast<unsigned char>(number >> 8));
        byte(static_cast<unsigned char>(number & 0xFF));
        return at;
    }

    // Puts a fresh node in front of the already emitted operand at `at`; links are relative,
    // so the moved nodes stay intact.
    void insert(unsigned char kind, int64_t at) {
        if (!room(HEADER)) return;
        if (code_ != nullptr) {
            std::memmove(code_ + at + HEADER, code_ + at, static_cast<size_t>(size_ - at));
            code_[at] = kind;
            code_[at + 1] = 0;
            code_[at + 2] = 0;
        }
        size_ += HEADER;
    }

    int64_t next(int64_t at) const {
        int32_t distance = ((code_[at + 1] & 0x7F) << 8) | code_[at + 2];
        if (distance == 0) return -1;
        return code_[at] == BACK ? at - distance : at + distance;
    }

    // Links the last node of the chain starting at `at` to `target`.
    void tail(int64_t at, int64_t target) {
        if (code_ == nullptr || error_ != 0) return;
        int64_t scan = at;
        for (int64_t n = next(scan); n >= 0; n = next(scan)) scan = n;
        int64_t distance = code_[scan] == BACK ? scan - target : target - scan;
        code_[scan + 1] = static_cast<unsigned char>((distance >> 8) & 0x7F);
        code_[scan + 2] = static_cast<unsigned char>(distance & 0xFF);
    }

    // tail() on the alternative of a BRANCH; other nodes carry no alternative.
    void operand_tail(int64_t at, int64_t target) {
        if (code_ == nullptr || error_ != 0 || code_[at] != BRANCH) return;
        tail(at + HEADER, target);
    }

    // Alternatives separated by '|'; for a group, framed by OPEN and CLOSE. Every
    // alternative continues at the node after the frame.
    int64_t expression(bool group, int* flags) {
        *flags = HAS_WIDTH;
        int64_t first = -1;
        int32_t number = 0;
        if (group) {
            if (next_group_ > PATTERN_MAX_GROUPS) return fail(-99, "Too many ()");
            // Every open group holds at least an OPEN, a BRANCH and a CLOSE node, so nesting
            // this deep can only end in a program over the limit. Stopping here keeps the
            // parser's recursion within any thread's stack.
            if (depth_ >= MAX_NESTING) return fail(-2, "regexp too big");
            number = next_group_++;
            ++depth_;
            first = group_node(OPEN, number);
        }
        for (;;) {
            int alternative_flags = 0;
            int64_t branch = alternative(&alternative_flags);
            if (error_ != 0) return -1;
            if (first < 0)
                first = branch;
            else
                tail(first, branch);
            if (!(alternative_flags & HAS_WIDTH)) *flags &= ~HAS_WIDTH;
            *flags |= alternative_flags & STARTS_REPEATED;
            if (*p_ != '|') break;
            ++p_;
        }
        if (group) --depth_;
        int64_t ender = group ? group_node(CLOSE, number) : node(END);
        tail(first, ender);
        if (code_ != nullptr && error_ == 0)
            for (int64_t scan = first; scan >= 0; scan = next(scan)) operand_tail(scan, ender);
        if (group) {
            if (*p_ != ')') return fail(-4, "unterminated ()");
            ++p_;
        } else if (*p_ != '\0') {
            if (*p_ == ')') return fail(-4, "unmatched ()");
            return fail(-99, "internal error: junk on end");
        }
        return first;
    }

    // A BRANCH followed by a sequence of pieces; an empty one matches the empty string.
    int64_t alternative(int* flags) {
        *flags = 0;
        int64_t branch = node(BRANCH);
        int64_t chain = -1;
        while (*p_ != '\0' && *p_ != '|' && *p_ != ')') {
            int piece_flags = 0;
            int64_t latest = piece(&piece_flags);
            if (error_ != 0) return -1;
            *flags |= piece_flags & HAS_WIDTH;
            if (chain < 0)
                *flags |= piece_flags & STARTS_REPEATED;
            else
                tail(chain, latest);
            chain = latest;
        }
        if (chain < 0) node(NOTHING);
        return branch;
    }

    int64_t piece(int* flags) {
        int atom_flags = 0;
        int64_t start = atom(&atom_flags);
        if (error_ != 0) return -1;
        char op = *p_;
        if (!is_repeat(op)) {
            *flags = atom_flags;
            return start;
        }
        // A loop around something that may match nothing would never advance.
        if (!(atom_flags & HAS_WIDTH) && op != '?') return fail(-7, "*+ operand could be empty");
        *flags = op == '+' ? HAS_WIDTH | STARTS_REPEATED : op == '*' ? STARTS_REPEATED : 0;

        if (op == '*' && (atom_flags & SIMPLE)) {
            insert(STAR, start);
        } else if (op == '*') {
            // BRANCH(atom, BACK to this BRANCH) then BRANCH(NOTHING): one more round first.
            insert(BRANCH, start);
            operand_tail(start, node(BACK));
            operand_tail(start, start);
            tail(start, node(BRANCH));
            tail(start, node(NOTHING));
        } else if (op == '+' && (atom_flags & SIMPLE)) {
            insert(PLUS, start);
        } else if (op == '+') {
            // atom, BRANCH(BACK to the atom), BRANCH(NOTHING).
            int64_t loop = node(BRANCH);
            tail(start, loop);
            tail(node(BACK), start);
            tail(loop, node(BRANCH));
            tail(start, node(NOTHING));
        } else {
            // BRANCH(atom) then BRANCH(NOTHING): the atom is tried first.
            insert(BRANCH, start);
            tail(start, node(BRANCH));
            int64_t nothing = node(NOTHING);
            tail(start, nothing);
            operand_tail(start, nothing);
        }
        ++p_;
        if (is_repeat(*p_)) return fail(-7, "nested *?+");
        return start;
    }

    int64_t atom(int* flags) {
        *flags = 0;
        int64_t start = -1;
        char c = *p_++;
        switch (c) {
        case '^':
            start = node(AT_START);
            break;
        case '$':
            start = node(AT_END);
            break;
        case '.':
            start = node(ANY_CHAR);
            *flags = HAS_WIDTH | SIMPLE;
            break;
        case '[':
            start = set();
            *flags = HAS_WIDTH | SIMPLE;
            break;
        case '(': {
            int group_flags = 0;
            start = expression(true, &group_flags);
            *flags = group_flags & (HAS_WIDTH | STARTS_REPEATED);
            break;
        }
        case '\0':
        case '|':
        case ')':
            // The alternative stops before these.
            return fail(-99, "internal error: \\0|) unexpected");
        case '?':
        case '+':
        case '*':
            return fail(-7, "?+* follows nothing");
        case '\\': {
            unsigned char letter = static_cast<unsigned char>(*p_);
            if (letter == '\0') return fail(-8, "trailing \\");
            ++p_;
            int number = class_number(letter);
            if (number >= 0) {
                start = node(CLASS);
                byte(static_cast<unsigned char>(number | (is_upper(letter) ? COMPLEMENT : 0)));
            } else if (letter == '<') {
                start = node(WORD_START);
            } else if (letter == '>') {
                start = node(WORD_END);
            } else {
                start = node(EXACT);
                byte(letter);
                byte('\0');
            }
            *flags = HAS_WIDTH | SIMPLE;
            break;
        }
        default: {
            --p_;
            size_t length = std::strcspn(p_, META);
            if (length == 0) return fail(-99, "internal error: strcspn 0");
            // In "abc*" the repetition takes only the c.
            if (length > 1 && is_repeat(p_[length])) --length;
            start = node(EXACT);
            for (size_t i = 0; i < length; ++i) byte(static_cast<unsigned char>(p_[i]));
            byte('\0');
            p_ += length;
            *flags = HAS_WIDTH | (length == 1 ? SIMPLE : 0);
            break;
        }
        }
        return start;
    }

    // After '['. A ']' or '-' first is a member; a '-' last is a member; x-y adds the bytes
    // from x to y. No escapes inside.
    int64_t set() {
        int64_t start;
        if (*p_ == '^') {
            start = node(ANY_BUT);
            ++p_;
        } else {
            start = node(ANY_OF);
        }
        int previous = -1;
        if (*p_ == ']' || *p_ == '-') {
            previous = static_cast<unsigned char>(*p_++);
            byte(static_cast<unsigned char>(previous));
        }
        while (*p_ != '\0' && *p_ != ']') {
            if (*p_ == '-' && p_[1] != ']' && p_[1] != '\0' && previous >= 0) {
                int last = static_cast<unsigned char>(p_[1]);
                if (last < previous) return fail(-5, "invalid [] range");
                // The range's first byte is already a member.
                for (int member = previous + 1; member <= last; ++member)
                    byte(static_cast<unsigned char>(member));
                previous = last;
                p_ += 2;
            } else {
                previous = static_cast<unsigned char>(*p_++);
                byte(static_cast<unsigned char>(previous));
            }
        }
        byte('\0');
        if (*p_ != ']') return fail(-6, "unmatched []");
        ++p_;
        return start;
    }
};

// ---------------------------------------------------------------------------------------------
// Search

// Backtracking can take exponential time on patterns such as (\w+_)+x. Every node's outcome
// depends only on its position in the subject, so once a search has taken this many steps
// it remembers which (node, position) pairs have failed and never explores them again.
constexpr uint64_t REMEMBER_AFTER_STEPS = 1u << 14;

class Search {
public:
    Search(const COMPILED_PATTERN& pattern, const unsigned char* subject, int64_t length,
           MATCH_SPAN* spans, int n)
        : prog_(pattern.program), size_(pattern.program_size), subject_(subject),
          length_(length), spans_(spans), n_(n) {}

    // 1: match from `start` (end_ holds where it ended); 0: none; error() tells a damaged program.
    int attempt(int64_t start) {
        for (int i = 0; i < n_; ++i) spans_[i] = {-1, -1};
        return match(1, start);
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
        case END: case AT_START: case AT_END: case BRANCH: case BACK: case NOTHING:
        case STAR: case PLUS: case WORD_START: case WORD_END:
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

void report_pattern_error(const char* message) {
    std::fprintf(stderr, "REGEXP ERROR: %s\n", message);
}

int re_comp_w(COMPILED_PATTERN** out, const char* pattern) {
    if (out == nullptr) {
        report_pattern_error("Invalid out regexp pointer");
        return -1;
    }
    if (pattern == nullptr) {
        report_pattern_error("Invalid expression");
        return -1;
    }

    Compiler counter(pattern, nullptr, 0);
    counter.compile();
    if (counter.error() != 0) {
        report_pattern_error(counter.message());
        return counter.error();
    }
    if (counter.size() >= PATTERN_PROGRAM_LIMIT) {
        report_pattern_error("regexp too big");
        return -2;
    }

    int64_t size = counter.size();
    auto* record = static_cast<COMPILED_PATTERN*>(std::malloc(sizeof(COMPILED_PATTERN) + static_cast<size_t>(size)));
    if (record == nullptr) {
        report_pattern_error("out of space");
        return -3;
    }
    unsigned char* program = reinterpret_cast<unsigned char*>(record + 1);
    Compiler emitter(pattern, program, size);
    int flags = emitter.compile();
    // Both passes read the same text, so they cannot disagree unless the code is broken.
    if (emitter.error() != 0 || emitter.size() != size) {
        std::free(record);
        report_pattern_error(emitter.message() != nullptr ? emitter.message() : "internal error: junk on end");
        return -99;
    }

    record->group_count = emitter.group_count();
    record->first_character = 0;
    record->anchored = 0;
    record->must_have = nullptr;
    record->must_have_length = 0;
    record->program_size = static_cast<int32_t>(size);
    record->program = program;

    auto link = [&](int32_t at) {
        int32_t distance = ((program[at + 1] & 0x7F) << 8) | program[at + 2];
        if (distance == 0) return 0;
        return program[at] == BACK ? at - distance : at + distance;
    };
    const int32_t first_branch = 1;
    if (program[link(first_branch)] == END) {
        // One top-level alternative: what it begins with bounds where a match can begin.
        int32_t scan = first_branch + HEADER;
        if (program[scan] == EXACT)
            record->first_character = program[scan + HEADER];
        else if (program[scan] == AT_START)
            record->anchored = 1;
        // A leading repetition makes each try expensive; a literal every match must
        // contain rules most subjects out at once.
        if (flags & STARTS_REPEATED) {
            size_t longest = 0;
            for (; scan != 0; scan = link(scan)) {
                if (program[scan] != EXACT) continue;
                const unsigned char* run = program + scan + HEADER;
                size_t length = std::strlen(reinterpret_cast<const char*>(run));
                if (length >= longest) {
                    longest = length;
                    record->must_have = run;
                }
            }
            record->must_have_length = static_cast<int>(longest);
        }
    }
    *out = record;
    return 0;
}

int regexec(const COMPILED_PATTERN* pattern, const char* subject, int n, MATCH_SPAN* spans) {
    if (pattern == nullptr || subject == nullptr) {
        report_pattern_error("NULL argument to regexec");
        return -1;
    }
    const unsigned char* program = pattern->program;
    int32_t size = pattern->program_size;
    // The final END node ends in zero bytes, so every zero-terminated operand ends inside.
    bool intact = program != nullptr && size > HEADER && size < PATTERN_PROGRAM_LIMIT &&
                  program[0] == PATTERN_MAGIC && program[size - 1] == 0 &&
                  (pattern->must_have == nullptr ||
                   (pattern->must_have > program && pattern->must_have < program + size));
    if (!intact) {
        report_pattern_error("corrupted regexp");
        return -1;
    }
    if (spans == nullptr || n < 0) n = 0;

    if (pattern->must_have != nullptr &&
        std::strstr(subject, reinterpret_cast<const char*>(pattern->must_have)) == nullptr)
        return 0;

    const auto* text = reinterpret_cast<const unsigned char*>(subject);
    int64_t length = static_cast<int64_t>(std::strlen(subject));
    Search search(*pattern, text, length, spans, n);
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
