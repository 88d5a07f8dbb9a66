/*
 * Turns command-line words into scheduled control requests and computes when a periodic action is
 * next due; the functions keep no state between calls.
 */
#include "tools/slot/slot_config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

bool request_text_for(const std::string& word, std::string& text) {
    static const struct {
        const char* word;
        const char* text;
    } known[] = {
        {"suspend", "<suspend/>"},
        {"resume", "<resume/>"},
        {"quit", "<quit/>"},
        {"abort", "<abort/>"},
        {"reread", "<reread_app_info/>"},
        {"network", "<network_available/>"},
    };
    for (const auto& k : known) {
        if (word == k.word) {
            text = k.text;
            return true;
        }
    }
    if (word.compare(0, 5, "text:") == 0) {
        // Whatever follows the prefix is taken as it stands, even nothing.
        text = word.substr(5);
        return true;
    }
    return false;
}

bool parse_scheduled_request(const std::string& arg, SLOT_REQUEST& out, std::string& error) {
    // Only the first colon splits, so "2.5:text:a:b" means the text a:b at 2.5 seconds.
    size_t colon = arg.find(':');
    if (colon == std::string::npos || colon == 0) {
        error = "expected SECONDS:REQUEST, got \"" + arg + "\"";
        return false;
    }
    std::string when = arg.substr(0, colon);
    errno = 0;
    char* end = nullptr;
    double at = std::strtod(when.c_str(), &end);
    // The end check rejects trailing characters as in "5s", and isfinite rejects "inf" and "nan",
    // which strtod accepts.
    if (errno != 0 || *end != '\0' || !std::isfinite(at) || at < 0) {
        error = "not a time in seconds: \"" + when + "\"";
        return false;
    }
    std::string text;
    if (!request_text_for(arg.substr(colon + 1), text)) {
        error = "unknown request \"" + arg.substr(colon + 1) +
                "\" (suspend, resume, quit, abort, reread, network or text:RAW)";
        return false;
    }
    out.at = at;
    out.text = text;
    return true;
}

double next_periodic_due(double due, double period, double now) {
    if (!(period > 0)) return now;
    double next = due + period;
    // Missed periods are dropped, not caught up: with due 10 and period 1, now 10.05 gives 11, but
    // now 13.2 gives 14.2.
    if (next <= now) next = now + period;
    return next;
}
