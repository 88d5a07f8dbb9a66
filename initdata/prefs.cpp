/*
 * Reads and writes the volunteer's computing preferences as XML. A parse puts the record into a
 * known starting state, then an element loop sends the simple preferences through tables that join
 * an element name to a field and a mask bit, so the caller learns which values the text gave. A
 * block for the caller's venue replaces whatever was read outside it. Hours for single days are
 * gathered separately and stored only when their element closes. Writing turns stored fractions
 * back into percentages, the unit the parser expects.
 */
#include "initdata/prefs.h"

#include <cstring>

#include "initdata/platform.h"
#include "support/errors.h"
#include "support/strings.h"
#include "support/xml.h"

void TIME_WINDOW::clear() {
    start_hour = 0;
    end_hour = 0;
    for (DAY_WINDOW& day : week) day = DAY_WINDOW{false, 0, 0};
}

void PREFS_MASK::clear() { *this = PREFS_MASK{}; }

// Compares raw bytes with an all-false mask. This works because the struct holds nothing but bool
// members and so has no padding; a wider member could add padding bytes whose contents would make
// two equal masks differ.
bool PREFS_MASK::any() const {
    const PREFS_MASK none{};
    return memcmp(this, &none, sizeof none) != 0;
}

GLOBAL_PREFS::GLOBAL_PREFS() {
    cpu_times.clear();
    net_times.clear();
    defaults();
    mod_time = 0;
    source_project[0] = 0;
    source_scheduler[0] = 0;
    host_specific = false;
    override_file_present = false;
}

// Values are in the units of the record, not those of the file: the vm and ram shares are
// fractions (0.75 for 75 percent), while the other _pct fields stay percentages (90). Clearing
// both time windows also drops the days of an earlier parse.
void GLOBAL_PREFS::defaults() {
    battery_charge_min_pct = 90;
    battery_max_temperature = 40;
    confirm_before_connecting = true;
    cpu_scheduling_period_minutes = 60;
    cpu_times.clear();
    cpu_usage_limit = 100;
    daily_xfer_limit_mb = 0;
    daily_xfer_period_days = 0;
    disk_interval = 60;
    disk_max_used_gb = 0;
    disk_max_used_pct = 90;
    disk_min_free_gb = 0.1;
    dont_verify_images = false;
    hangup_if_dialed = false;
    idle_time_to_run = 3;
    leave_apps_in_memory = false;
    max_bytes_sec_down = 0;
    max_bytes_sec_up = 0;
    max_cpus = 0;
    max_ncpus_pct = 0;
    net_times.clear();
    network_wifi_only = false;
    ram_max_used_busy_pct = 0.5;
    ram_max_used_idle_pct = 0.9;
    run_gpu_if_user_active = false;
    run_if_user_active = true;
    run_on_batteries = true;
    suspend_cpu_usage = 25;
    suspend_if_no_recent_input = 0;
    vm_max_used_pct = 0.75;
    work_buf_additional_days = 0.5;
    work_buf_min_days = 0.1;
}

