// Random patterns over the syntax our matcher shares with POSIX extended expressions (and,
// extended, over its own escapes as well), with random short subjects. Shared by the
// differential tests.
//
// What is generated, and why the rest is left out:
// - literals from a small alphabet, escaped special characters, '.', sets with ranges, a
//   leading ']' or a leading or trailing '-', groups, '|', '*', '+', '?', '^', '$';
// - no empty alternatives or groups, no repetition of ^, $ or of a group that may match
//   nothing, no repetition of a repetition: our compiler refuses those, and POSIX leaves
//   most of them undefined;
// - no escaped letters (ours are character classes), no braces (intervals in POSIX, literals
//   here), no '[' or '\' inside sets (POSIX's [: :] forms; an ordinary member here).
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

class Generator {
public:
    // extended: also class escapes and word boundaries, which only our engines know.
    explicit Generator(uint32_t seed, bool extended = false) : random_(seed), extended_(extended) {}

    std::string pattern() {
        bool width = false;
        return expression(3, &width);
    }

    std::string subject() {
        static const char alphabet[] = "aaabbbcccd.*-]^";
        static const char extended_alphabet[] = "aaabbbcccd.*-]^  __";
        const char* letters = extended_ ? extended_alphabet : alphabet;
        int count = static_cast<int>(std::strlen(letters));
        int length = pick(extended_ ? 14 : 9);
        std::string s;
        for (int i = 0; i < length; ++i) s += letters[pick(count)];
        return s;
    }

private:
    std::mt19937 random_;
    bool extended_;

    int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    // *width: every alternative always consumes a character (ours: a * or + may follow).
    std::string expression(int depth, bool* width) {
        int alternatives = chance(70) ? 1 : 2 + pick(2);
        std::string text;
        *width = true;
        for (int i = 0; i < alternatives; ++i) {
            if (i > 0) text += '|';
            bool w = false;
            text += alternative(depth, &w);
            *width = *width && w;
        }
        return text;
    }

    std::string alternative(int depth, bool* width) {
        int pieces = 1 + pick(4);
        std::string text;
        *width = false;
        for (int i = 0; i < pieces; ++i) {
            bool w = false;
            text += piece(depth, &w);
            *width = *width || w;
        }
        return text;
    }

    std::string piece(int depth, bool* width) {
        bool anchor = false;
        bool w = false;
        std::string text = atom(depth, &w, &anchor);
        *width = w;
        int op = pick(10);
        if (anchor || op < 5) return text;
        if (op < 7) {
            *width = false;
            return text + '?';
        }
        if (!w) return text;
        if (op < 9) {
            *width = false;
            return text + '*';
        }
        return text + '+';
    }

    std::string atom(int depth, bool* width, bool* anchor) {
        *width = true;
        *anchor = false;
        int kind = pick(extended_ ? 24 : 20);
        if (kind >= 20) {
            static const char* const escapes[] = {"\\<", "\\>", "\\w", "\\W", "\\s", "\\d"};
            return escapes[pick(kind < 22 ? 2 : 6)];
        }
        if (kind < 9) return std::string(1, "abcd"[pick(4)]);
        if (kind < 11) return ".";
        if (kind < 13) return set();
        if (kind < 14) {
            static const char specials[] = ".*+?()[|^$\\";
            return std::string("\\") + specials[pick(sizeof specials - 1)];
        }
        if (kind < 16) {
            *width = false;
            *anchor = true;
            return chance(50) ? "^" : "$";
        }
        if (depth == 0) return std::string(1, "abc"[pick(3)]);
        return "(" + expression(depth - 1, width) + ")";
    }

    std::string set() {
        std::string text = "[";
        if (chance(30)) text += '^';
        if (chance(10)) text += ']';
        else if (chance(10)) text += '-';
        int members = 1 + pick(3);
        for (int i = 0; i < members; ++i) {
            if (chance(35)) {
                char from = "abcd"[pick(4)];
                char to = static_cast<char>(from + pick('e' - from));
                text += from;
                text += '-';
                text += to;
            } else {
                text += ".*abcd"[pick(6)];
            }
        }
        if (chance(10)) text += '-';
        return text + "]";
    }
};
