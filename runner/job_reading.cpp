#include "runner/job_reading.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "support/xml.h"

namespace {

struct KNOWN {
    const char* context;
    const char* const* names;
    size_t count;
};

template <size_t N>
KNOWN known(const char* context, const char* const (&names)[N]) {
    return KNOWN{context, names, N};
}

const KNOWN CONTEXTS[] = {known("job_desc", JOB_TOP_ELEMENTS), known("task", JOB_TASK_ELEMENTS),
                          known("unzip_input", JOB_UNZIP_ELEMENTS),
                          known("zip_output", JOB_ZIP_ELEMENTS)};

const KNOWN& context_names(const std::string& context) {
    for (const KNOWN& k : CONTEXTS) {
        if (context == k.context) return k;
    }
    return CONTEXTS[0];
}

bool is_known(const KNOWN& k, const std::string& name) {
    return std::find_if(k.names, k.names + k.count,
                        [&](const char* n) { return name == n; }) != k.names + k.count;
}

// Edits that turn a into b, a swap of two neighbouring letters counting as one: the slips of
// typing are dropped, doubled, wrong and swapped letters.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string line_of(int line) { return "line " + std::to_string(line) + ": "; }

std::string number_text(double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// The element as the user wrote it: "<weight>1,5</weight>", "<daemon/>".
std::string as_written(const std::string& tag, const std::string& text) {
    if (!tag.empty() && tag.back() == '/') return "<" + tag + ">";
    return "<" + tag + ">" + text + "</" + tag + ">";
}

}  // namespace

std::string job_value_shown(const std::string& name, double value) {
    if (name == "weight") return number_text(value);
    if (name == "time_limit") return value > 0 ? number_text(value) + " s" : "0 (no limit)";
    return value != 0 ? "on" : "off";
}

bool JOB_READING::inside_unknown(const std::string& context) const {
    return std::any_of(unknown.begin(), unknown.end(),
                       [&](const OPEN& o) { return o.context == context; });
}

void JOB_READING::unknown_element(const JOB_NOTE& n) {
    std::string name = n.name;
    const bool self_closing = name.back() == '/';
    if (self_closing) name.pop_back();
    if (!inside_unknown(n.context) && is_known(context_names(n.context), name)) {
        warnings.push_back(line_of(n.line) + "<" + n.name + "> is empty; the wrapper passes " +
                           "over it");
    } else if (!inside_unknown(n.context)) {
        std::string line = line_of(n.line) + "unknown element <" + name + "> in <" +
                           n.context + ">, which the wrapper passes over";
        std::string elsewhere;
        for (const KNOWN& k : CONTEXTS) {
            if (k.context != std::string(n.context) && is_known(k, name)) elsewhere = k.context;
        }
        const KNOWN& here = context_names(n.context);
        const std::string near = nearest_name(name, here.names, here.count);
        if (!elsewhere.empty()) {
            line += "; <" + name + "> belongs inside <" + elsewhere + ">";
        } else if (!near.empty()) {
            line += "; did you mean <" + near + ">?";
        }
        warnings.push_back(line);
    }
    if (!self_closing) unknown.push_back({n.context, name});
}

void JOB_READING::end_tag(const JOB_NOTE& n) {
    const std::string name = n.name.substr(1);
    for (size_t i = unknown.size(); i-- > 0;) {
        if (unknown[i].context == n.context && unknown[i].name == name) {
            unknown.erase(unknown.begin() + static_cast<std::ptrdiff_t>(i), unknown.end());
            return;
        }
    }
    // The end of an enclosing element met early: the grammar says where it stops.
    const bool enclosing = std::any_of(std::begin(CONTEXTS), std::end(CONTEXTS),
                                       [&](const KNOWN& k) { return name == k.context; });
    if (!enclosing && !inside_unknown(n.context) &&
        !is_known(context_names(n.context), name)) {
        warnings.push_back(line_of(n.line) + "</" + name + "> closes no element in <" +
                           n.context + ">");
    }
}

void JOB_READING::element(const JOB_NOTE& n) {
    if (std::string(n.context) == "job_desc") {
        seen.clear();
        values = {{"weight", 1}, {"time_limit", 0}};
        return;
    }
    if (n.name == "filename") patterns.push_back(n.text);
    if (std::string(n.context) == "zip_output" && n.name == "zipfilename") {
        if (output_name_line) {
            warnings.push_back(line_of(n.line) + "<zipfilename> of <zip_output> is given " +
                               "again (first on line " + std::to_string(output_name_line) +
                               "); the wrapper takes the last one");
        } else {
            output_name_line = n.line;
        }
        return;
    }
    // Repeats that the wrapper keeps: every setenv, pattern and input archive.
    if (n.name == "setenv" || n.name == "filename" || n.name == "zipfilename") return;
    auto first = seen.emplace(n.name, n.line);
    if (!first.second) {
        warnings.push_back(line_of(n.line) + "<" + n.name + "> is given again (first on line " +
                           std::to_string(first.first->second) +
                           "); the wrapper takes the last one");
    }
}

// A number or flag: where the wrapper reads its text otherwise than it stands, say what
// it takes.
void JOB_READING::value(const JOB_NOTE& n) {
    std::string name = n.name;
    const bool self_closing = name.back() == '/';
    if (self_closing) name.pop_back();
    const bool flag = name != "weight" && name != "time_limit";
    const std::string written = as_written(n.name, n.text);
    const std::string before = job_value_shown(name, values[name]);
    values[name] = n.value;
    const std::string where = line_of(n.line) + written;
    if (!n.taken && self_closing) {
        warnings.push_back(where + " gives no number; the wrapper passes over it and keeps " +
                           name + " " + before);
    } else if (!n.taken && n.text.empty()) {
        warnings.push_back(where + " is empty; the wrapper passes over it and keeps " + name +
                           " " + before);
    } else if (!n.taken) {
        const char* expected = flag               ? " (0 for off, another whole number for on)"
                               : name == "weight" ? " (a decimal number with a point)"
                                                  : " (seconds, such as 600)";
        warnings.push_back(where + " is not a number the wrapper reads" + expected +
                           "; it keeps " + name + " " + before);
    } else if (!flag && n.text.empty()) {
        warnings.push_back(where + " is empty, which the wrapper reads as " + name + " " +
                           job_value_shown(name, n.value));
    } else if (flag && !self_closing && n.text != "0" && n.text != "1") {
        infos.push_back(where + " reads as " + name + " " + job_value_shown(name, n.value));
    }
}

void JOB_READING::stopped(const JOB_NOTE& n) {
    std::string line = line_of(n.line);
    if (n.text == "start") {
        line += "expected <job_desc> as the first element (after an optional <?xml ?> "
                "declaration)";
    } else {
        line += n.text == "long" ? "an item longer than " +
                                       std::to_string(XML_ITEM_TEXT_SIZE - 1) +
                                       " bytes, where the wrapper expected more of <" +
                                       n.context + ">"
                                 : "the file ends where " + n.name + " was expected";
        line += " (the <" + std::string(n.context) + "> begun on line " +
                std::to_string(n.opened) + ")";
    }
    errors.push_back(line);
}

void JOB_READING::note(const JOB_NOTE& n) {
    switch (n.kind) {
    case JOB_NOTE::ELEMENT: element(n); break;
    case JOB_NOTE::VALUE: value(n); break;
    case JOB_NOTE::PASSED_TAG:
        if (n.name[0] == '/') {
            end_tag(n);
        } else {
            unknown_element(n);
        }
        break;
    case JOB_NOTE::PASSED_TEXT:
        if (!inside_unknown(n.context)) {
            warnings.push_back(line_of(n.line) + "text \"" + n.name + "\" in <" +
                               n.context + ">, which the wrapper passes over");
        }
        break;
    case JOB_NOTE::STOPPED: stopped(n); break;
    case JOB_NOTE::BAD_PATTERN:
        errors.push_back(line_of(n.line) + "the pattern <filename>" + n.text +
                         "</filename> does not compile (" + pattern_error +
                         "); the wrapper would exit with status 1");
        break;
    }
}
std::string nearest_name(const std::string& name, const char* const* known, size_t count) {
    std::string best;
    size_t best_distance = std::string::npos;
    for (size_t i = 0; i < count; ++i) {
        const std::string candidate = known[i];
        // A name cut short or run on ("zipfile", "checkpoint_file") is as near as a slip.
        const size_t shorter = std::min(name.size(), candidate.size());
        const bool cut = shorter >= 4 && name.compare(0, shorter, candidate, 0, shorter) == 0;
        size_t d = cut ? 1 : edit_distance(name, candidate);
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    // A slip is a few letters, and fewer in a short name; anything further is another word.
    const size_t allowed = std::max<size_t>(1, std::min<size_t>(3, best.size() / 3));
    return best_distance <= allowed ? best : std::string();
}