namespace {

// Defaults plus the values a parse starts from: flags the text does not give are off,
// except network_wifi_only.
void reset_for_parse(GLOBAL_PREFS& p) {
    // Must come first: defaults() turns several of these flags on, and the lines below switch them
    // off again, so a flag missing from the text reads as false and not as the client default.
    // override_file_present keeps its value.
    p.defaults();
    p.mod_time = 0;
    p.source_project[0] = 0;
    p.source_scheduler[0] = 0;
    p.host_specific = false;
    p.run_on_batteries = false;
    p.run_if_user_active = false;
    p.leave_apps_in_memory = false;
    p.confirm_before_connecting = false;
    p.hangup_if_dialed = false;
    p.dont_verify_images = false;
    p.network_wifi_only = true;
}

// The simple preferences, one table per kind of value. Each entry names the element, the
// field and its mask bit; accept (when given) refuses a value, which leaves field and bit as
// they were, and adjust (when given) turns an accepted value into the stored one.
struct DOUBLE_PREF {
    const char* name;
    // Pointers to members let one constant table serve whichever record and mask the caller
    // passes. Field and bit must belong to the same preference, or the mask would report the wrong
    // one.
    double GLOBAL_PREFS::*field;
    bool PREFS_MASK::*bit;
    bool (*accept)(double);
    double (*adjust)(double);
};

double not_negative(double d) { return d < 0 ? 0 : d; }
// A percentage in the file, a fraction in the record; 0 means all of it.
double share_of_all(double d) { return (d == 0 ? 100 : d) * 0.01; }

// max_ncpus_pct is clamped, so 150 is stored as 100. A cpu_scheduling_period_minutes under 0.0001,
// zero and negatives included, becomes 60. vm_max_used_pct is only scaled, so 0 stays 0, whereas a
// ram share of 0 becomes 1.0 and 50 becomes 0.5. The two accept entries refuse instead of
// clamping: a cpu_usage_limit of 0 or 120 leaves the earlier value, 100 after defaults().
const DOUBLE_PREF DOUBLE_PREFS[] = {
    {"battery_charge_min_pct", &GLOBAL_PREFS::battery_charge_min_pct, &PREFS_MASK::battery_charge_min_pct, nullptr, nullptr},
    {"battery_max_temperature", &GLOBAL_PREFS::battery_max_temperature, &PREFS_MASK::battery_max_temperature, nullptr, nullptr},
    {"idle_time_to_run", &GLOBAL_PREFS::idle_time_to_run, &PREFS_MASK::idle_time_to_run, nullptr, nullptr},
    {"suspend_if_no_recent_input", &GLOBAL_PREFS::suspend_if_no_recent_input, &PREFS_MASK::suspend_if_no_recent_input, nullptr, nullptr},
    {"suspend_cpu_usage", &GLOBAL_PREFS::suspend_cpu_usage, &PREFS_MASK::suspend_cpu_usage, nullptr, nullptr},
    {"disk_max_used_gb", &GLOBAL_PREFS::disk_max_used_gb, &PREFS_MASK::disk_max_used_gb, nullptr, nullptr},
    {"disk_max_used_pct", &GLOBAL_PREFS::disk_max_used_pct, &PREFS_MASK::disk_max_used_pct, nullptr, nullptr},
    {"disk_min_free_gb", &GLOBAL_PREFS::disk_min_free_gb, &PREFS_MASK::disk_min_free_gb, nullptr, nullptr},
    {"work_buf_min_days", &GLOBAL_PREFS::work_buf_min_days, &PREFS_MASK::work_buf_min_days, nullptr, not_negative},
    {"work_buf_additional_days", &GLOBAL_PREFS::work_buf_additional_days, &PREFS_MASK::work_buf_additional_days, nullptr, not_negative},
    {"disk_interval", &GLOBAL_PREFS::disk_interval, &PREFS_MASK::disk_interval, nullptr, not_negative},
    {"max_bytes_sec_up", &GLOBAL_PREFS::max_bytes_sec_up, &PREFS_MASK::max_bytes_sec_up, nullptr, not_negative},
    {"max_bytes_sec_down", &GLOBAL_PREFS::max_bytes_sec_down, &PREFS_MASK::max_bytes_sec_down, nullptr, not_negative},
    {"max_ncpus_pct", &GLOBAL_PREFS::max_ncpus_pct, &PREFS_MASK::max_ncpus_pct, nullptr,
     [](double d) { return d < 0 ? 0 : d > 100 ? 100
                                               : d; }},
    {"cpu_scheduling_period_minutes", &GLOBAL_PREFS::cpu_scheduling_period_minutes, &PREFS_MASK::cpu_scheduling_period_minutes, nullptr,
     [](double d) { return d < 0.0001 ? 60 : d; }},
    {"vm_max_used_pct", &GLOBAL_PREFS::vm_max_used_pct, &PREFS_MASK::vm_max_used_pct, nullptr,
     [](double d) { return d * 0.01; }},
    {"ram_max_used_busy_pct", &GLOBAL_PREFS::ram_max_used_busy_pct, &PREFS_MASK::ram_max_used_busy_pct, nullptr, share_of_all},
    {"ram_max_used_idle_pct", &GLOBAL_PREFS::ram_max_used_idle_pct, &PREFS_MASK::ram_max_used_idle_pct, nullptr, share_of_all},
    {"cpu_usage_limit", &GLOBAL_PREFS::cpu_usage_limit, &PREFS_MASK::cpu_usage_limit,
     [](double d) { return d > 0 && d <= 100; }, nullptr},
    {"daily_xfer_limit_mb", &GLOBAL_PREFS::daily_xfer_limit_mb, &PREFS_MASK::daily_xfer_limit_mb,
     [](double d) { return d >= 0; }, nullptr},
};

struct BOOL_PREF {
    const char* name;
    bool GLOBAL_PREFS::*field;
    bool PREFS_MASK::*bit;
};

// network_wifi_only and host_specific are not listed, because parse_override reads them itself
// without setting a mask bit. A flag added here that defaults() turns on also needs a line in
// reset_for_parse, or it would stay on when the text omits it.
const BOOL_PREF BOOL_PREFS[] = {
    {"run_on_batteries", &GLOBAL_PREFS::run_on_batteries, &PREFS_MASK::run_on_batteries},
    {"run_if_user_active", &GLOBAL_PREFS::run_if_user_active, &PREFS_MASK::run_if_user_active},
    {"run_gpu_if_user_active", &GLOBAL_PREFS::run_gpu_if_user_active, &PREFS_MASK::run_gpu_if_user_active},
    {"leave_apps_in_memory", &GLOBAL_PREFS::leave_apps_in_memory, &PREFS_MASK::leave_apps_in_memory},
    {"confirm_before_connecting", &GLOBAL_PREFS::confirm_before_connecting, &PREFS_MASK::confirm_before_connecting},
    {"hangup_if_dialed", &GLOBAL_PREFS::hangup_if_dialed, &PREFS_MASK::hangup_if_dialed},
    {"dont_verify_images", &GLOBAL_PREFS::dont_verify_images, &PREFS_MASK::dont_verify_images},
};

bool parse_double_pref(XML_READER& xp, GLOBAL_PREFS& p, PREFS_MASK& mask) {
    double d;
    for (const DOUBLE_PREF& pref : DOUBLE_PREFS) {
        if (!xp.parse_double(pref.name, d)) continue;
        if (!pref.accept || pref.accept(d)) {
            p.*pref.field = pref.adjust ? pref.adjust(d) : d;
            mask.*pref.bit = true;
        }
        // True even after a refusal, so parse_override goes on to the next item and does not treat
        // the element as unknown.
        return true;
    }
    return false;
}

// The hours live in the two time windows, not in GLOBAL_PREFS itself.
bool parse_hour_pref(XML_READER& xp, GLOBAL_PREFS& p, PREFS_MASK& mask) {
    struct HOUR_PREF {
        const char* name;
        double* field;
        bool PREFS_MASK::*bit;
    };
    // Built on each call because the entries point into the windows of this particular p.
    // parse_day reads the equally named elements inside day_prefs, which keeps a single day's
    // hours from overwriting these.
    const HOUR_PREF hours[] = {
        {"start_hour", &p.cpu_times.start_hour, &PREFS_MASK::start_hour},
        {"end_hour", &p.cpu_times.end_hour, &PREFS_MASK::end_hour},
        {"net_start_hour", &p.net_times.start_hour, &PREFS_MASK::net_start_hour},
        {"net_end_hour", &p.net_times.end_hour, &PREFS_MASK::net_end_hour},
    };
    double d;
    for (const HOUR_PREF& pref : hours) {
        if (!xp.parse_double(pref.name, d)) continue;
        *pref.field = d;
        mask.*pref.bit = true;
        return true;
    }
    return false;
}

bool parse_bool_pref(XML_READER& xp, GLOBAL_PREFS& p, PREFS_MASK& mask) {
    bool b;
    for (const BOOL_PREF& pref : BOOL_PREFS) {
        if (!xp.parse_bool(pref.name, b)) continue;
        p.*pref.field = b;
        // Records that the element was given, so an explicit false can be told from a missing one.
        mask.*pref.bit = true;
        return true;
    }
    return false;
}

// The two elements treat negatives differently: a max_cpus of -2 is stored as 0 with its bit set,
// while a daily_xfer_period_days of -2 is refused, leaving field and bit as they were.
bool parse_int_pref(XML_READER& xp, GLOBAL_PREFS& p, PREFS_MASK& mask) {
    int i;
    if (xp.parse_int("max_cpus", i)) {
        p.max_cpus = i < 0 ? 0 : i;
        mask.max_cpus = true;
        return true;
    }
    if (xp.parse_int("daily_xfer_period_days", i)) {
        if (i >= 0) {
            p.daily_xfer_period_days = i;
            mask.daily_xfer_period_days = true;
        }
        return true;
    }
    return false;
}

// True when the element was one of the simple preferences (read or refused).
bool parse_simple(XML_READER& xp, GLOBAL_PREFS& p, PREFS_MASK& mask) {
    // The chain stops at the first parser that takes the element. No name appears in two tables,
    // so the order does not affect the result.
    return parse_double_pref(xp, p, mask) || parse_hour_pref(xp, p, mask) ||
           parse_bool_pref(xp, p, mask) || parse_int_pref(xp, p, mask);
}

}  // namespace

