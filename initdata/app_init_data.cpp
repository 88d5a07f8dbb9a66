#include "initdata/app_init_data.h"

#include <cstdlib>
#include <cstring>

#include "support/errors.h"
#include "support/strings.h"
#include "support/xml.h"

namespace {

const char PREFS_START_TAG[] = "<project_preferences>";
const char PREFS_END_TAG[] = "</project_preferences>";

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
    if (strncmp(text, PREFS_START_TAG, sizeof PREFS_START_TAG - 1) != 0) return false;
    size_t n = strlen(text);
    while (n > 0 && is_space(text[n - 1])) n--;
    size_t end_len = sizeof PREFS_END_TAG - 1;
    return n >= sizeof PREFS_START_TAG - 1 + end_len &&
           strncmp(text + n - end_len, PREFS_END_TAG, end_len) == 0;
}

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

void write_text_if_set(FILE* f, const char* name, const char* value) {
    if (value[0]) fprintf(f, "<%s>%s</%s>\n", name, value, name);
}

void write_escaped_if_set(FILE* f, const char* name, const char* value) {
    if (!value[0]) return;
    char escaped[2048];
    xml_escape(value, escaped, sizeof escaped);
    fprintf(f, "<%s>%s</%s>\n", name, escaped, name);
}

void write_int(FILE* f, const char* name, int value) {
    fprintf(f, "<%s>%d</%s>\n", name, value, name);
}

void write_double(FILE* f, const char* name, double value) {
    fprintf(f, "<%s>%f</%s>\n", name, value, name);
}

template <size_t N>
bool parse_field(XML_READER& xp, const char* name, char (&field)[N]) {
    return xp.parse_text(name, field, static_cast<int>(N));
}

}  // namespace

// Cleared at once: a record copied or written before anyone cleared it would otherwise
// read unterminated texts.
APP_INIT_DATA::APP_INIT_DATA() : project_preferences(nullptr) { clear(); }

APP_INIT_DATA::~APP_INIT_DATA() { free(project_preferences); }

APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : project_preferences(nullptr) {
    *this = other;
}

APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& other) {
    if (this == &other) return *this;
    major_version = other.major_version;
    minor_version = other.minor_version;
    release = other.release;
    app_version = other.app_version;
    bounded_copy(app_name, other.app_name, sizeof app_name);
    bounded_copy(symstore, other.symstore, sizeof symstore);
    bounded_copy(acct_mgr_url, other.acct_mgr_url, sizeof acct_mgr_url);
    free(project_preferences);
    project_preferences = duplicate_text(other.project_preferences);
    userid = other.userid;
    teamid = other.teamid;
    hostid = other.hostid;
    bounded_copy(user_name, other.user_name, sizeof user_name);
    bounded_copy(team_name, other.team_name, sizeof team_name);
    bounded_copy(project_dir, other.project_dir, sizeof project_dir);
    bounded_copy(vorna_dir, other.vorna_dir, sizeof vorna_dir);
    bounded_copy(wu_name, other.wu_name, sizeof wu_name);
    bounded_copy(result_name, other.result_name, sizeof result_name);
    bounded_copy(authenticator, other.authenticator, sizeof authenticator);
    slot = other.slot;
    client_pid = other.client_pid;
    user_total_credit = other.user_total_credit;
    user_expavg_credit = other.user_expavg_credit;
    host_total_credit = other.host_total_credit;
    host_expavg_credit = other.host_expavg_credit;
    resource_share_fraction = other.resource_share_fraction;
    host_info = other.host_info;
    proxy_info = other.proxy_info;
    global_preferences = other.global_preferences;
    starting_elapsed_time = other.starting_elapsed_time;
    using_sandbox = other.using_sandbox;
    rsc_fpops_est = other.rsc_fpops_est;
    rsc_fpops_bound = other.rsc_fpops_bound;
    rsc_memory_bound = other.rsc_memory_bound;
    rsc_disk_bound = other.rsc_disk_bound;
    computation_deadline = other.computation_deadline;
    fraction_done_start = other.fraction_done_start;
    fraction_done_end = other.fraction_done_end;
    bounded_copy(gpu_type, other.gpu_type, sizeof gpu_type);
    gpu_device_num = other.gpu_device_num;
    gpu_opencl_dev_index = other.gpu_opencl_dev_index;
    gpu_usage = other.gpu_usage;
    ncpus = other.ncpus;
    vbox_window = other.vbox_window;
    checkpoint_period = other.checkpoint_period;
    bounded_copy(comm_obj_name, other.comm_obj_name, sizeof comm_obj_name);
    wu_cpu_time = other.wu_cpu_time;
    return *this;
}

