// The job's init data: what the client writes into "init_data.xml" in the slot directory
// before it starts the job, and the record the runtime reads it into.
#pragma once

#include <cstdio>

#include "initdata/host_info.h"
#include "initdata/prefs.h"
#include "initdata/proxy_info.h"

struct APP_INIT_DATA {
    int major_version;  // client version
    int minor_version;
    int release;
    int app_version;
    char app_name[256];
    char symstore[256];  // project symbol store, for crash reports
    char acct_mgr_url[256];
    // The whole element as read, with its own start and end tags; owned (malloc), or null.
    char* project_preferences;
    int userid;
    int teamid;
    int hostid;
    char user_name[256];
    char team_name[256];
    char project_dir[256];  // the project's file directory; what "$PROJECT_DIR" expands to
    char vorna_dir[256];    // the client's data directory
    char wu_name[256];
    char result_name[256];
    char authenticator[256];
    int slot;
    int client_pid;  // the client's process id, watched by the runtime; 0 when not given
    double user_total_credit;
    double user_expavg_credit;
    double host_total_credit;
    double host_expavg_credit;
    double resource_share_fraction;
    HOST_INFO host_info;
    PROXY_INFO proxy_info;
    GLOBAL_PREFS global_preferences;
    double starting_elapsed_time;
    bool using_sandbox;
    double rsc_fpops_est;
    double rsc_fpops_bound;
    double rsc_memory_bound;
    double rsc_disk_bound;
    double computation_deadline;
    double fraction_done_start;  // the runtime reports fraction done mapped into [start, end]
    double fraction_done_end;
    char gpu_type[64];
    int gpu_device_num;
    int gpu_opencl_dev_index;
    double gpu_usage;
    double ncpus;
    bool vbox_window;
    double checkpoint_period;  // seconds
    char comm_obj_name[256];   // name of the shared-memory segment
    double wu_cpu_time;        // CPU time of earlier episodes of this job

    // Starts cleared, so a record is safe to copy and write from the start.
    APP_INIT_DATA();
    ~APP_INIT_DATA();
    APP_INIT_DATA(const APP_INIT_DATA& other);
    APP_INIT_DATA& operator=(const APP_INIT_DATA& other);

    // Every field to its cleared value. Does not release project_preferences: the
    // pointer is dropped, so release it first (the parser does).
    void clear();
};

// Writes the record in the form the client gives the file. Always 0.
int write_init_data(FILE* f, const APP_INIT_DATA& record);

// Parses an open "init_data.xml" into the record. 0, or ERR_XML_PARSE for a missing start or end
// tag; an error from the project preferences copy (ERR_MALLOC, ERR_XML_PARSE) or the global
// preferences parse is returned as it is. A failed host or proxy record does not fail the parse.
int parse_init_data_file(FILE* f, APP_INIT_DATA& record);