int GLOBAL_PREFS::parse(XML_READER& xp, const char* venue, bool& found_venue, PREFS_MASK& mask) {
    reset_for_parse(*this);
    return parse_override(xp, venue, found_venue, mask);
}

// Elements outside a venue are stored as they come, but are discarded if the wanted venue then
// opens. Say the text gives max_cpus 4, then a matching venue with just idle_time_to_run 10: the
// result has max_cpus 0, idle_time_to_run 10 and one mask bit. On failure the fields read so far
// keep their new values.
int GLOBAL_PREFS::parse_override(XML_READER& xp, const char* venue, bool& found_venue,
                                 PREFS_MASK& mask) {
    found_venue = false;
    mask.clear();
    bool in_venue = false;
    bool in_matched_venue = false;
    char attributes[256];

    for (;;) {
        attributes[0] = 0;
        int kind = xp.get_item(xp.item_text, sizeof xp.item_text, attributes, sizeof attributes);
        if (kind == XML_ITEM_EOF || kind == XML_ITEM_OVERFLOW) return ERR_XML_PARSE;
        if (kind != XML_ITEM_TAG) continue;
        // This loop calls get_item directly to receive the attributes, so it sets the flag itself
        // before passing the reader to the parse helpers.
        xp.item_is_tag = true;
        const char* tag = xp.item_text;

        if (!strcmp(tag, "global_preferences")) continue;
        if (!strcmp(tag, "/global_preferences")) return 0;
        if (in_venue) {
            if (!strcmp(tag, "/venue")) {
                // The matched venue ends the parse at once: later elements cannot overwrite its
                // values, and the rest of global_preferences is left unread.
                if (in_matched_venue) return 0;
                in_venue = false;
                continue;
            }
            if (!in_matched_venue) {
                xp.skip_element(tag, false, "GLOBAL_PREFS::parse_override");
                continue;
            }
        } else if (strstr(tag, "venue")) {
            char name[256];
            find_attribute(attributes, "name", name, sizeof name);
            if (!strcmp(name, venue)) {
                // Starts over from the parse-start values, even when called as an override, so
                // neither the caller's earlier settings nor the mod_time and sources read so far
                // carry into the venue.
                reset_for_parse(*this);
                mask.clear();
                found_venue = true;
                in_matched_venue = true;
            }
            in_venue = true;
            continue;
        }

        if (xp.parse_text("source_project", source_project, sizeof source_project)) continue;
        if (xp.parse_text("source_scheduler", source_scheduler, sizeof source_scheduler)) continue;
        double t;
        if (xp.parse_double("mod_time", t)) {
            double now = initdata_now();
            mod_time = t > now ? now : t;
            continue;
        }
        if (parse_simple(xp, *this, mask)) continue;
        if (!strcmp(tag, "day_prefs")) {
            // The result is not used: parse_day touches the windows only after its checks pass, so
            // a rejected day changes nothing and the loop goes on. Days set no mask bit either.
            parse_day(xp);
            continue;
        }
        if (xp.parse_bool("network_wifi_only", network_wifi_only)) continue;
        if (xp.parse_bool("host_specific", host_specific)) continue;
        xp.skip_element(tag, false, "GLOBAL_PREFS::parse_override");
    }
}

