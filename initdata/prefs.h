// The volunteer's computing preferences as the client passes them in the init data.
// Nothing in this system acts on them; they are parsed with the client's own clamps and
// conversions so that writing them back gives the values the client meant.
#pragma once

struct TEXT_IO;
struct XML_READER;

// Hours on a 0 to 24 scale.
struct DAY_WINDOW {
    bool present;
    double start_hour;
    double end_hour;
};

struct TIME_WINDOW {
    double start_hour;
    double end_hour;
    DAY_WINDOW week[7];  // indexed by day of week, 0 to 6

    void clear();
};

// Which simple preferences the parsed text gave, in this (alphabetical) order.
struct PREFS_MASK {
    bool battery_charge_min_pct;
    bool battery_max_temperature;
    bool confirm_before_connecting;
    bool cpu_scheduling_period_minutes;
    bool cpu_usage_limit;
    bool daily_xfer_limit_mb;
    bool daily_xfer_period_days;
    bool disk_interval;
    bool disk_max_used_gb;
    bool disk_max_used_pct;
    bool disk_min_free_gb;
    bool dont_verify_images;
    bool end_hour;
    bool hangup_if_dialed;
    bool idle_time_to_run;
    bool leave_apps_in_memory;
    bool max_bytes_sec_down;
    bool max_bytes_sec_up;
    bool max_cpus;
    bool max_ncpus_pct;
    bool net_end_hour;
    bool net_start_hour;
    bool network_wifi_only;  // has a slot, but parsing never sets it
    bool ram_max_used_busy_pct;
    bool ram_max_used_idle_pct;
    bool run_if_user_active;
    bool run_gpu_if_user_active;
    bool run_on_batteries;
    bool start_hour;
    bool suspend_cpu_usage;
    bool suspend_if_no_recent_input;
    bool vm_max_used_pct;
    bool work_buf_additional_days;
    bool work_buf_min_days;

    void clear();
    bool any() const;
};

struct GLOBAL_PREFS {
    double mod_time;  // seconds since the epoch
    double battery_charge_min_pct;
    double battery_max_temperature;
    bool confirm_before_connecting;
    double cpu_scheduling_period_minutes;
    TIME_WINDOW cpu_times;
    double cpu_usage_limit;  // percent
    double daily_xfer_limit_mb;
    int daily_xfer_period_days;
    double disk_interval;
    double disk_max_used_gb;
    double disk_max_used_pct;
    double disk_min_free_gb;
    bool dont_verify_images;
    bool hangup_if_dialed;
    double idle_time_to_run;
    bool leave_apps_in_memory;
    double max_bytes_sec_down;
    double max_bytes_sec_up;
    int max_cpus;
    double max_ncpus_pct;
    TIME_WINDOW net_times;
    bool network_wifi_only;
    double ram_max_used_busy_pct;  // a fraction: the file's percentage / 100
    double ram_max_used_idle_pct;  // a fraction, as above
    bool run_gpu_if_user_active;
    bool run_if_user_active;
    bool run_on_batteries;
    double suspend_cpu_usage;
    double suspend_if_no_recent_input;
    double vm_max_used_pct;  // a fraction, as above
    double work_buf_additional_days;
    double work_buf_min_days;
    char source_project[256];
    char source_scheduler[256];
    bool host_specific;
    bool override_file_present;  // written, never parsed

    GLOBAL_PREFS();
    // The client's defaults; leaves mod_time, the sources, host_specific and
    // override_file_present alone.
    void defaults();
    // After the "global_preferences" start tag: defaults, the parse-start values, then
    // parse_override. 0 or ERR_XML_PARSE.
    int parse(XML_READER& xp, const char* venue, bool& found_venue, PREFS_MASK& mask);
    // The element loop, applied over the current values; only the venue named `venue`
    // (or the elements outside any venue) count.
    int parse_override(XML_READER& xp, const char* venue, bool& found_venue, PREFS_MASK& mask);
    // After a "day_prefs" start tag; 0, or ERR_XML_PARSE for a truncated element or a bad day.
    int parse_day(XML_READER& xp);
    int write(TEXT_IO& out) const;
};
