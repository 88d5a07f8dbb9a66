// The pattern compiler: a recursive-descent parser that emits the linked node program
// (pattern_program.h). It runs twice over the pattern: the first pass only counts bytes and
// finds every error, the second writes into an allocation of exactly the counted size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archives/pattern.h"
#include "archives/pattern_program.h"
#include "support/log_line.h"

using namespace pattern_program;

namespace {

constexpr char META[] = "^$.[()|?+*\\";

// The deepest nesting of groups whose smallest program (marker, BRANCH and END around the
// whole, OPEN, BRANCH and CLOSE for each group) stays below the limit.
constexpr int32_t MAX_NESTING = (PATTERN_PROGRAM_LIMIT - 1 - (1 + 2 * HEADER)) / (3 * HEADER);

// Parse flags of an atom, piece, alternative or group.
constexpr int HAS_WIDTH = 1;        // always consumes at least one character
constexpr int SIMPLE = 2;           // one single-character node: STAR and PLUS can take it
constexpr int STARTS_REPEATED = 4;  // begins with a piece repeated by * or +

bool is_repeat(char c) { return c == '*' || c == '+' || c == '?'; }

int class_number(unsigned char letter) {
    unsigned char lower = is_upper(letter) ? static_cast<unsigned char>(letter - 'A' + 'a') : letter;
    for (int i = 0; i < CLASS_COUNT; ++i)
        if (static_cast<unsigned char>(CLASS_LETTERS[i]) == lower) return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Compiler

class COMPILER {
public:
    // code == nullptr: the counting pass.
    COMPILER(const char* pattern, unsigned char* code, int64_t capacity)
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
        *flags = op == '+' ? HAS_WIDTH | STARTS_REPEATED : op == '*' ? STARTS_REPEATED
                                                                     : 0;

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

void (*pattern_error_writer)(const char*) = nullptr;

}  // namespace

void set_pattern_error_writer(void (*writer)(const char* line)) { pattern_error_writer = writer; }

void report_pattern_error(const char* message) {
    if (!pattern_error_writer) {
        log_line("REGEXP ERROR: %s\n", message);
        return;
    }
    const std::string line = std::string("REGEXP ERROR: ") + message + "\n";
    pattern_error_writer(line.c_str());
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

    COMPILER counter(pattern, nullptr, 0);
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
    COMPILER emitter(pattern, program, size);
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
        int32_t distance = link_distance(program, at);
        if (distance == 0) return 0;
        return program[at] == BACK ? at - distance : at + distance;
    };
    const int32_t first_branch = FIRST_NODE;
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