int GLOBAL_PREFS::parse_day(XML_READER& xp) {
    // Starts out of range, so an element without day_of_week fails the check at its end.
    int day = -1;
    bool cpu_seen = false, net_seen = false;
    // Hours are held here until the closing tag, since day_of_week may come after them.
    double start = 0, end = 0, net_start = 0, net_end = 0;
    while (!xp.get_tag()) {
        if (!xp.item_is_tag) continue;
        if (!strcmp(xp.item_text, "/day_prefs")) {
            if (day < 0 || day > 6) return ERR_XML_PARSE;
            // One hour is enough to mark a window present, and the missing one is 0: day 2 with
            // only end_hour 17 gives week[2] the window 0 to 17. A side with no hours keeps what
            // an earlier day_prefs for that day stored.
            if (cpu_seen) cpu_times.week[day] = DAY_WINDOW{true, start, end};
            if (net_seen) net_times.week[day] = DAY_WINDOW{true, net_start, net_end};
            return 0;
        }
        if (xp.parse_int("day_of_week", day)) continue;
        if (xp.parse_double("start_hour", start)) {
            cpu_seen = true;
            continue;
        }
        if (xp.parse_double("end_hour", end)) {
            cpu_seen = true;
            continue;
        }
        if (xp.parse_double("net_start_hour", net_start)) {
            net_seen = true;
            continue;
        }
        if (xp.parse_double("net_end_hour", net_end)) {
            net_seen = true;
            continue;
        }
        xp.skip_element(xp.item_text, true, "GLOBAL_PREFS::parse_day");
    }
    return ERR_XML_PARSE;
}

