#include "initdata/app_init_data.h"

#include <cstdlib>
#include <cstring>

#include "support/errors.h"
#include "support/log_line.h"
#include "support/strings.h"
#include "support/xml.h"

namespace {

// Arrays rather than pointers, so that sizeof minus the terminator gives the tag's length at
// compile time.
const char PREFS_START_TAG[] = "<project_preferences>";
const char PREFS_END_TAG[] = "</project_preferences>";

// Returns a malloc copy that the caller must free. The result is null for a null text and also
// when malloc fails, so a caller has to accept null.
char* duplicate_text(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The parser keeps the element's own tags in the stored text; text set by a caller may
// be the bare content. Both must come out as one element.
bool carries_own_tags(const char* text) {
    while (is_space(*text)) text++;
    // Only a prefix match, with leading white space already skipped: the text may go on after the
    // start tag.
    if (strncmp(text, PREFS_START_TAG, sizeof PREFS_START_TAG - 1) != 0) return false;
    size_t n = strlen(text);
    while (n > 0 && is_space(text[n - 1])) n--;
    size_t end_len = sizeof PREFS_END_TAG - 1;
    // The length test comes first so that the two tags can't overlap and the pointer can't fall
    // before the text. With tags of 21 and 22 characters, anything shorter than 43 counts as bare
    // content.
    return n >= sizeof PREFS_START_TAG - 1 + end_len &&
           strncmp(text + n - end_len, PREFS_END_TAG, end_len) == 0;
}

// Text that is already a whole element goes out as it stands, with a line feed added if it lacks
// one. Bare content such as "a=1" gets a start tag line, its own line and an end tag line.
void write_project_preferences(FILE* f, const char* text) {
    size_t n = strlen(text);
    bool ends_line = n > 0 && text[n - 1] == '\n';
    if (carries_own_tags(text)) {
        fputs(text, f);
        if (!ends_line) fputc('\n', f);
        return;
    }
    // The reader drops whatever shares a line with the end tag, so the tag gets its own.
    fprintf(f, "%s\n%s%s%s\n", PREFS_START_TAG, text, ends_line ? "" : "\n", PREFS_END_TAG);
}

// An empty value writes no element; since the parser clears the record first, reading the file
// back gives the empty text again. The value is not escaped here, so it must already be fit to
// stand as element content.
void write_text_if_set(FILE* f, const char* name, const char* value) {
    if (value[0]) fprintf(f, "<%s>%s</%s>\n", name, value, name);
}

void write_escaped_if_set(FILE* f, const char* name, const char* value) {
    if (!value[0]) return;
    // A name field holds at most 255 characters, so this leaves eight bytes for each of them plus
    // the terminator.
    char escaped[2048];
    xml_escape(value, escaped, sizeof escaped);
    fprintf(f, "<%s>%s</%s>\n", name, escaped, name);
}

void write_int(FILE* f, const char* name, int value) {
    fprintf(f, "<%s>%d</%s>\n", name, value, name);
}

// %f keeps six decimals, so 0.1234567 is written as 0.123457 and a record read back can differ in
// the last digits.
void write_double(FILE* f, const char* name, double value) {
    fprintf(f, "<%s>%f</%s>\n", name, value, name);
}

// The record's plain fields, by kind: what reading, copying and clearing share. The texts of
// 256 bytes are one table; gpu_type, the one shorter text, is handled by name. The written
// form has its own order (write_init_data).
struct INT_FIELD {
    const char* name;
    int APP_INIT_DATA::*field;
    // The value clear() stores. The two GPU indexes use -1 because 0 is a value they can really
    // have; the other integers use 0.
    int cleared;
};
const INT_FIELD INT_FIELDS[] = {
    {"major_version", &APP_INIT_DATA::major_version, 0},
    {"minor_version", &APP_INIT_DATA::minor_version, 0},
    {"release", &APP_INIT_DATA::release, 0},
    {"app_version", &APP_INIT_DATA::app_version, 0},
    {"userid", &APP_INIT_DATA::userid, 0},
    {"teamid", &APP_INIT_DATA::teamid, 0},
    {"hostid", &APP_INIT_DATA::hostid, 0},
    {"slot", &APP_INIT_DATA::slot, 0},
    {"client_pid", &APP_INIT_DATA::client_pid, 0},
    {"gpu_device_num", &APP_INIT_DATA::gpu_device_num, -1},
    {"gpu_opencl_dev_index", &APP_INIT_DATA::gpu_opencl_dev_index, -1},
};

// There is no cleared value here or in BOOL_FIELD: clear() sets these to 0 and false.
struct DOUBLE_FIELD {
    const char* name;
    double APP_INIT_DATA::*field;
};
const DOUBLE_FIELD DOUBLE_FIELDS[] = {
    {"user_total_credit", &APP_INIT_DATA::user_total_credit},
    {"user_expavg_credit", &APP_INIT_DATA::user_expavg_credit},
    {"host_total_credit", &APP_INIT_DATA::host_total_credit},
    {"host_expavg_credit", &APP_INIT_DATA::host_expavg_credit},
    {"resource_share_fraction", &APP_INIT_DATA::resource_share_fraction},
    {"starting_elapsed_time", &APP_INIT_DATA::starting_elapsed_time},
    {"rsc_fpops_est", &APP_INIT_DATA::rsc_fpops_est},
    {"rsc_fpops_bound", &APP_INIT_DATA::rsc_fpops_bound},
    {"rsc_memory_bound", &APP_INIT_DATA::rsc_memory_bound},
    {"rsc_disk_bound", &APP_INIT_DATA::rsc_disk_bound},
    {"computation_deadline", &APP_INIT_DATA::computation_deadline},
    {"fraction_done_start", &APP_INIT_DATA::fraction_done_start},
    {"fraction_done_end", &APP_INIT_DATA::fraction_done_end},
    {"gpu_usage", &APP_INIT_DATA::gpu_usage},
    {"ncpus", &APP_INIT_DATA::ncpus},
    {"checkpoint_period", &APP_INIT_DATA::checkpoint_period},
    {"wu_cpu_time", &APP_INIT_DATA::wu_cpu_time},
};

struct BOOL_FIELD {
    const char* name;
    bool APP_INIT_DATA::*field;
};
const BOOL_FIELD BOOL_FIELDS[] = {
    {"using_sandbox", &APP_INIT_DATA::using_sandbox},
    {"vbox_window", &APP_INIT_DATA::vbox_window},
};

constexpr size_t TEXT_SIZE = 256;
struct TEXT_FIELD {
    const char* name;
    // The size is part of the member pointer's type, so a row for a text of any other length
    // doesn't compile. That is why gpu_type can't join the table.
    char (APP_INIT_DATA::*field)[TEXT_SIZE];
    // The client escapes names once more than the reader decodes.
    bool unescape;
};
const TEXT_FIELD TEXT_FIELDS[] = {
    {"app_name", &APP_INIT_DATA::app_name, false},
    {"symstore", &APP_INIT_DATA::symstore, false},
    {"acct_mgr_url", &APP_INIT_DATA::acct_mgr_url, false},
    {"user_name", &APP_INIT_DATA::user_name, true},
    {"team_name", &APP_INIT_DATA::team_name, true},
    {"project_dir", &APP_INIT_DATA::project_dir, false},
    {"vorna_dir", &APP_INIT_DATA::vorna_dir, false},
    {"wu_name", &APP_INIT_DATA::wu_name, false},
    {"result_name", &APP_INIT_DATA::result_name, false},
    {"authenticator", &APP_INIT_DATA::authenticator, false},
    {"comm_obj_name", &APP_INIT_DATA::comm_obj_name, false},
};

// True when the element was one of the plain fields.
bool parse_plain_field(XML_READER& xp, APP_INIT_DATA& d) {
    // Each parse call both tests the current tag against the name and reads the value, so the
    // first match ends the search.
    for (const INT_FIELD& f : INT_FIELDS)
        if (xp.parse_int(f.name, d.*f.field)) return true;
    for (const DOUBLE_FIELD& f : DOUBLE_FIELDS)
        if (xp.parse_double(f.name, d.*f.field)) return true;
    for (const BOOL_FIELD& f : BOOL_FIELDS)
        if (xp.parse_bool(f.name, d.*f.field)) return true;
    for (const TEXT_FIELD& f : TEXT_FIELDS) {
        if (!xp.parse_text(f.name, d.*f.field, static_cast<int>(TEXT_SIZE))) continue;
        // Decodes in place, after the reader is done with the text. If the reader hands over "A
        // &amp; B", the stored name becomes "A & B".
        if (f.unescape) xml_unescape(d.*f.field);
        return true;
    }
    // The last candidate, so its result also answers for the whole function: false means that no
    // plain field has this name.
    return xp.parse_text("gpu_type", d.gpu_type, static_cast<int>(sizeof d.gpu_type));
}

// The raw copy starts its text with the tag and a line feed of its own; the rest of the start
// tag's line is that same line break, and copying it too would add a blank line on every read
// and write.
int parse_project_preferences(TEXT_IO& in, APP_INIT_DATA& d) {
    // An int, not a char, so that EOF stays distinct from every byte.
    int c;
    while ((c = in.get_byte()) == ' ' || c == '\t' || c == '\r') {
    }
    // A byte that is neither the line break nor the end of input is already content and goes back.
    // After the tag, two blanks and a line feed are all dropped; with a blank and "x", only the
    // blank is.
    if (c != '\n' && c != EOF) in.unget_byte(c);
    char* text = nullptr;
    int retval = copy_raw_element(in, "project_preferences", text);
    if (retval) return retval;
    // The old text is released only after the new copy has succeeded, so an error leaves the
    // record's pointer valid. A repeated element replaces the earlier one without leaking it.
    free(d.project_preferences);
    d.project_preferences = text;
    return 0;
}

// The elements that hold records of their own; true when tag was one, with its result in rc.
bool parse_nested(XML_READER& xp, TEXT_IO& in, const char* tag, APP_INIT_DATA& d, int& rc) {
    // Set before any branch, so the caller can read rc whenever the result is true, even for the
    // records whose own result is dropped.
    rc = 0;
    if (!strcmp(tag, "project_preferences")) {
        rc = parse_project_preferences(in, d);
    } else if (!strcmp(tag, "global_preferences")) {
        // The parse call needs somewhere to report the venue and the fields it saw; neither is
        // used here.
        bool found_venue = false;
        PREFS_MASK mask;
        mask.clear();
        rc = d.global_preferences.parse(xp, "", found_venue, mask);
    } else if (!strcmp(tag, "host_info")) {
        d.host_info.parse(xp, false);
    } else if (!strcmp(tag, "proxy_info")) {
        d.proxy_info.parse(xp);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Cleared at once: a record copied or written before anyone cleared it would otherwise
// read unterminated texts.
APP_INIT_DATA::APP_INIT_DATA() : project_preferences(nullptr) { clear(); }

APP_INIT_DATA::~APP_INIT_DATA() { free(project_preferences); }

// The pointer must be null before the assignment, because operator= frees whatever it holds.
APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : project_preferences(nullptr) {
    *this = other;
}

APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& other) {
    // Without this test, assigning a record to itself would free the preferences text and then
    // duplicate the freed memory.
    if (this == &other) return *this;
    for (const INT_FIELD& f : INT_FIELDS) this->*f.field = other.*f.field;
    for (const DOUBLE_FIELD& f : DOUBLE_FIELDS) this->*f.field = other.*f.field;
    for (const BOOL_FIELD& f : BOOL_FIELDS) this->*f.field = other.*f.field;
    for (const TEXT_FIELD& f : TEXT_FIELDS) bounded_copy(this->*f.field, other.*f.field, TEXT_SIZE);
    bounded_copy(gpu_type, other.gpu_type, sizeof gpu_type);
    free(project_preferences);
    // A deep copy: each record frees its own text, so two of them must not share one pointer.
    project_preferences = duplicate_text(other.project_preferences);
    host_info = other.host_info;
    proxy_info = other.proxy_info;
    global_preferences = other.global_preferences;
    return *this;
}

void APP_INIT_DATA::clear() {
    for (const INT_FIELD& f : INT_FIELDS) this->*f.field = f.cleared;
    for (const DOUBLE_FIELD& f : DOUBLE_FIELDS) this->*f.field = 0;
    for (const BOOL_FIELD& f : BOOL_FIELDS) this->*f.field = false;
    // An empty string needs only its terminator; the bytes after it keep their old contents.
    for (const TEXT_FIELD& f : TEXT_FIELDS) (this->*f.field)[0] = 0;
    gpu_type[0] = 0;
    // Whole, not just its first byte: the segment name is read with a length bound.
    memset(comm_obj_name, 0, sizeof comm_obj_name);
    project_preferences = nullptr;
    host_info.clear();
    // A cleared record must not keep the coprocessors of an earlier parse.
    host_info.coprocs.clear();
    proxy_info.clear();
    global_preferences = GLOBAL_PREFS();
}

int write_init_data(FILE* f, const APP_INIT_DATA& d) {
    fputs("<app_init_data>\n", f);
    write_int(f, "major_version", d.major_version);
    write_int(f, "minor_version", d.minor_version);
    write_int(f, "release", d.release);
    write_int(f, "app_version", d.app_version);
    write_int(f, "userid", d.userid);
    write_int(f, "teamid", d.teamid);
    write_int(f, "hostid", d.hostid);

    write_text_if_set(f, "app_name", d.app_name);
    write_text_if_set(f, "symstore", d.symstore);
    write_text_if_set(f, "acct_mgr_url", d.acct_mgr_url);
    // The pointer is tested before its first character, since a record without preferences holds
    // null.
    if (d.project_preferences && d.project_preferences[0]) {
        write_project_preferences(f, d.project_preferences);
    }
    write_escaped_if_set(f, "team_name", d.team_name);
    write_escaped_if_set(f, "user_name", d.user_name);
    write_text_if_set(f, "project_dir", d.project_dir);
    write_text_if_set(f, "vorna_dir", d.vorna_dir);
    write_text_if_set(f, "authenticator", d.authenticator);
    write_text_if_set(f, "wu_name", d.wu_name);
    write_text_if_set(f, "result_name", d.result_name);
    write_text_if_set(f, "comm_obj_name", d.comm_obj_name);

    write_int(f, "slot", d.slot);
    write_int(f, "client_pid", d.client_pid);
    write_double(f, "wu_cpu_time", d.wu_cpu_time);
    write_double(f, "starting_elapsed_time", d.starting_elapsed_time);
    write_int(f, "using_sandbox", d.using_sandbox ? 1 : 0);
    write_double(f, "user_total_credit", d.user_total_credit);
    write_double(f, "user_expavg_credit", d.user_expavg_credit);
    write_double(f, "host_total_credit", d.host_total_credit);
    write_double(f, "host_expavg_credit", d.host_expavg_credit);
    write_double(f, "resource_share_fraction", d.resource_share_fraction);
    write_double(f, "checkpoint_period", d.checkpoint_period);
    write_double(f, "fraction_done_start", d.fraction_done_start);
    write_double(f, "fraction_done_end", d.fraction_done_end);
    // Written even when empty, unlike the texts above.
    fprintf(f, "<gpu_type>%s</gpu_type>\n", d.gpu_type);
    write_int(f, "gpu_device_num", d.gpu_device_num);
    write_int(f, "gpu_opencl_dev_index", d.gpu_opencl_dev_index);
    write_double(f, "gpu_usage", d.gpu_usage);
    write_double(f, "ncpus", d.ncpus);
    write_double(f, "rsc_fpops_est", d.rsc_fpops_est);
    write_double(f, "rsc_fpops_bound", d.rsc_fpops_bound);
    write_double(f, "rsc_memory_bound", d.rsc_memory_bound);
    write_double(f, "rsc_disk_bound", d.rsc_disk_bound);
    write_double(f, "computation_deadline", d.computation_deadline);
    write_int(f, "vbox_window", d.vbox_window ? 1 : 0);

    // The nested records print through a TEXT_IO over the same stream, after the plain fields and
    // before the closing tag.
    TEXT_IO out(f);
    d.host_info.write(out, true, true);
    d.proxy_info.write(out);
    d.global_preferences.write(out);
    fputs("</app_init_data>\n", f);
    return 0;
}

int parse_init_data_file(FILE* f, APP_INIT_DATA& d) {
    TEXT_IO in(f);
    XML_READER xp(&in);
    if (!xp.parse_start("app_init_data")) {
        log_line("no start tag in app init data\n");
        return ERR_XML_PARSE;
    }
    free(d.project_preferences);
    d.project_preferences = nullptr;
    d.clear();
    d.fraction_done_start = 0;
    d.fraction_done_end = 1.0;

    while (!xp.get_tag()) {
        if (!xp.item_is_tag) {
            log_line("unexpected text in init_data.xml: %s\n", xp.item_text);
            continue;
        }
        const char* tag = xp.item_text;
        if (!strcmp(tag, "/app_init_data")) return 0;
        int rc;
        if (parse_nested(xp, in, tag, d, rc)) {
            if (rc) return rc;
            continue;
        }
        if (parse_plain_field(xp, d)) continue;
        xp.skip_element(tag, false, "parse_init_data_file");
    }
    log_line("parse_init_data_file: no end tag\n");
    return ERR_XML_PARSE;
}