void APP_INIT_DATA::clear() {
    major_version = 0;
    minor_version = 0;
    release = 0;
    app_version = 0;
    app_name[0] = 0;
    symstore[0] = 0;
    acct_mgr_url[0] = 0;
    project_preferences = nullptr;
    userid = 0;
    teamid = 0;
    hostid = 0;
    user_name[0] = 0;
    team_name[0] = 0;
    project_dir[0] = 0;
    vorna_dir[0] = 0;
    wu_name[0] = 0;
    result_name[0] = 0;
    authenticator[0] = 0;
    slot = 0;
    client_pid = 0;
    user_total_credit = 0;
    user_expavg_credit = 0;
    host_total_credit = 0;
    host_expavg_credit = 0;
    resource_share_fraction = 0;
    host_info.clear();
    // A cleared record must not keep the coprocessors of an earlier parse.
    host_info.coprocs.clear();
    proxy_info.clear();
    global_preferences = GLOBAL_PREFS();
    starting_elapsed_time = 0;
    using_sandbox = false;
    rsc_fpops_est = 0;
    rsc_fpops_bound = 0;
    rsc_memory_bound = 0;
    rsc_disk_bound = 0;
    computation_deadline = 0;
    fraction_done_start = 0;
    fraction_done_end = 0;
    gpu_type[0] = 0;
    gpu_device_num = -1;
    gpu_opencl_dev_index = -1;
    gpu_usage = 0;
    ncpus = 0;
    vbox_window = false;
    checkpoint_period = 0;
    memset(comm_obj_name, 0, sizeof comm_obj_name);
    wu_cpu_time = 0;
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
        fprintf(stderr, "no start tag in app init data\n");
        return ERR_XML_PARSE;
    }
    free(d.project_preferences);
    d.project_preferences = nullptr;
    d.clear();
    d.fraction_done_start = 0;
    d.fraction_done_end = 1.0;

    while (!xp.get_tag()) {
        if (!xp.item_is_tag) {
            fprintf(stderr, "unexpected text in init_data.xml: %s\n", xp.item_text);
            continue;
        }
        const char* tag = xp.item_text;
        if (!strcmp(tag, "/app_init_data")) return 0;
        if (!strcmp(tag, "project_preferences")) {
            // The raw copy starts its text with the tag and a line feed of its own; the
            // rest of the start tag's line is that same line break, and copying it too
            // would add a blank line on every read and write.
            int c;
            while ((c = in.get_byte()) == ' ' || c == '\t' || c == '\r') {
            }
            if (c != '\n' && c != EOF) in.unget_byte(c);
            char* text = nullptr;
            int retval = copy_raw_element(in, "project_preferences", text);
            if (retval) return retval;
            free(d.project_preferences);
            d.project_preferences = text;
            continue;
        }
        if (!strcmp(tag, "global_preferences")) {
            bool found_venue = false;
            PREFS_MASK mask;
            mask.clear();
            int retval = d.global_preferences.parse(xp, "", found_venue, mask);
            if (retval) return retval;
            continue;
        }
        if (!strcmp(tag, "host_info")) {
            d.host_info.parse(xp, false);
            continue;
        }
        if (!strcmp(tag, "proxy_info")) {
            d.proxy_info.parse(xp);
            continue;
        }
        if (xp.parse_int("major_version", d.major_version)) continue;
        if (xp.parse_int("minor_version", d.minor_version)) continue;
        if (xp.parse_int("release", d.release)) continue;
        if (xp.parse_int("app_version", d.app_version)) continue;
        if (parse_field(xp, "app_name", d.app_name)) continue;
        if (parse_field(xp, "symstore", d.symstore)) continue;
        if (parse_field(xp, "acct_mgr_url", d.acct_mgr_url)) continue;
        if (xp.parse_int("userid", d.userid)) continue;
        if (xp.parse_int("teamid", d.teamid)) continue;
        if (xp.parse_int("hostid", d.hostid)) continue;
        if (parse_field(xp, "user_name", d.user_name)) {
            // The client escapes names once more than the reader decodes.
            xml_unescape(d.user_name);
            continue;
        }
        if (parse_field(xp, "team_name", d.team_name)) {
            xml_unescape(d.team_name);
            continue;
        }
        if (parse_field(xp, "project_dir", d.project_dir)) continue;
        if (parse_field(xp, "vorna_dir", d.vorna_dir)) continue;
        if (parse_field(xp, "wu_name", d.wu_name)) continue;
        if (parse_field(xp, "result_name", d.result_name)) continue;
        if (parse_field(xp, "authenticator", d.authenticator)) continue;
        if (xp.parse_int("slot", d.slot)) continue;
        if (xp.parse_int("client_pid", d.client_pid)) continue;
        if (xp.parse_double("user_total_credit", d.user_total_credit)) continue;
        if (xp.parse_double("user_expavg_credit", d.user_expavg_credit)) continue;
        if (xp.parse_double("host_total_credit", d.host_total_credit)) continue;
        if (xp.parse_double("host_expavg_credit", d.host_expavg_credit)) continue;
        if (xp.parse_double("resource_share_fraction", d.resource_share_fraction)) continue;
        if (xp.parse_double("starting_elapsed_time", d.starting_elapsed_time)) continue;
        if (xp.parse_bool("using_sandbox", d.using_sandbox)) continue;
        if (xp.parse_double("rsc_fpops_est", d.rsc_fpops_est)) continue;
        if (xp.parse_double("rsc_fpops_bound", d.rsc_fpops_bound)) continue;
        if (xp.parse_double("rsc_memory_bound", d.rsc_memory_bound)) continue;
        if (xp.parse_double("rsc_disk_bound", d.rsc_disk_bound)) continue;
        if (xp.parse_double("computation_deadline", d.computation_deadline)) continue;
        if (xp.parse_double("fraction_done_start", d.fraction_done_start)) continue;
        if (xp.parse_double("fraction_done_end", d.fraction_done_end)) continue;
        if (parse_field(xp, "gpu_type", d.gpu_type)) continue;
        if (xp.parse_int("gpu_device_num", d.gpu_device_num)) continue;
        if (xp.parse_int("gpu_opencl_dev_index", d.gpu_opencl_dev_index)) continue;
        if (xp.parse_double("gpu_usage", d.gpu_usage)) continue;
        if (xp.parse_double("ncpus", d.ncpus)) continue;
        if (xp.parse_bool("vbox_window", d.vbox_window)) continue;
        if (xp.parse_double("checkpoint_period", d.checkpoint_period)) continue;
        if (parse_field(xp, "comm_obj_name", d.comm_obj_name)) continue;
        if (xp.parse_double("wu_cpu_time", d.wu_cpu_time)) continue;
        xp.skip_element(tag, false, "parse_init_data_file");
    }
    fprintf(stderr, "parse_init_data_file: no end tag\n");
    return ERR_XML_PARSE;
}