// The vm and ram shares are multiplied by 100 to undo the parse conversion, so a stored 0.5 goes
// out as 50. Flags are printed when false as well; an omitted network_wifi_only would read back as
// true. Arguments are matched to the format by position alone, so a new element needs its argument
// at the same place in the list.
int GLOBAL_PREFS::write(TEXT_IO& out) const {
    out.print("<global_preferences>\n"
              "   <source_project>%s</source_project>\n"
              "   <mod_time>%f</mod_time>\n"
              "   <battery_charge_min_pct>%f</battery_charge_min_pct>\n"
              "   <battery_max_temperature>%f</battery_max_temperature>\n"
              "   <run_on_batteries>%d</run_on_batteries>\n"
              "   <run_if_user_active>%d</run_if_user_active>\n"
              "   <run_gpu_if_user_active>%d</run_gpu_if_user_active>\n"
              "   <suspend_if_no_recent_input>%f</suspend_if_no_recent_input>\n"
              "   <suspend_cpu_usage>%f</suspend_cpu_usage>\n"
              "   <start_hour>%f</start_hour>\n"
              "   <end_hour>%f</end_hour>\n"
              "   <net_start_hour>%f</net_start_hour>\n"
              "   <net_end_hour>%f</net_end_hour>\n"
              "   <leave_apps_in_memory>%d</leave_apps_in_memory>\n"
              "   <confirm_before_connecting>%d</confirm_before_connecting>\n"
              "   <hangup_if_dialed>%d</hangup_if_dialed>\n"
              "   <dont_verify_images>%d</dont_verify_images>\n"
              "   <work_buf_min_days>%f</work_buf_min_days>\n"
              "   <work_buf_additional_days>%f</work_buf_additional_days>\n"
              "   <max_ncpus_pct>%f</max_ncpus_pct>\n"
              "   <cpu_scheduling_period_minutes>%f</cpu_scheduling_period_minutes>\n"
              "   <disk_interval>%f</disk_interval>\n"
              "   <disk_max_used_gb>%f</disk_max_used_gb>\n"
              "   <disk_max_used_pct>%f</disk_max_used_pct>\n"
              "   <disk_min_free_gb>%f</disk_min_free_gb>\n"
              "   <vm_max_used_pct>%f</vm_max_used_pct>\n"
              "   <ram_max_used_busy_pct>%f</ram_max_used_busy_pct>\n"
              "   <ram_max_used_idle_pct>%f</ram_max_used_idle_pct>\n"
              "   <idle_time_to_run>%f</idle_time_to_run>\n"
              "   <max_bytes_sec_up>%f</max_bytes_sec_up>\n"
              "   <max_bytes_sec_down>%f</max_bytes_sec_down>\n"
              "   <cpu_usage_limit>%f</cpu_usage_limit>\n"
              "   <daily_xfer_limit_mb>%f</daily_xfer_limit_mb>\n"
              "   <daily_xfer_period_days>%d</daily_xfer_period_days>\n"
              "   <override_file_present>%d</override_file_present>\n"
              "   <network_wifi_only>%d</network_wifi_only>\n",
              source_project, mod_time, battery_charge_min_pct, battery_max_temperature,
              run_on_batteries ? 1 : 0, run_if_user_active ? 1 : 0,
              run_gpu_if_user_active ? 1 : 0, suspend_if_no_recent_input, suspend_cpu_usage,
              cpu_times.start_hour, cpu_times.end_hour, net_times.start_hour,
              net_times.end_hour, leave_apps_in_memory ? 1 : 0,
              confirm_before_connecting ? 1 : 0, hangup_if_dialed ? 1 : 0,
              dont_verify_images ? 1 : 0, work_buf_min_days, work_buf_additional_days,
              max_ncpus_pct, cpu_scheduling_period_minutes, disk_interval, disk_max_used_gb,
              disk_max_used_pct, disk_min_free_gb, vm_max_used_pct * 100,
              ram_max_used_busy_pct * 100, ram_max_used_idle_pct * 100, idle_time_to_run,
              max_bytes_sec_up, max_bytes_sec_down, cpu_usage_limit, daily_xfer_limit_mb,
              daily_xfer_period_days, override_file_present ? 1 : 0,
              network_wifi_only ? 1 : 0);
    // Left out when 0, which is also what a parse gives when the element is missing.
    if (max_cpus) out.print("   <max_cpus>%d</max_cpus>\n", max_cpus);
    for (int day = 0; day < 7; day++) {
        const DAY_WINDOW& cpu = cpu_times.week[day];
        const DAY_WINDOW& net = net_times.week[day];
        if (!cpu.present && !net.present) continue;
        out.print("   <day_prefs>\n      <day_of_week>%d</day_of_week>\n", day);
        if (cpu.present) {
            // Day hours are written with two decimals, so 8.333 comes back as 8.33.
            out.print("      <start_hour>%.02f</start_hour>\n      <end_hour>%.02f</end_hour>\n",
                      cpu.start_hour, cpu.end_hour);
        }
        if (net.present) {
            out.print("      <net_start_hour>%.02f</net_start_hour>\n"
                      "      <net_end_hour>%.02f</net_end_hour>\n",
                      net.start_hour, net.end_hour);
        }
        out.print("   </day_prefs>\n");
    }
    out.print("</global_preferences>\n");
    return 0;
}
